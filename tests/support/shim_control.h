// Test side of the forwarding module p11shim: points it at the real module
// and writes the injections it reads at each call (see p11shim.cpp).
#ifndef ORVANE_TEST_SUPPORT_SHIM_CONTROL_H
#define ORVANE_TEST_SUPPORT_SHIM_CONTROL_H

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::test {

class ShimControl {
public:
    // realModule: the module the shim forwards to (SoftHSM's, usually).
    explicit ShimControl(const std::string &realModule);
    ShimControl(const ShimControl &) = delete;
    ShimControl &operator=(const ShimControl &) = delete;

    // Path of the shim module, to load in place of the real one.
    static std::string module();

    // The function (for example "C_Login") answers rv from now on.
    void fail(const std::string &function, CK_RV rv);
    // The token with this label ("*": every token) looks removed.
    void tokenAbsent(const std::string &label = "*");
    // C_GetSessionInfo reports this ulDeviceError.
    void deviceError(CK_ULONG value);
    // Back to plain forwarding.
    void clear();

private:
    void add(const std::string &directive);

    TempDir dir_;
    std::string controlFile_;
    std::vector<std::string> directives_;
    ScopedEnv moduleEnv_;
    ScopedEnv controlEnv_;
};

}  // namespace orvane::test

#endif
