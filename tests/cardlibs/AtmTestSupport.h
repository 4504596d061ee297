// Helpers of the chip financial card tests: a controller whose gate is
// opened the way a peer opens it, answers computed with the openssl tool.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <platform/Notifications.h>

#include "AtmDigest.h"
#include "CZELAATMCtrl.h"

namespace orvane::test {

// N of the controller's current challenge, read from its server code.
std::uint32_t challengeNumber(const zelaatm::CZELAATMCtrl& ctrl);

// Issues a challenge and answers it correctly.
void openGate(zelaatm::CZELAATMCtrl& ctrl);

// Collects the "ATM" lines of "debugMsgNotice".
class TraceRecorder {
public:
    TraceRecorder()
        : id_(platform::NotificationCenter::defaultCenter().addObserver(platform::kDebugMsgNotice,
                                                                        [this](const platform::NotificationInfo& info) {
                                                                            std::lock_guard lock(mutex_);
                                                                            if (info.at("type") == "ATM")
                                                                                lines_.push_back(info.at("msg"));
                                                                        }))
    {
    }
    ~TraceRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(id_); }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::NotificationCenter::ObserverId id_;
};

} // namespace orvane::test
