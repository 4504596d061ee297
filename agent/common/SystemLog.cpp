#include "SystemLog.h"

#include <syslog.h>

#include "BoundedLog.h"

namespace {

// 64 KiB at once (some 200 requests), then 128 bytes a second: a page's
// requests before its challenge never come near it.
constexpr double kAnonymousBytesAtOnce = 64 * 1024;
constexpr double kAnonymousBytesPerSecond = 128;

} // namespace

void systemLog(const std::string& message)
{
    ::syslog(LOG_INFO, "%s", message.c_str());
}

void anonymousSystemLog(const std::string& message)
{
    // Never destroyed: the server thread may still log while the process exits.
    static BoundedLog& log = *new BoundedLog(kAnonymousBytesAtOnce, kAnonymousBytesPerSecond, systemLog);
    log.write(message);
}
