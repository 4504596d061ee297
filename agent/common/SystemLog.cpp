#include "SystemLog.h"

#include <syslog.h>

#include <cstdlib>

#include "BoundedLog.h"
#include "SystemLogWriter.h"

namespace {

// 64 KiB at once (some 200 requests), then 128 bytes a second: a page's
// requests before its challenge never come near it.
constexpr double kAnonymousBytesAtOnce = 64 * 1024;
constexpr double kAnonymousBytesPerSecond = 128;

// Lines waiting for the writer thread: far more than a burst of requests
// leaves behind.
constexpr std::size_t kMostQueuedBytes = 1024 * 1024;

void flushAtExit()
{
    flushSystemLog();
}

// Never destroyed: the server thread may still log while the process exits.
// Made on first use, so that a process that never logs has no thread.
SystemLogWriter& writer()
{
    static SystemLogWriter& shared = []() -> SystemLogWriter& {
        auto* made = new SystemLogWriter(kMostQueuedBytes,
                                         [](const std::string& line) { ::syslog(LOG_INFO, "%s", line.c_str()); });
        std::atexit(flushAtExit);
        return *made;
    }();
    return shared;
}

} // namespace

void systemLog(const std::string& message)
{
    writer().post(message);
}

void flushSystemLog()
{
    writer().flush();
}

void anonymousSystemLog(const std::string& message)
{
    // Never destroyed, as the writer.
    static BoundedLog& log = *new BoundedLog(kAnonymousBytesAtOnce, kAnonymousBytesPerSecond, systemLog);
    log.write(message);
}
