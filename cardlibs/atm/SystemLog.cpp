/*
 * Writes lines to syslog as plain text, never as format strings.
 */
#include "SystemLog.h"

#include <syslog.h>

namespace zelaatm {

void systemLog(const std::string& line)
{
    ::syslog(LOG_NOTICE, "%s", line.c_str());
}

} // namespace zelaatm
