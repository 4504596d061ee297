// Helpers for the PKCS#7 and triple-DES tests of libZELACrypto: byte and
// file helpers, and signed-and-enveloped messages built on the OpenSSL API
// (the openssl command line cannot make them).
#ifndef ORVANE_TESTS_CRYPTOLIB_ZELA_PKCS7_UTIL_H
#define ORVANE_TESTS_CRYPTOLIB_ZELA_PKCS7_UTIL_H

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/pki_objects.h"
#include "support/test_pki.h"
#include "zela_cert_util.h"
#include "orvane/OpenSslPtr.h"
#include "support/files.h"

namespace orvane::test {

// OpenSSL's tables are loaded by the first module load; this one has no
// module and fails after loading them.
inline void loadCryptoTables()
{
    interinitialize(nullptr);
}

inline std::string randomText(std::size_t size)
{
    std::string bytes(size, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(size));
    return bytes;
}


using BioPtr = orvane::OsslPtr<BIO, BIO_free_all>;
using Pkcs7Ptr = orvane::OsslPtr<PKCS7, PKCS7_free>;

// A signed-and-enveloped message (DER): the content signed by signer
// (SHA-256, no authenticated attributes, its certificate included) and
// encrypted for every recipient.
inline std::string signedAndEnveloped(const std::string &content, const IssuedCert &signer,
                                      const std::vector<const IssuedCert *> &recipients,
                                      const EVP_CIPHER *cipher = EVP_des_ede3_cbc())
{
    const X509Ptr signerCert = loadCert(signer);
    const PkeyPtr signerKey = loadKey(signer);
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signedAndEnveloped) ||
        PKCS7_add_signature(p7.get(), signerCert.get(), signerKey.get(), EVP_sha256()) == nullptr ||
        !PKCS7_add_certificate(p7.get(), signerCert.get()) || !PKCS7_set_cipher(p7.get(), cipher))
        throw std::runtime_error("signed-and-enveloped set-up");
    for (const IssuedCert *recipient : recipients)
        if (PKCS7_add_recipient(p7.get(), loadCert(*recipient).get()) == nullptr)
            throw std::runtime_error("PKCS7_add_recipient");
    BioPtr stream(PKCS7_dataInit(p7.get(), nullptr));
    if (!stream ||
        BIO_write(stream.get(), content.data(), static_cast<int>(content.size())) != static_cast<int>(content.size()) ||
        BIO_flush(stream.get()) <= 0 || !PKCS7_dataFinal(p7.get(), stream.get()))
        throw std::runtime_error("signed-and-enveloped content");
    return derOf(p7.get());
}

// The message's signer signature (no authenticated attributes) verifies
// over the content with the signer certificate.
inline bool signerSignatureVerifies(const std::string &message, const IssuedCert &signer, const std::string &content)
{
    const unsigned char *p = ucharsOf(message);
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(message.size())));
    STACK_OF(PKCS7_SIGNER_INFO) *infos = p7 ? PKCS7_get_signer_info(p7.get()) : nullptr;
    if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1)
        return false;
    const ASN1_OCTET_STRING *signature = sk_PKCS7_SIGNER_INFO_value(infos, 0)->enc_digest;
    const X509Ptr cert = loadCert(signer);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert.get())) == 1 &&
           EVP_DigestVerify(ctx.get(), signature->data, static_cast<std::size_t>(signature->length), ucharsOf(content),
                            content.size()) == 1;
}

} // namespace orvane::test

#endif
