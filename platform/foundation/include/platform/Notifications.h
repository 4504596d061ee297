#pragma once
// Process-wide notification centre. Observers run synchronously on the thread
// that posts, in the order they were added. No lock is held while they run, so
// an observer may post, add or remove observers, or wait on another thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

using NotificationInfo = std::map<std::string, std::string>;

// Name of the log notification every part of the agent posts; its info holds
// the entries "type" and "msg".
inline constexpr const char* kDebugMsgNotice = "debugMsgNotice";

class NotificationCenter {
public:
    using Observer = std::function<void(const NotificationInfo&)>;
    using ObserverId = std::uint64_t;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's centre; never destroyed, so threads may still post at exit.
    static NotificationCenter& defaultCenter();

    ObserverId addObserver(const std::string& name, Observer observer);
    // Once this returns the observer is not called again; a call already
    // running on another thread is not waited for.
    void removeObserver(ObserverId id);
    void postNotification(const std::string& name, const NotificationInfo& info);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Posts kDebugMsgNotice with the given type and message.
void postDebugMsg(const std::string& type, const std::string& msg);

} // namespace platform
