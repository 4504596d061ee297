// The key and certificate text readers and hexDecode on any text. The first
// byte picks the reader; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zela_der.h"

namespace {

// Aborts rather than using assert, so a broken rule ends the run even when NDEBUG is defined.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Takes its own copy of the text because two of the readers are handed a writable pointer to it.
void readKey(std::uint8_t which, std::string text)
{
    mbedtls_rsa_context rsa;
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
    int rc = 0;
    switch (which % 4) {
    case 0: rc = rsa_set_zela_pubkey(&rsa, text.data()); break;
    case 1: rc = rsa_set_zela_privkey(&rsa, text.data()); break;
    case 2: rc = rsa_set_java_pubkey(&rsa, text.c_str()); break;
    default: rc = rsa_set_java_privkey(&rsa, text.c_str()); break;
    }
    // An accepted key is a consistent one.
    if (rc == 0)
        check(rsa.len == mbedtls_mpi_size(&rsa.N) && mbedtls_rsa_check_pubkey(&rsa) == 0);
    // Reached for refused keys too, so whatever a reader set before failing is released.
    mbedtls_rsa_free(&rsa);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t which = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (which < 0x80) {
        // Going through c_str() cuts the text at its first NUL.
        readKey(which, std::string(text.c_str()));
    } else if (which < 0xC0) {
        mbedtls_x509_crt chain;
        mbedtls_x509_crt_init(&chain);
        // Unlike the other two branches, this one passes the raw bytes with their length, NULs
        // included.
        const int rc = x509parse_crt(&chain, data + 1, size - 1);
        check(rc != 0 || chain.raw.len != 0);
        mbedtls_x509_crt_free(&chain);
    } else {
        const std::string hex(text.c_str());
        unsigned char out[64];
        std::memset(out, 0xA5, sizeof out);
        // The room goes in and the byte count comes out, so the last loop works the room out
        // again. It is 0 to 32, inside the 64 bytes: 0xC0 gives 192 % 33 = 27, leaving out[27]
        // onwards to keep the 0xA5 fill.
        int len = which % 33;
        const int rc = hexDecode(hex.c_str(), out, &len);
        if (rc == 0)
            check(static_cast<std::size_t>(len) == hex.size() / 2);
        if (rc == ZELA_HEX_NO_ROOM)
            check(static_cast<std::size_t>(len) == hex.size() / 2 && out[0] == 0xA5);
        // Nothing is written past the given room.
        for (std::size_t i = which % 33; i < sizeof out; ++i)
            check(out[i] == 0xA5);
    }
    return 0;
}
