#pragma once
// The USB key of the key vendor's kind, through its library libIdemKeyAPI,
// loaded from the agent's folder. A library or function that is missing
// makes every call answer as if no key were there.
//
// The connection and touch calls may come from a countdown's poller thread;
// nothing in the object changes after construction but the device list.
#include <cstdint>
#include <string>
#include <vector>

#include <idemkey/IdemKeyAPI.h>

#include "LibraryHandle.h"

class IdemKey {
public:
    // The library's file name in the agent's folder.
    static constexpr const char* kLibraryName = "libIdemKeyAPI.so";

    IdemKey();
    IdemKey(const IdemKey&) = delete;
    IdemKey& operator=(const IdemKey&) = delete;

    // Lists the keys plugged in; their number (0 when the listing failed).
    int ListDevices();
    // Connects key `index` of the last listing; 0 and *handle set when
    // connected, -1 without the function or such a key, else the library's code.
    std::int64_t ConnectDevice(int index, int* handle);
    std::int64_t DisconnectDevice(int handle);
    // 0 once the user has touched the key.
    std::int64_t CheckUserTouch(int handle);

    const std::vector<std::string>& devices() const { return deviceNames; }

private:
    LibraryHandle libraryHandle;
    std::vector<std::string> deviceNames;
    decltype(&::ListDevs) listDevs = nullptr;
    decltype(&::ConnectDev) connectDev = nullptr;
    decltype(&::CheckUserTouch) checkUserTouch = nullptr;
    decltype(&::DisconnectDev) disconnectDev = nullptr;
};
