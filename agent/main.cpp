// OrvaneAgent without its tray shell: the HTTPS server on its own thread, the
// plain run loop as the main loop, and the agent's log lines on stderr.
#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "HttpServer.h"
#include "ServerThread.h"
#include "platform/Locale.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"

namespace {

// Language number of the error texts: 0 (traditional Chinese) when the
// user's first preferred language is Chinese, else 437 (English).
int agentLanguage() {
    const std::string first = platform::preferredLanguages().front();
    return first.substr(0, first.find('-')) == "zh" ? 0 : 437;
}

void printLogLine(const platform::NotificationInfo& info) {
    static std::mutex outputMutex;
    const auto type = info.find("type");
    const auto msg = info.find("msg");
    const std::string line = "[" + (type == info.end() ? std::string() : type->second) + "] " +
                             (msg == info.end() ? std::string() : msg->second) + "\n";
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int main() {
    // System log lines go to stderr as well.
    ::openlog("OrvaneAgent", LOG_PID | LOG_PERROR, LOG_USER);
    platform::NotificationCenter::defaultCenter().addObserver(platform::kDebugMsgNotice, printLogLine);

    static HttpServer server;
    server.setLanguage(agentLanguage());
    startServerThread(server);
    platform::RunLoop::shared().run();
    return 0;
}
