/*
 * Lists, connects and polls USB keys through four functions looked up when the object is made.
 * ListDevices fills the name list that ConnectDevice indexes, and the handle ConnectDevice gives
 * is what the touch and disconnect calls take.
 */
#include "IdemKey.h"

#include <dlfcn.h>

#include <array>

#include "orvane/ProgramFolder.h"

namespace {

constexpr std::int64_t kMissing = -1;
// The room for the names and the most names asked for.
constexpr std::size_t kListBytes = 2048;
constexpr std::uint64_t kMostDevices = 50;

template <typename Pointer>
void lookUp(const LibraryHandle& library, const char* name, Pointer& function)
{
    function = reinterpret_cast<Pointer>(library.symbol(name));
}

// The names of a listing, each ended by a zero byte; the first empty name,
// or the end of the buffer, ends them.
std::vector<std::string> namesIn(const std::array<char, kListBytes>& buffer)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    // "A\0B\0\0" gives "A" and "B": the second name ends at 3, and the zero at 4 stops the loop.
    while (at < buffer.size() && buffer[at] != '\0') {
        std::size_t end = at;
        while (end < buffer.size() && buffer[end] != '\0')
            ++end;
        names.emplace_back(buffer.data() + at, end - at);
        at = end + 1;
    }
    return names;
}

LibraryHandle loadFromAgentFolder()
{
    const std::string folder = orvane::libraryFolder();
    // An empty folder would otherwise turn the path into a file in the root directory.
    if (folder.empty())
        return LibraryHandle();
    return LibraryHandle(folder + "/" + IdemKey::kLibraryName, RTLD_LAZY);
}

} // namespace

IdemKey::IdemKey() : libraryHandle(loadFromAgentFolder())
{
    lookUp(libraryHandle, "ListDevs", listDevs);
    lookUp(libraryHandle, "ConnectDev", connectDev);
    lookUp(libraryHandle, "CheckUserTouch", checkUserTouch);
    lookUp(libraryHandle, "DisconnectDev", disconnectDev);
}

int IdemKey::ListDevices()
{
    // Cleared first, so that after a failed listing ConnectDevice refuses every index.
    deviceNames.clear();
    if (!listDevs)
        return 0;
    std::array<char, kListBytes> buffer{};
    // Length and count go in as limits; what comes back in them is not read, as the zero-filled
    // buffer marks its own end.
    std::uint64_t length = buffer.size();
    std::uint64_t count = kMostDevices;
    if (listDevs(buffer.data(), &length, &count) != 0)
        return 0;
    deviceNames = namesIn(buffer);
    return static_cast<int>(deviceNames.size());
}

std::int64_t IdemKey::ConnectDevice(int index, int* handle)
{
    if (!connectDev || index < 0 || static_cast<std::size_t>(index) >= deviceNames.size())
        return kMissing;
    // A local receives the handle, so the caller's stays untouched on failure and may be null.
    std::int32_t connected = 0;
    const std::int64_t result = connectDev(deviceNames[static_cast<std::size_t>(index)].c_str(), &connected);
    if (result == 0 && handle)
        *handle = connected;
    return result;
}

std::int64_t IdemKey::DisconnectDevice(int handle)
{
    return disconnectDev ? disconnectDev(handle) : kMissing;
}

std::int64_t IdemKey::CheckUserTouch(int handle)
{
    return checkUserTouch ? checkUserTouch(handle) : kMissing;
}
