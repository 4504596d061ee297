/*
 * Sends each message to syslog at the informational level, through "%s" so that percent signs in
 * it stay plain text.
 */
#include "SystemLog.h"

#include <syslog.h>

void systemLog(const std::string& message)
{
    ::syslog(LOG_INFO, "%s", message.c_str());
}
