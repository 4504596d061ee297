/*
 * Looks for a USB device by reading the identifier files in each folder under a root, and keeps
 * nothing between calls.
 */
#include "platform/UsbDevices.h"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace platform::usb {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The hexadecimal number in an identifier file; false when there is none.
bool readIdentifier(const std::string& path, long& value)
{
    std::ifstream file(path);
    std::string text;
    if (!(file >> text))
        return false;
    char* end = nullptr;
    errno = 0;
    // The whole word has to be a number: "1d6b" gives 7531, while "1d6bz" is refused because end
    // stops at the z. errno is cleared first since strtol() sets it on overflow but never resets
    // it.
    value = std::strtol(text.c_str(), &end, 16);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

} // namespace

const std::string& deviceRoot()
{
    static const std::string root = "/sys/bus/usb/devices";
    return root;
}

bool canList(const std::string& root)
{
    // The temporary closes the folder again at the end of this expression.
    return std::unique_ptr<DIR, DirCloser>(::opendir(root.c_str())) != nullptr;
}

Lookup findDevice(const std::string& root, long vendor, long product)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(root.c_str()));
    if (!dir)
        return Lookup::Unreadable;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        long foundVendor = 0;
        long foundProduct = 0;
        const std::string folder = root + "/" + name + "/";
        // An entry without readable identifiers is passed over, not treated as an error.
        if (readIdentifier(folder + "idVendor", foundVendor) && readIdentifier(folder + "idProduct", foundProduct) &&
            foundVendor == vendor && foundProduct == product)
            return Lookup::Found;
    }
    return Lookup::NotFound;
}

} // namespace platform::usb
