// An Xvfb display for one test alone, so that no other test's keystrokes or
// windows get in the way; started and stopped by tests/support/services,
// which claims a display number no other X server on the machine holds.
#ifndef ORVANE_TEST_SUPPORT_PRIVATE_DISPLAY_H
#define ORVANE_TEST_SUPPORT_PRIVATE_DISPLAY_H

#include <string>

namespace orvane::test {

class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or empty when Xvfb did not start.
    const std::string& name() const { return name_; }

private:
    std::string name_;
    // The folder of the running service, which stopping it needs.
    std::string folder_;
};

} // namespace orvane::test

#endif
