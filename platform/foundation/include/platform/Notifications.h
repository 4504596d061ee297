#pragma once
// Process-wide notification centre. Observers run synchronously on the thread
// that posts, in the order they were added.
#include <cstdint>
#include <functional>
#include <map>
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

    static NotificationCenter& defaultCenter();

    ObserverId addObserver(const std::string& name, Observer observer);
    void removeObserver(ObserverId id);
    void postNotification(const std::string& name, const NotificationInfo& info);
};

// Posts kDebugMsgNotice with the given type and message.
void postDebugMsg(const std::string& type, const std::string& msg);

} // namespace platform
