// The test PKI's certificates and keys loaded as OpenSSL objects, and a
// PKCS#7 structure written out as DER.
#ifndef ORVANE_TEST_SUPPORT_PKI_OBJECTS_H
#define ORVANE_TEST_SUPPORT_PKI_OBJECTS_H

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "orvane/OpenSslPtr.h"
#include "support/test_pki.h"

namespace orvane::test {

using X509Ptr = orvane::OsslPtr<X509, X509_free>;
using PkeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;

inline X509Ptr loadCert(const IssuedCert& cert)
{
    const orvane::OsslPtr<BIO, BIO_free_all> in(BIO_new_file(cert.certPem.c_str(), "r"));
    // A file that cannot be opened leaves in null, so it ends in the same exception as a file
    // without a readable certificate.
    X509Ptr x509(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!x509)
        throw std::runtime_error("certificate " + cert.certPem);
    return x509;
}

inline PkeyPtr loadKey(const IssuedCert& cert)
{
    const orvane::OsslPtr<BIO, BIO_free_all> in(BIO_new_file(cert.keyPem.c_str(), "r"));
    // No passphrase or callback is passed, so OpenSSL would prompt on the terminal for an
    // encrypted key; the key files should be unencrypted.
    PkeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        throw std::runtime_error("key " + cert.keyPem);
    return key;
}

inline std::string derOf(PKCS7* p7)
{
    unsigned char* der = nullptr;
    // Because der starts as null, OpenSSL allocates the buffer and points der at its start, hence
    // the OPENSSL_free after copying. p7 is only read and stays the caller's.
    const int length = i2d_PKCS7(p7, &der);
    if (length <= 0)
        throw std::runtime_error("i2d_PKCS7");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

} // namespace orvane::test

#endif
