// Helpers for tests of token keys used as OpenSSL keys: files for the
// openssl command line, signing through EVP, and the checks made with it.
#ifndef ORVANE_TESTS_CRYPTOLIB_P11_KEY_TEST_UTIL_H
#define ORVANE_TESTS_CRYPTOLIB_P11_KEY_TEST_UTIL_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "p11/p11.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "orvane/OpenSslPtr.h"

namespace orvane::test {

using Bytes = std::vector<unsigned char>;

inline std::string writeFile(const TempDir &dir, const std::string &name, const Bytes &bytes)
{
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
}

using X509Ptr = orvane::OsslPtr<X509, X509_free>;

inline X509Ptr readCertificate(const std::string &pemFile)
{
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(pemFile.c_str(), "r"), std::fclose);
    if (file == nullptr)
        throw std::runtime_error("cannot open " + pemFile);
    return X509Ptr(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

inline Bytes sha256(const Bytes &data)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

// EVP_DigestSign with SHA-256 and PKCS#1 v1.5; empty when it fails.
inline Bytes digestSign(EVP_PKEY *pkey, const Bytes &message)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1)
        return {};
    Bytes signature(len);
    if (EVP_DigestSign(ctx.get(), signature.data(), &len, message.data(), message.size()) != 1)
        return {};
    signature.resize(len);
    return signature;
}

// EVP_PKEY_encrypt or EVP_PKEY_decrypt with PKCS#1 v1.5; false when it fails.
template <class Init, class Crypt>
bool pkeyCrypt(EVP_PKEY *pkey, Init init, Crypt crypt, const Bytes &in, Bytes *out)
{
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX *)> ctx(EVP_PKEY_CTX_new(pkey, nullptr), EVP_PKEY_CTX_free);
    size_t len = 0;
    if (ctx == nullptr || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        crypt(ctx.get(), nullptr, &len, in.data(), in.size()) != 1)
        return false;
    out->assign(len, 0);
    if (crypt(ctx.get(), out->data(), &len, in.data(), in.size()) != 1)
        return false;
    out->resize(len);
    return true;
}

inline bool evpDecrypt(EVP_PKEY *pkey, const Bytes &in, Bytes *out)
{
    return pkeyCrypt(pkey, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, in, out);
}

// Encryption in software with the key's public numbers; empty when it fails.
inline Bytes publicEncrypt(EVP_PKEY *pkey, const Bytes &plain)
{
    Bytes out;
    return pkeyCrypt(pkey, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, plain, &out) ? out : Bytes{};
}

// The public key of a certificate as a PEM file.
inline std::string publicKeyFile(const TempDir &dir, const std::string &certPem)
{
    const std::string path = dir.file("pub-" + std::to_string(std::hash<std::string>{}(certPem)));
    runChecked({"openssl", "x509", "-in", certPem, "-pubkey", "-noout", "-out", path});
    return path;
}

// Whether `openssl dgst -sha256 -verify` accepts the signature of the message.
inline bool opensslVerifiesSha256(const TempDir &dir, const std::string &publicKeyPem, const Bytes &message,
                                  const Bytes &signature)
{
    const std::string data = writeFile(dir, "message", message);
    const std::string sig = writeFile(dir, "message.sig", signature);
    return runProcess({"openssl", "dgst", "-sha256", "-verify", publicKeyPem, "-signature", sig, data}).status == 0;
}

} // namespace orvane::test

#endif
