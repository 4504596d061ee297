// The USB key library's four calls over a simulated key (see
// KeySimulation.h), for tests to put beside the agent. Without a simulation
// no key is plugged in.
#include "idemkey/IdemKeyAPI.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "KeySimulation.h"
#include "idemkey/IdemKeyEntry.h"

namespace {

using Clock = std::chrono::steady_clock;

using idemkey::kFailed;

// A key that has not been touched yet.
constexpr int64_t kNotTouched = 1;

struct Connection {
    std::string name;
    Clock::time_point since;
};

// The open connections by handle; handles start at 1.
class Connections {
public:
    int32_t open(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int32_t handle = next_++;
        open_[handle] = {name, Clock::now()};
        return handle;
    }

    // The seconds since the handle was connected; -1 for an unknown handle.
    long secondsOpen(int32_t handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = open_.find(handle);
        if (found == open_.end())
            return -1;
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - found->second.since).count());
    }

    bool close(int32_t handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_.erase(handle) == 1;
    }

private:
    std::mutex mutex_;
    std::map<int32_t, Connection> open_;
    int32_t next_ = 1;
};

Connections& connections()
{
    static Connections all;
    return all;
}

bool isPluggedIn(const orvane::test::KeySimulation& simulation, const char* name)
{
    for (const std::string& key : simulation.keys) {
        if (key == name)
            return true;
    }
    return false;
}

} // namespace

extern "C" int64_t ListDevs(char* buffer, uint64_t* length, uint64_t* count)
{
    return idemkey::guardedCall([&]() -> int64_t {
        if (!buffer || !length || !count)
            return kFailed;
        const orvane::test::KeySimulation simulation = orvane::test::KeySimulation::current();
        if (simulation.listFails)
            return kFailed;
        // Whole names only, each with its zero byte, as many as fit.
        uint64_t used = 0;
        uint64_t names = 0;
        for (const std::string& key : simulation.keys) {
            if (names == *count || key.size() + 1 > *length - used)
                break;
            std::memcpy(buffer + used, key.c_str(), key.size() + 1);
            used += key.size() + 1;
            ++names;
        }
        *length = used;
        *count = names;
        return 0;
    });
}

extern "C" int64_t ConnectDev(const char* name, int32_t* handle)
{
    return idemkey::guardedCall([&]() -> int64_t {
        const orvane::test::KeySimulation simulation = orvane::test::KeySimulation::current();
        if (!name || !handle || !isPluggedIn(simulation, name)) {
            simulation.record(std::string("ConnectDev ") + (name ? name : "") + " " + std::to_string(kFailed));
            return kFailed;
        }
        *handle = connections().open(name);
        simulation.record(std::string("ConnectDev ") + name + " 0 " + std::to_string(*handle));
        return 0;
    });
}

extern "C" int64_t CheckUserTouch(int32_t handle)
{
    return idemkey::guardedCall([&]() -> int64_t {
        const orvane::test::KeySimulation simulation = orvane::test::KeySimulation::current();
        const long open = connections().secondsOpen(handle);
        int64_t result = kNotTouched;
        if (open < 0)
            result = kFailed;
        else if (simulation.touchAfter && open >= *simulation.touchAfter)
            result = 0;
        simulation.record("CheckUserTouch " + std::to_string(handle) + " " + std::to_string(result));
        return result;
    });
}

extern "C" int64_t DisconnectDev(int32_t handle)
{
    return idemkey::guardedCall([&]() -> int64_t {
        const orvane::test::KeySimulation simulation = orvane::test::KeySimulation::current();
        const int64_t result = connections().close(handle) ? 0 : kFailed;
        simulation.record("DisconnectDev " + std::to_string(handle) + " " + std::to_string(result));
        return result;
    });
}
