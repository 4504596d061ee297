#pragma once
// Lines handed to a writer thread of their own, so that a request does not
// wait for the system log: a busy log daemon holds syslog() up once its
// socket is full, and without one each line costs the C library a new
// socket and a failed connect besides its copy to standard error.
// Lines keep the order in which they were posted. Posters wait only while
// the lines queued but not yet written pass a bound. Safe to share between
// threads.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class SystemLogWriter {
public:
    using Sink = std::function<void(const std::string& line)>;

    SystemLogWriter(std::size_t mostQueuedBytes, Sink sink);
    // Writes what is still queued, then ends the thread.
    ~SystemLogWriter();
    SystemLogWriter(const SystemLogWriter&) = delete;
    SystemLogWriter& operator=(const SystemLogWriter&) = delete;

    void post(std::string line);
    // Returns once every line posted before the call has been written.
    void flush();

private:
    void run();

    const std::size_t mostQueuedBytes_;
    const Sink sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<std::string> lines_;
    std::size_t queuedBytes_ = 0;
    // Lines taken by the thread and not yet written.
    std::size_t writing_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};
