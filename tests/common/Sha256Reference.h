/*
 * Computes digests with OpenSSL, either streamed through Reference or in one call through
 * reference, and brings a cSha256 result into the same vector form so that tests can compare the
 * two with ==.
 */
#pragma once
// OpenSSL's SHA-256 as the reference for cSha256, and the inputs the tests
// hash.
#include <openssl/evp.h>

#include <cstddef>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cSha256.h"
#include "orvane/OpenSslPtr.h"

namespace orvane::test {

using Vec = std::vector<unsigned char>;

using MdCtx = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// A streaming reference digest.
class Reference {
public:
    Reference() : ctx_(EVP_MD_CTX_new()) { EXPECT_EQ(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr), 1); }
    void update(const unsigned char* p, std::size_t n) { EXPECT_EQ(EVP_DigestUpdate(ctx_.get(), p, n), 1); }
    // Finishes the digest, so call it once and after the last update.
    Vec final()
    {
        Vec out(32);
        unsigned int len = 0;
        EXPECT_EQ(EVP_DigestFinal_ex(ctx_.get(), out.data(), &len), 1);
        out.resize(len);
        return out;
    }

private:
    MdCtx ctx_;
};

inline Vec reference(const unsigned char* p, std::size_t n)
{
    Reference r;
    r.update(p, n);
    return r.final();
}

// A null address gives an empty vector, which can never equal a 32-byte reference digest.
inline Vec digestOf(const cSha256& s)
{
    if (s.bytesAddr() == nullptr)
        return {};
    return Vec(s.bytesAddr(), s.bytesAddr() + s.bytesLength());
}


// The same n and seed give the same bytes on every run, so a failure can be repeated.
inline Vec pseudoRandom(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Vec v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(gen());
    return v;
}

} // namespace orvane::test
