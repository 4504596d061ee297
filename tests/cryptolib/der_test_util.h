// Helpers for the tests of the software builders: files, base64, mbed TLS
// RSA contexts, keys made by the openssl command line, and the nodes'
// bytes.
#ifndef ORVANE_TESTS_CRYPTOLIB_DER_TEST_UTIL_H
#define ORVANE_TESTS_CRYPTOLIB_DER_TEST_UTIL_H

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/encoding.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "zela_der.h"

namespace orvane::test {

using Bytes = std::vector<unsigned char>;

inline std::string readText(const std::string &path)
{
    return readFileOrThrow(path);
}

inline void writeBytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Base64 by OpenSSL, one line.
inline std::string opensslBase64(const Bytes &bytes)
{
    return base64Of(bytes.data(), bytes.size());
}

inline Bytes nodeBytes(const Asn1Node &node)
{
    return node.len == 0 ? Bytes() : Bytes(node.data, node.data + node.len);
}

// An mbed TLS RSA context with PKCS#1 v1.5 padding, released on scope exit.
class RsaContext {
public:
    explicit RsaContext(int hashId = 0) { mbedtls_rsa_init(&ctx_, MBEDTLS_RSA_PKCS_V15, hashId); }
    ~RsaContext() { mbedtls_rsa_free(&ctx_); }
    RsaContext(const RsaContext &) = delete;
    RsaContext &operator=(const RsaContext &) = delete;
    mbedtls_rsa_context *get() { return &ctx_; }

private:
    mbedtls_rsa_context ctx_;
};

// A certificate chain, released on scope exit.
class CertChain {
public:
    CertChain() { mbedtls_x509_crt_init(&crt_); }
    ~CertChain() { mbedtls_x509_crt_free(&crt_); }
    CertChain(const CertChain &) = delete;
    CertChain &operator=(const CertChain &) = delete;
    mbedtls_x509_crt *get() { return &crt_; }

private:
    mbedtls_x509_crt crt_;
};

// An RSA key made by openssl, with the texts the Java imports read.
struct OpensslKey {
    std::string pem;       // PKCS#8 PEM file
    std::string publicPem; // SubjectPublicKeyInfo PEM file
    std::string spkiBase64;
    std::string pkcs8Base64;
};

inline OpensslKey makeKey(const TempDir &dir, const std::string &name, int bits = 2048)
{
    OpensslKey key;
    key.pem = dir.file(name + ".key");
    key.publicPem = dir.file(name + ".pub");
    runChecked({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits),
                "-out", key.pem});
    runChecked({"openssl", "pkey", "-in", key.pem, "-pubout", "-out", key.publicPem});
    const std::string spki = dir.file(name + ".spki.der");
    const std::string pkcs8 = dir.file(name + ".pk8.der");
    runChecked({"openssl", "pkey", "-in", key.pem, "-pubout", "-outform", "DER", "-out", spki});
    runChecked({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key.pem, "-outform", "DER", "-out", pkcs8});
    key.spkiBase64 = opensslBase64(readBytes(spki));
    key.pkcs8Base64 = opensslBase64(readBytes(pkcs8));
    return key;
}

} // namespace orvane::test

#endif
