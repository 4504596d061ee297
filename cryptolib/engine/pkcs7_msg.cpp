// PKCS#7 verification, enveloping and opening of enveloped messages with a
// token key. The content key of an enveloped message is decrypted on the
// token; the content is then decrypted in software.
#include "engine/pkcs7_msg.h"

#include "engine/cert_text.h"
#include "engine/certs.h"
#include "zela_codes.h"
#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/msg_util.h"
#include "export_guard.h"
#include "orvane/Secret.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <ctime>

namespace {

using zela::Bytes;
using zela::Decoded;

constexpr int kKeyExchangeClass = 2;
constexpr std::size_t kEnvelopeRoom = 4096;
constexpr std::size_t kMinMessageLength = 2;
constexpr std::size_t kMinCaLength = 3;

// ---- Reading messages ----

// The PKCS#7 structure of a base64 DER text, or null.
zela::Pkcs7Ptr messageOf(const char *text)
{
    Bytes der;
    if (zela::decodeBase64(text, std::strlen(text), der) != Decoded::kOk || der.empty())
        return nullptr;
    const unsigned char *p = der.data();
    return zela::Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

// The certificate set of signed or signed-and-enveloped data.
STACK_OF(X509) * certsOf(PKCS7 *p7)
{
    return PKCS7_type_is_signed(p7) ? p7->d.sign->cert : p7->d.signed_and_enveloped->cert;
}

// The message's certificate named by the signer's issuer and serial number.
X509 *signerCertOf(PKCS7 *p7, PKCS7_SIGNER_INFO *si)
{
    STACK_OF(X509) *certs = certsOf(p7);
    return certs != nullptr
               ? X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer, si->issuer_and_serial->serial)
               : nullptr;
}

// A CA certificate text of 3 or more characters must hold a certificate.
int checkCaText(const char *caCert)
{
    if (caCert == nullptr || std::strlen(caCert) < kMinCaLength)
        return 0;
    Bytes der;
    const Decoded decoded = zela::decodeBase64(caCert, zela::kCertDerRoom, der);
    if (decoded == Decoded::kTooLarge)
        return zela::fail(zela::kBadParameter, "input para error!!");
    const unsigned char *p = der.data();
    const zela::X509Ptr cert(decoded == Decoded::kOk ? d2i_X509(nullptr, &p, static_cast<long>(der.size())) : nullptr);
    return cert ? 0 : zela::fail(zela::kVerifyFailed, "d2i_X509 ucax509Cert error!!");
}

// The one signer information of a signed message.
int soleSigner(PKCS7 *p7, PKCS7_SIGNER_INFO *&si)
{
    STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
    if (infos == nullptr)
        return zela::fail(zela::kVerifyFailed, "openssl PKCS7_get_signer_info error!!");
    if (sk_PKCS7_SIGNER_INFO_num(infos) != 1)
        return zela::fail(zela::kVerifyFailed, "openssl sk_PKCS7_SIGNER_INFO_num error!!");
    si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    return 0;
}

// The content stream of a signed message, over the detached data when given.
zela::BioChainPtr signedContent(PKCS7 *p7, const unsigned char *data, int dataLength)
{
    zela::BioChainPtr detached(data != nullptr ? BIO_new_mem_buf(data, dataLength) : nullptr);
    if (data != nullptr && !detached)
        return nullptr;
    zela::BioChainPtr stream(PKCS7_dataDecode(p7, nullptr, detached.get(), nullptr));
    if (stream)
        (void)detached.release(); // now the end of the stream's chain
    return stream;
}

// ---- Enveloping ----

int envelopeFailed(const char *message)
{
    return zela::fail(zela::kEnvelopeFailed, message);
}

bool writeAll(BIO *bio, const unsigned char *data, int length)
{
    for (int written = 0; written < length;) {
        const int n = BIO_write(bio, data + written, length - written);
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// The recipient certificate of a base64 text: 0, or the failure's code.
int recipientOf(const char *text, zela::X509Ptr &cert)
{
    Bytes der;
    const Decoded decoded = zela::decodeBase64(text, zela::kCertDerRoom, der);
    if (decoded == Decoded::kTooLarge)
        return zela::fail(zela::kBadParameter, "input para error!!");
    const unsigned char *p = der.data();
    if (decoded == Decoded::kOk)
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    return cert ? 0 : envelopeFailed("openssl d2i_X509 error!!");
}

// EnvelopedData of the data for the certificate, DES-EDE3-CBC.
int envelopedData(X509 *cert, const unsigned char *data, int length, zela::Pkcs7Ptr &p7)
{
    p7.reset(PKCS7_new());
    if (!p7)
        return envelopeFailed("openssl PKCS7_new error!!");
    if (!PKCS7_set_type(p7.get(), NID_pkcs7_enveloped) || !PKCS7_set_cipher(p7.get(), EVP_des_ede3_cbc()))
        return envelopeFailed("openssl PKCS7_set_cipher error!!");
    if (PKCS7_add_recipient(p7.get(), cert) == nullptr)
        return envelopeFailed("openssl PKCS7_add_recipient error!!");
    zela::BioChainPtr stream(PKCS7_dataInit(p7.get(), nullptr));
    if (!stream)
        return envelopeFailed("openssl PKCS7_dataInit error!!");
    if (!writeAll(stream.get(), data, length) || BIO_flush(stream.get()) <= 0)
        return envelopeFailed("openssl BIO_write error!!");
    if (!PKCS7_dataFinal(p7.get(), stream.get()))
        return envelopeFailed("openssl PKCS7_dataFinal error!!");
    return 0;
}

// ---- Opening ----

// What sets the two openings apart.
struct Opening {
    int type;            // NID of the message type
    bool everyRecipient; // else only the first recipient is looked for
    int listingFailed;   // code when the token's certificates cannot be listed
    bool checkValidity;  // the recipient certificate's dates
    int noKeyObject;     // code when the key record gives no key object
};

const Opening kSignedAndEnveloped = {NID_pkcs7_signedAndEnveloped, true, zela::kNoRecipientCert, true,
                                     zela::kNoPrivateKey};
const Opening kEnveloped = {NID_pkcs7_enveloped, false, zela::kObjectListFailed, false, zela::kNoKeyObject};

PKCS7_ENC_CONTENT *encryptedContentOf(PKCS7 *p7)
{
    return PKCS7_type_is_enveloped(p7) ? p7->d.enveloped->enc_data : p7->d.signed_and_enveloped->enc_data;
}

STACK_OF(PKCS7_RECIP_INFO) * recipientsOf(PKCS7 *p7)
{
    return PKCS7_type_is_enveloped(p7) ? p7->d.enveloped->recipientinfo : p7->d.signed_and_enveloped->recipientinfo;
}

// The message as a structure of the opening's type; failures give 0x8014
// with an empty message.
int envelopeOf(const char *message, int type, zela::Pkcs7Ptr &p7)
{
    if (message != nullptr)
        p7 = messageOf(message);
    if (!p7 || OBJ_obj2nid(p7->type) != type || p7->d.ptr == nullptr)
        return zela::fail(zela::kNoMessage, "");
    return 0;
}

bool isTripleDes(PKCS7 *p7)
{
    const PKCS7_ENC_CONTENT *content = encryptedContentOf(p7);
    const int nid =
        content != nullptr && content->algorithm != nullptr ? OBJ_obj2nid(content->algorithm->algorithm) : NID_undef;
    return nid == NID_des_ede3_cbc || nid == NID_des_ede_cbc;
}

// The token certificate whose serial number is that of a recipient: every
// recipient (or only the first) against every certificate; the last match
// wins.
PKCS11_CERT *recipientCert(PKCS7 *p7, bool everyRecipient, PKCS11_CERT *certs, unsigned int ncerts)
{
    STACK_OF(PKCS7_RECIP_INFO) *recipients = recipientsOf(p7);
    const int count = sk_PKCS7_RECIP_INFO_num(recipients);
    const int looked = everyRecipient ? count : (count > 0 ? 1 : 0);
    PKCS11_CERT *chosen = nullptr;
    for (int i = 0; i < looked; ++i) {
        const Bytes wanted = zela::serialDer(sk_PKCS7_RECIP_INFO_value(recipients, i)->issuer_and_serial->serial);
        for (unsigned int j = 0; j < ncerts; ++j)
            if (certs[j].x509 != nullptr && zela::serialDer(X509_get0_serialNumber(certs[j].x509)) == wanted)
                chosen = &certs[j];
    }
    return chosen;
}

// The dates as the certificate texts give them (UTC + 8 hours), against now.
int checkValidity(X509 *cert)
{
    const std::time_t now = std::time(nullptr);
    if (getTimeFromASN1(X509_get0_notBefore(cert)) > now)
        return zela::fail(zela::kCertNotYetValid, "");
    if (getTimeFromASN1(X509_get0_notAfter(cert)) < now)
        return zela::fail(zela::kCertExpired, "");
    return 0;
}

// Decrypts the content with the key; a wrong key or damaged content shows
// in the cipher's final block.
int decryptContent(PKCS7 *p7, EVP_PKEY *key, X509 *cert, Bytes &plaintext)
{
    zela::BioChainPtr stream(PKCS7_dataDecode(p7, key, nullptr, cert));
    if (!stream)
        return zela::failWithQueued(zela::kNoMessage);
    Bytes read;
    BIO *cipher = BIO_find_type(stream.get(), BIO_TYPE_CIPHER);
    if (!zela::readAll(stream.get(), read) || cipher == nullptr || BIO_get_cipher_status(cipher) != 1) {
        orvane::wipe(read.data(), read.size());
        return zela::failWithQueued(zela::kNoMessage);
    }
    plaintext = std::move(read);
    return 0;
}

int openMessage(const char *message, const Opening &opening, Bytes &plaintext)
{
    zela::startOperation();
    PKCS11_TOKEN *token = zela::selectedToken();
    if (token == nullptr)
        return zela::failWithLayerEntry(zela::kNoCert, zela::kEngineErrorFunction, P11_R_NO_TOKEN);
    zela::Pkcs7Ptr p7;
    if (const int code = envelopeOf(message, opening.type, p7); code != 0)
        return code;
    if (!isTripleDes(p7.get()))
        return zela::fail(zela::kUnsupportedCipher, "");

    setVCertTypeTmp(kKeyExchangeClass, token);
    PKCS11_CERT *certs = nullptr;
    unsigned int ncerts = 0;
    if (PKCS11_enumerate_certs(token, &certs, &ncerts) != 0)
        return zela::failWithQueued(opening.listingFailed);
    PKCS11_CERT *chosen = recipientCert(p7.get(), opening.everyRecipient, certs, ncerts);
    if (chosen == nullptr)
        return zela::failWithLayerEntry(zela::kNoRecipientCert, zela::kEngineErrorFunction, P11_R_NO_CERT);
    if (opening.checkValidity)
        if (const int code = checkValidity(chosen->x509); code != 0)
            return code;

    bool keyFound = false;
    EVP_PKEY *key = zela::tokenPrivateKey(token, chosen->x509, keyFound);
    if (!keyFound)
        return zela::failWithQueued(zela::kNoPrivateKey);
    if (key == nullptr)
        return zela::failWithQueued(opening.noKeyObject);
    return decryptContent(p7.get(), key, chosen->x509, plaintext);
}

// Hands an opened plaintext out as new bytes with one zero byte after them.
int handOutPlaintext(int code, const Bytes &plaintext, unsigned char **out, int *outLength)
{
    if (code != 0)
        return code;
    if (out != nullptr)
        *out = zela::newBytes(plaintext, 1);
    if (outLength != nullptr)
        *outLength = static_cast<int>(plaintext.size());
    return 0;
}

} // namespace

namespace zela {

int verifyPkcs7(const char *message, const char *caCert, bool detached, const unsigned char *data, int dataLength,
                VerifiedMessage &out)
{
    startOperation();
    if (!engine().loadcrypto)
        return fail(kNoSlot, "No init crypto!!");
    if (message == nullptr || std::strlen(message) < kMinMessageLength)
        return fail(kBadParameter, "input base64p7signdata error!!");
    if (detached && (data == nullptr || dataLength < 0))
        return fail(kBadParameter, "input src data error!!");
    if (const int code = checkCaText(caCert); code != 0)
        return code;
    const Pkcs7Ptr p7 = messageOf(message);
    if (!p7)
        return fail(kVerifyFailed, "openssl d2i_PKCS7 error!!");
    PKCS7_SIGNER_INFO *si = nullptr;
    if (const int code = soleSigner(p7.get(), si); code != 0)
        return code;

    // Reading the content runs it through the digest the signature covers.
    const BioChainPtr stream = signedContent(p7.get(), detached ? data : nullptr, dataLength);
    Bytes content;
    if (!stream || !readAll(stream.get(), content))
        return fail(kVerifyFailed, "openssl PKCS7_dataDecode error!!");
    X509 *signer = signerCertOf(p7.get(), si);
    if (signer == nullptr || PKCS7_signatureVerify(stream.get(), p7.get(), si, signer) <= 0)
        return fail(kVerifyFailed, "verify error!!");
    out.content = detached ? Bytes() : std::move(content);
    out.signer = certBase64(signer);
    return 0;
}

int envelope(const char *cert, const unsigned char *data, int length, std::string &out)
{
    startOperation();
    if (cert == nullptr || length < 0 || (data == nullptr && length > 0))
        return fail(kBadParameter, "input para error!!");
    X509Ptr recipient;
    if (const int code = recipientOf(cert, recipient); code != 0)
        return code;
    Pkcs7Ptr p7;
    if (const int code = envelopedData(recipient.get(), data, length, p7); code != 0)
        return code;
    unsigned char *der = nullptr;
    const int derLength = i2d_PKCS7(p7.get(), &der);
    if (derLength <= 0)
        return envelopeFailed("openssl i2d_PKCS7 error!!");
    // Callers keep the message in a buffer of 4096 bytes.
    const bool fits = static_cast<std::size_t>(derLength) <= kEnvelopeRoom;
    if (fits)
        out = base64Text(der, static_cast<std::size_t>(derLength));
    OPENSSL_free(der);
    return fits ? 0 : fail(kBadParameter, "input para error!!");
}

int openSignedAndEnveloped(const char *message, Bytes &plaintext)
{
    return openMessage(message, kSignedAndEnveloped, plaintext);
}

int openEnveloped(const char *message, Bytes &plaintext)
{
    return openMessage(message, kEnveloped, plaintext);
}

} // namespace zela

extern "C" int interPKCS7Verify(const char *message, const char *caCert, const char *, int detached,
                                const unsigned char *data, int dataLength, unsigned char **content, int *contentLength,
                                char **signer)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::VerifiedMessage verified;
        const int code = zela::verifyPkcs7(message, caCert, detached != 0, data, dataLength, verified);
        if (code != 0)
            return code;
        if (detached == 0) {
            if (content != nullptr)
                *content = zela::newBytes(verified.content, 2);
            if (contentLength != nullptr)
                *contentLength = static_cast<int>(verified.content.size());
        }
        if (signer != nullptr)
            *signer = zela::newText(verified.signer);
        return 0;
    });
}

extern "C" int PKCS7Encrypt(const char *cert, const unsigned char *data, int length, char **out)
{
    return zela::engineEntry<int>([&]() -> int {
        std::string text;
        const int code = zela::envelope(cert, data, length, text);
        if (code == 0 && out != nullptr)
            *out = zela::newText(text);
        return code;
    });
}

extern "C" int PKCS7Decrypt_SignAndEnveloped(const char *message, unsigned char **out, int *outLength)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::Bytes plaintext;
        const int code = zela::openSignedAndEnveloped(message, plaintext);
        return handOutPlaintext(code, plaintext, out, outLength);
    });
}

extern "C" int PKCS7Decrypt(const char *message, unsigned char **out, int *outLength)
{
    return zela::engineEntry<int>([&]() -> int {
        zela::Bytes plaintext;
        const int code = zela::openEnveloped(message, plaintext);
        return handOutPlaintext(code, plaintext, out, outLength);
    });
}
