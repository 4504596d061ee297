#include "InProcessAgent.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "WorkerObjectPKCS11.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"

namespace orvane::test {
namespace {

// A test program built with the sanitizers starts slowly on a busy machine.
constexpr std::chrono::seconds kServerStartLimit{60};

// A test may end as soon as its page has the answer, while the agent's main
// thread is still finishing that request (closing the connection, freeing
// its TLS state). OpenSSL's own exit handler then frees, on the exiting
// thread, what the agent's threads set up in it. Before that handler runs,
// the exit waits until the main thread has run down its work, within the
// same limit as the start.
void waitForTheMainThreadAtExit()
{
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    platform::RunLoop::shared().post([ran] { ran->set_value(); });
    done.wait_for(kServerStartLimit);
}

} // namespace

LogLines::LogLines()
{
    platform::NotificationCenter::defaultCenter().addObserver(platform::kDebugMsgNotice,
                                                              [this](const platform::NotificationInfo& info) {
                                                                  const auto msg = info.find("msg");
                                                                  add(msg == info.end() ? std::string() : msg->second);
                                                              });
}

void LogLines::add(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    added_.notify_all();
}

std::vector<std::string> LogLines::all() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool LogLines::contains(const std::string& part) const
{
    return count(part) > 0;
}

std::size_t LogLines::count(const std::string& part) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return countLocked(part);
}

std::size_t LogLines::countLocked(const std::string& part) const
{
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

bool LogLines::waitFor(const std::string& part, std::chrono::milliseconds limit) const
{
    return waitForCount(part, 1, limit);
}

bool LogLines::waitForCount(const std::string& part, std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, limit, [&] { return countLocked(part) >= count; });
}

InProcessAgent& InProcessAgent::instance(const HttpServerLimits& limits)
{
    // The home folder goes when the process ends; the agent is never
    // destroyed, as its server thread runs until then.
    static TempDir home;
    static InProcessAgent* const agent = [&] {
        auto* made = new InProcessAgent(home.path(), limits);
        // The agent's start has set OpenSSL up, so this handler, registered
        // later, runs before OpenSSL's.
        std::atexit(waitForTheMainThreadAtExit);
        return made;
    }();
    return *agent;
}

InProcessAgent::InProcessAgent(const std::string& home, const HttpServerLimits& limits)
{
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    const std::string settings = home + "/.config/orvane-agent";
    makeSettings(settings);
    caFile_ = settings + "/ca.crt";

    std::promise<void> running;
    mainThread_ = std::thread([] { platform::RunLoop::shared().run(); });
    platform::RunLoop::shared().post([&running] { running.set_value(); });
    running.get_future().wait();

    server_ = new HttpServer(limits);
    registerTokenWorker(*server_);
    serverThread_ = std::thread([this] { server_->startServer(); });
    // The server logs this once it listens; a start-up failure logs why.
    if (!log_.waitFor("資料接收及處理程序已啟動", kServerStartLimit)) {
        // Its threads run on with this object, so it cannot be unwound: the
        // test fails here and the program ends without running them down.
        std::string lines;
        for (const std::string& line : log_.all())
            lines += line + "\n";
        ADD_FAILURE() << "the agent's server did not start on 127.0.0.1:" << kPort << "; its log:\n" << lines;
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
}

void InProcessAgent::onMainThread(const std::function<void()>& fn)
{
    platform::performOnMainThread(fn, true);
}

void InProcessAgent::interruptServerThread()
{
    struct sigaction action {};
    action.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &action, nullptr);
    ::pthread_kill(serverThread_.native_handle(), SIGUSR1);
}

} // namespace orvane::test
