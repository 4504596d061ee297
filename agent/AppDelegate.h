#pragma once
// The agent's application delegate: the status item and its menu, the log
// (the log window with the newest lines, and a daily file per log type while
// the debug folder exists), the watchdog that ends idle sessions, the HTTPS
// server on a thread of its own, settings, about, restart and quit.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <platform/Notifications.h>
#include <ui/StatusItem.h>
#include <ui/Timer.h>
#include <ui/Window.h>

#include "AgentLifecycle.h"
#include "HttpServer.h"
#include "LogText.h"

// Lines the log window keeps; changed through the settings window only.
extern int logLineNum;
// The idle limit in minutes as logged; the watchdog runs every
// timeInterval × 10 seconds.
extern int timeInterval;

class AppDelegate {
public:
    // Loads the log window; nothing runs until start-up.
    explicit AppDelegate(AgentLifecycle& lifecycle);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Start-up: status item, file log switch, log observer, watchdog, the
    // server thread. The delegate must then outlive the process's main loop.
    void applicationDidFinishLaunching();

    // Commands of the status menu and the log window.
    void copyLogger();
    void viewLogger();
    void clearLogger();
    void closeLogger();
    void debugModeCheck(bool on);
    void openLoggerFinder();
    void viewSetting();
    void viewAbout();
    void restartAgent();
    void closeAgent();

    // Ends the sessions idle for longer than the workers' limit.
    void doCheckAgentTimer();

    // The log: one notification's "type" and "msg", from any thread.
    void noticeShowDebugMsg(const platform::NotificationInfo& info);
    void debug(const platform::NotificationInfo& info);
    void showDebugMsgOnMainThread(const std::string& line);
    void appendFileLog(const std::string& msg, const std::string& type);
    void notifiMsg(const std::string& text);

    // The server, made on first use with the user's language.
    HttpServer& getHttpServer();
    void doStartHttpServer(HttpServer& server);

    HttpServer* httpServer() const { return httpServer_.get(); }
    void setHttpServer(std::unique_ptr<HttpServer> server) { httpServer_ = std::move(server); }
    ui::Window& window() { return *window_; }
    ui::StatusItem* statusItem() const { return statusItem_.get(); }
    bool loggerState() const { return loggerState_; }
    int agentLanguage() const { return agentLanguage_; }

    // The debug folder in the user's home: its existence at start turns the
    // file log on, and the daily files go into it.
    static std::string debugFolder();

private:
    void setLoggerSwitches(bool on);
    void closeAllWorkers();

    AgentLifecycle& lifecycle_;
    std::unique_ptr<ui::StatusItem> statusItem_;
    std::string statusImage_;
    std::unique_ptr<HttpServer> httpServer_;
    int agentLanguage_ = 437;
    std::unique_ptr<ui::Window> window_;
    std::atomic<bool> loggerState_{false};
    std::unique_ptr<ui::Timer> watchdog_;
    std::optional<platform::NotificationCenter::ObserverId> observer_;
    // Lines of two threads never mix inside one file.
    std::mutex fileLogMutex_;
    // The log window's lines, on the main thread.
    LogLines logLines_;
};
