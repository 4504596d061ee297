#pragma once
#include <string>

namespace platform::usb {

enum class Lookup { Found, NotFound, Unreadable };

// Looks for a USB device (an entry with idVendor and idProduct, as device
// entries have and interface entries do not) with these identifiers among
// the entries of root. Unreadable when root cannot be listed. Reads the tree
// afresh on every call.
Lookup findDevice(const std::string& root, long vendor, long product);

// Whether root can be listed at all.
bool canList(const std::string& root);

// The system's device tree, /sys/bus/usb/devices.
const std::string& deviceRoot();

} // namespace platform::usb
