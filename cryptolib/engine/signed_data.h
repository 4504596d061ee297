// PKCS#7 SignedData over data with one signer and no signed attributes:
// the signature is PKCS#1 v1.5 over the digest of the data itself.
#ifndef ORVANE_ZELA_ENGINE_SIGNED_DATA_H
#define ORVANE_ZELA_ENGINE_SIGNED_DATA_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "engine/msg_util.h"

namespace zela {

// The step that failed, in order.
enum class SignedDataStep {
    kDone,
    kNew,         // PKCS7_new
    kSetType,     // PKCS7_set_type
    kSignature,   // PKCS7_add_signature
    kCertificate, // PKCS7_add_certificate, PKCS7_content_new
    kInit,        // PKCS7_dataInit
    kWrite,       // BIO_write
    kFlush,       // BIO_flush
    kFinal,       // PKCS7_dataFinal (the private-key operation)
};

// Signer cert and key, digest md, the signer certificate alone in the
// certificate list, content of type data (left out when detached). On
// kDone, out holds the base64 of the message's DER.
SignedDataStep makeSignedData(X509 *cert, EVP_PKEY *key, const EVP_MD *md, const unsigned char *data, int length,
                              bool detached, std::string &out);

} // namespace zela

#endif
