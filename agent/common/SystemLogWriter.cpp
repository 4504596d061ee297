/*
 * Passes lines from many posters to one thread through a queue under a single mutex. wake_ tells
 * the thread of work or of the end; written_ tells posters and flush that a batch is done.
 */
#include "SystemLogWriter.h"

#include <utility>

SystemLogWriter::SystemLogWriter(std::size_t mostQueuedBytes, Sink sink)
    : mostQueuedBytes_(mostQueuedBytes), sink_(std::move(sink)), thread_([this] { run(); })
{
}

SystemLogWriter::~SystemLogWriter()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so the thread cannot miss it between testing and sleeping.
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SystemLogWriter::post(std::string line)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A flood of lines slows its posters down instead of growing the queue.
    written_.wait(lock, [this] { return queuedBytes_ < mostQueuedBytes_; });
    queuedBytes_ += line.size();
    lines_.push_back(std::move(line));
    // Otherwise the thread is busy or already woken, and looks at the queue again before it
    // sleeps.
    const bool wasIdle = lines_.size() == 1 && writing_ == 0;
    lock.unlock();
    if (wasIdle)
        wake_.notify_one();
}

void SystemLogWriter::flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this] { return lines_.empty() && writing_ == 0; });
}

void SystemLogWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
        // Ends only once the queue is empty, so stopping loses no line.
        if (lines_.empty())
            return;
        // Everything queued is written in one go, outside the lock.
        std::deque<std::string> batch;
        batch.swap(lines_);
        writing_ = batch.size();
        lock.unlock();
        for (const std::string& line : batch)
            sink_(line);
        lock.lock();
        // Bytes count until written, so the bound covers the batch too.
        for (const std::string& line : batch)
            queuedBytes_ -= line.size();
        writing_ = 0;
        written_.notify_all();
    }
}
