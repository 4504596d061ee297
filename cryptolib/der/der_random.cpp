/*
 * Keeps a CTR-DRBG and the entropy context that seeds it in one object and serves its bytes
 * through a static callback; status_ holds the seeding result, which a constructor cannot return.
 */
#include "der_random.h"

namespace zela::der {

namespace {
constexpr unsigned char kPersonalisation[] = "libZELACrypto blinding";
}

BlindingRandom::BlindingRandom()
{
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    status_ =
        mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, kPersonalisation, sizeof kPersonalisation - 1);
}

BlindingRandom::~BlindingRandom()
{
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
}

int BlindingRandom::generate(void *state, unsigned char *out, std::size_t len)
{
    return mbedtls_ctr_drbg_random(state, out, len);
}

} // namespace zela::der
