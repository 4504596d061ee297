// Exported triple-DES encryption and decryption under a caller's key.
#include "api/api_frame.h"
#include "api/zela_api.h"
#include "engine/engine_state.h"
#include "engine/tdes.h"
#include "export_guard.h"

#include <optional>

namespace {

using zela::ivOf;
using zela::keyOf;
using zela::kZeroIv;

// Common to ZELA_SymEncrypt and SymEncrypt2. It returns the engine's code and leaves the API error
// pair to its caller, which is what lets SymEncrypt2 run without the frame.
int encryptInto(const unsigned char *key, const unsigned char *iv, const unsigned char *data, int length)
{
    std::string text;
    const int code = zela::symEncrypt(keyOf(key), ivOf(iv), data, length, text);
    // Reached only with a complete text, so a failed call keeps the earlier ciphertext.
    if (code == 0)
        zela::engine().SymEncryptedData = std::move(text);
    return code;
}

// Counterpart of encryptInto for ZELA_SymDecrypt and SymDecrypt2, with its own result field:
// decrypting does not disturb the last ciphertext.
int decryptInto(const unsigned char *key, const unsigned char *iv, const char *base64Data)
{
    std::string text;
    const int code = zela::symDecrypt(keyOf(key), ivOf(iv), base64Data, text);
    if (code == 0)
        zela::engine().SymDecryptedData = std::move(text);
    return code;
}

const char *textOrNull(const std::optional<std::string> &result)
{
    return result ? result->c_str() : nullptr;
}

} // namespace

extern "C" int ZELA_SymEncrypt(const unsigned char *key, const unsigned char *data, int length)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        // The inner call runs first and endCall then records its code, so the frame must enclose
        // it in this order.
        return zela::api::endCall(encryptInto(key, kZeroIv, data, length));
    });
}

extern "C" int ZELA_SymDecrypt(const unsigned char *key, const char *base64Data)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::api::beginCall();
        return zela::api::endCall(decryptInto(key, kZeroIv, base64Data));
    });
}

// The exported order is data, iv, length, while encryptInto expects iv before data. Both are byte
// pointers, so the compiler would not notice a swap.
extern "C" int SymEncrypt2(const unsigned char *key, const unsigned char *data, const unsigned char *iv, int length)
{
    return zela::engineEntry<int>([&]() -> int { return encryptInto(key, iv, data, length); });
}

// Here the iv comes last but is the second argument of decryptInto. It has the same type as key,
// so mixing up those two would compile.
extern "C" int SymDecrypt2(const unsigned char *key, const char *base64Data, const unsigned char *iv)
{
    return zela::engineEntry<int>([&]() -> int { return decryptInto(key, iv, base64Data); });
}

// Returns the latest result of either encrypting function, and null before the first success.
extern "C" const char *ZELA_GetSymEncryptedData(void)
{
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return textOrNull(zela::engine().SymEncryptedData); });
}

extern "C" const char *ZELA_GetSymDecryptedData(void)
{
    return zela::engineEntry<const char *>(
        [&]() -> const char * { return textOrNull(zela::engine().SymDecryptedData); });
}
