// PKCS#7 SignedData of one signer without signed attributes.
#include "engine/signed_data.h"

#include "engine/engine_state.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>

namespace {

// Writes all the data into the PKCS#7 stream.
bool writeAll(BIO *bio, const unsigned char *data, int length)
{
    int written = 0;
    while (written < length) {
        // BIO_write may take only part of the data, so the loop goes on from the first unwritten
        // byte. A zero length writes nothing and still counts as success.
        const int n = BIO_write(bio, data + written, length - written);
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

std::string pkcs7Text(PKCS7 *p7)
{
    unsigned char *der = nullptr;
    // With der null, i2d_PKCS7 allocates the buffer itself, so it must be released with
    // OPENSSL_free once the text is made.
    const int length = i2d_PKCS7(p7, &der);
    if (length <= 0)
        return {};
    std::string text = zela::base64Text(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return text;
}

} // namespace

namespace zela {

SignedDataStep makeSignedData(X509 *cert, EVP_PKEY *key, const EVP_MD *md, const unsigned char *data, int length,
                              bool detached, std::string &out)
{
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7)
        return SignedDataStep::kNew;
    if (!PKCS7_set_type(p7.get(), NID_pkcs7_signed))
        return SignedDataStep::kSetType;
    // Must come before PKCS7_dataInit, which sets up digests for the algorithms registered here.
    if (PKCS7_add_signature(p7.get(), cert, key, md) == nullptr)
        return SignedDataStep::kSignature;
    if (!PKCS7_add_certificate(p7.get(), cert) || !PKCS7_content_new(p7.get(), NID_pkcs7_data))
        return SignedDataStep::kCertificate;
    // Needs the content made above, because setting the flag drops it from the message. The data
    // still runs through the stream, so the signature covers it.
    if (detached)
        PKCS7_set_detached(p7.get(), 1);
    BioChainPtr stream(PKCS7_dataInit(p7.get(), nullptr));
    if (!stream)
        return SignedDataStep::kInit;
    if (!writeAll(stream.get(), data, length))
        return SignedDataStep::kWrite;
    if (BIO_flush(stream.get()) <= 0)
        return SignedDataStep::kFlush;
    if (!PKCS7_dataFinal(p7.get(), stream.get()))
        return SignedDataStep::kFinal;
    out = pkcs7Text(p7.get());
    // An empty text means that encoding failed, and it is reported as the last step.
    return out.empty() ? SignedDataStep::kFinal : SignedDataStep::kDone;
}

} // namespace zela
