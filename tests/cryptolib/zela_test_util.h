// Helpers for tests of libZELACrypto through its exported functions.
#ifndef ORVANE_TESTS_CRYPTOLIB_ZELA_TEST_UTIL_H
#define ORVANE_TESTS_CRYPTOLIB_ZELA_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/zela_api.h"
#include "engine/engine.h"
#include "support/softhsm.h"

namespace orvane::test {

// The library keeps one state per process; each test puts it back: no
// module, no PKCS#12 file, token type 2, empty error pairs.
inline void resetLibrary()
{
    interfinalize();
    reSetPkcs12();
    // With token type 1 a PIN change does nothing and copies the (empty)
    // engine message: both API fields become empty.
    ZELA_SetTokenType(1, "");
    PresetError(0, "");
    ZELA_ChangePIN(nullptr, nullptr);
    ZELA_SetTokenType(2, "");
}

// The text of a new result, released as the library's callers release it.
inline std::string takeText(char *text)
{
    const std::string copy = text != nullptr ? text : "<null>";
    std::free(text);
    return copy;
}

class ZelaTest : public ::testing::Test {
protected:
    void TearDown() override { resetLibrary(); }
};

class ZelaTokenTest : public SoftHsmTest {
protected:
    void TearDown() override { resetLibrary(); }

    // Token type 2 with this module list, then the card status query.
    int selectWith(const std::string &moduleList)
    {
        ZELA_SetTokenType(2, moduleList.c_str());
        return ZELA_GetCardStatus();
    }
};

} // namespace orvane::test

#endif
