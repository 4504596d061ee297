// A CTR-DRBG seeded from mbed TLS's entropy sources, for the blinding of
// private-key operations.
#ifndef ORVANE_ZELA_DER_RANDOM_H
#define ORVANE_ZELA_DER_RANDOM_H

#include <cstddef>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

namespace zela::der {

class BlindingRandom {
public:
    BlindingRandom();
    ~BlindingRandom();
    BlindingRandom(const BlindingRandom &) = delete;
    BlindingRandom &operator=(const BlindingRandom &) = delete;

    // 0, or the seeding's mbed TLS code.
    int status() const { return status_; }

    // The generator function and its state, as mbed TLS's calls take them.
    static int generate(void *state, unsigned char *out, std::size_t len);
    void *state() { return &drbg_; }

private:
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
    int status_;
};

} // namespace zela::der

#endif
