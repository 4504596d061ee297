// Test side of the forwarding module p11shim: points it at the real module
// and writes the injections it reads at each call (see p11shim.cpp).
#ifndef ORVANE_TEST_SUPPORT_SHIM_CONTROL_H
#define ORVANE_TEST_SUPPORT_SHIM_CONTROL_H

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/softhsm.h"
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
    // From now on C_Sign, C_Decrypt, C_CreateObject, C_GenerateKeyPair and
    // C_DestroyObject are logged when called, injected failures included.
    void logCalls();
    // The logged calls, one line each: "C_Sign 51", "C_DestroyObject 2",
    // "C_CreateObject <template>", "C_GenerateKeyPair.public <template>".
    std::vector<std::string> calls() const;
    // The logged calls of one function (as named in the line), without the name.
    std::vector<std::string> calls(const std::string &function) const;
    // A successful C_Sign reports this signature length.
    void signLength(CK_ULONG length);
    // Back to plain forwarding.
    void clear();

    // The entries of a logged template, in order.
    static std::vector<Attribute> loggedTemplate(const std::string &text);

private:
    void add(const std::string &directive);

    TempDir dir_;
    std::string controlFile_;
    std::string logFile_;
    std::vector<std::string> directives_;
    ScopedEnv moduleEnv_;
    ScopedEnv controlEnv_;
};

} // namespace orvane::test

#endif
