// Certificate requests, public keys, the end-entity certificate of a PKCS#7
// and the RFC 2253 name text.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "RSAUtility.h"

namespace {

// Makes certificate requests, extracts public keys from requests and certificates, picks the
// end-entity certificate out of a PKCS#7 and prints names. Both public key functions share one
// helper that encodes the key as DER. OpenSSL objects are held by owning pointers, and where a
// list gives up a certificate, it is removed from the list before a new owner takes it, so it is
// not freed twice.
constexpr unsigned long rfc2253Reversed = 1180439;

bool isAscii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

// A new RSA key of the size with exponent 65537; none when it fails.
EvpPkeyPtr generateRsaKey(EVP_PKEY_CTX* ctx, int keyLength)
{
    EVP_PKEY* key = nullptr;
    // The comparison is with 1 because these calls can report failure as 0 or as a negative
    // number.
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, keyLength) != 1 ||
        EVP_PKEY_keygen(ctx, &key) != 1)
        return EvpPkeyPtr();
    return EvpPkeyPtr(key);
}

bool isEndEntity(X509* cert)
{
    // A certificate without basic constraints gives null here and does not count as an end entity;
    // the extension has to be present with its CA field false.
    const orvane::OsslPtr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> constraints(
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)));
    return constraints && constraints->ca == 0;
}

// The key's SubjectPublicKeyInfo DER; false when it cannot be encoded.
bool subjectPublicKeyInfo(EVP_PKEY* key, RSAUtility::Bytes& der)
{
    unsigned char* spki = nullptr;
    const int length = key == nullptr ? 0 : i2d_PUBKEY(key, &spki);
    if (length <= 0 || spki == nullptr) {
        // This branch empties the whole error queue of the thread, not just the errors of this
        // call.
        ERR_clear_error();
        return false;
    }
    der.assign(spki, spki + length);
    OPENSSL_free(spki);
    return true;
}

} // namespace

void freeX509List(STACK_OF(X509) * list)
{
    // Frees the certificates along with the list, so the list must hold its own reference to each.
    sk_X509_pop_free(list, X509_free);
}

int RSAUtility::createCSR(const std::string& cn, int keyLength, std::string& csr, orvane::SecretString& privateKey)
{
    if (cn.empty())
        return rsa_code::emptyCn;
    ERR_set_mark();
    // The steps sit in a lambda so that each early return still reaches ERR_pop_to_mark below. The
    // result code tells which step failed.
    const int result = [&] {
        const orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
        if (!ctx)
            return rsa_code::csrKeyObject;
        const orvane::OsslPtr<X509_REQ, X509_REQ_free> request(X509_REQ_new());
        if (!request)
            return rsa_code::csrRequestObject;
        const EvpPkeyPtr key = generateRsaKey(ctx.get(), keyLength);
        if (!key)
            return rsa_code::csrKeyGeneration;
        // The subject belongs to the request and must not be freed here.
        X509_NAME* subject = X509_REQ_get_subject_name(request.get());
        // Version 0 is the encoded value of a version 1 request. The name is added as
        // MBSTRING_ASC, so the entry is made only for text that passes isAscii.
        if (X509_REQ_set_version(request.get(), 0) != 1 || X509_REQ_set_pubkey(request.get(), key.get()) != 1 ||
            (isAscii(cn) &&
             X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) != 1))
            return rsa_code::csrKeyAssignment;

        const orvane::OsslPtr<BIO, BIO_free> keyText(BIO_new(BIO_s_mem()));
        Bytes keyBytes;
        // No cipher is given, so the key text is unencrypted PKCS#8, which is why it goes into a
        // SecretString and its stream is wiped.
        if (!keyText ||
            PEM_write_bio_PKCS8PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return rsa_code::csrKeyText;
        // X509_REQ_sign returns the signature length on success, so the test is for a positive
        // number. It must follow the version, key and subject, because the signature covers them.
        if (X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0)
            return rsa_code::csrSigning;
        BIO* requestText = BIO_new(BIO_s_mem());
        Bytes requestBytes;
        if (requestText == nullptr || PEM_write_bio_X509_REQ(requestText, request.get()) != 1) {
            BIO_free(requestText);
            return rsa_code::csrText;
        }
        if (bioRead(requestText, requestBytes) != rsa_code::ok)
            return rsa_code::csrText;
        char* keyPem = nullptr;
        const long keyLengthOut = BIO_get_mem_data(keyText.get(), &keyPem);
        // Both outputs are set only after the last step that can fail, so an error leaves the
        // caller's values as they were.
        privateKey.assign(keyPem, static_cast<std::size_t>(keyLengthOut));
        // The memory stream's copy of the key text is wiped before it goes.
        orvane::wipe(keyPem, static_cast<std::size_t>(keyLengthOut));
        csr.assign(requestBytes.begin(), requestBytes.end());
        return rsa_code::ok;
    }();
    ERR_pop_to_mark();
    return result;
}

int RSAUtility::getPublicKeyData(const std::string& csr, Bytes& publicKeyData)
{
    // Only the base64 lines are kept: marker lines starting with five dashes are dropped, and so
    // is a carriage return at a line end. Text without markers works too.
    std::string body;
    std::size_t from = 0;
    while (from < csr.size()) {
        std::size_t end = csr.find('\n', from);
        if (end == std::string::npos)
            end = csr.size();
        std::string line = csr.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("-----", 0) != 0)
            body += line;
        // When the last line has no newline, end is the text size, and adding 1 ends the loop.
        from = end + 1;
    }
    const std::optional<Bytes> der = getCmnUtil().b64Decode(body);
    if (!der || der->empty())
        return rsa_code::notARequest;
    const unsigned char* in = der->data();
    ERR_set_mark();
    const orvane::OsslPtr<X509_REQ, X509_REQ_free> request(d2i_X509_REQ(nullptr, &in, static_cast<long>(der->size())));
    ERR_pop_to_mark();
    if (!request)
        return rsa_code::notARequest;
    return subjectPublicKeyInfo(X509_REQ_get0_pubkey(request.get()), publicKeyData) ? rsa_code::ok
                                                                                    : rsa_code::requestKeyNotEncoded;
}

int RSAUtility::getPublicKeyDataFromX509(X509* cert, Bytes& publicKeyData)
{
    const bool encoded = cert != nullptr && subjectPublicKeyInfo(X509_get0_pubkey(cert), publicKeyData);
    return encoded ? rsa_code::ok : rsa_code::certKeyNotEncoded;
}

int RSAUtility::getEECert(const Bytes& pkcs7Data, X509Ptr& eeCert, X509ListPtr& certChain)
{
    const unsigned char* in = pkcs7Data.data();
    ERR_set_mark();
    const orvane::OsslPtr<PKCS7, PKCS7_free> p7(d2i_PKCS7(nullptr, &in, static_cast<long>(pkcs7Data.size())));
    ERR_pop_to_mark();
    if (!p7)
        return rsa_code::notAPkcs7;
    STACK_OF(X509)* certs = nullptr;
    // The content is a union, so the type must be known before either member is read. For other
    // types certs stays null and the loop below does not run.
    if (PKCS7_type_is_signed(p7.get()) && p7->d.sign != nullptr)
        certs = p7->d.sign->cert;
    else if (PKCS7_type_is_signedAndEnveloped(p7.get()) && p7->d.signed_and_enveloped != nullptr)
        certs = p7->d.signed_and_enveloped->cert;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        if (!isEndEntity(sk_X509_value(certs, i)))
            continue;
        // The delete takes the certificate out of the PKCS#7, whose own release would otherwise
        // free it again.
        X509Ptr found(sk_X509_delete(certs, i));
        // The rest of the list moves out of the PKCS#7 to the caller.
        X509ListPtr rest(sk_X509_new_null());
        while (rest && sk_X509_num(certs) > 0) {
            X509* next = sk_X509_shift(certs);
            // After the shift nothing else owns the certificate, so a failed push has to free it.
            if (sk_X509_push(rest.get(), next) <= 0)
                X509_free(next);
        }
        eeCert = std::move(found);
        certChain = std::move(rest);
        return rsa_code::ok;
    }
    return rsa_code::failed;
}

std::string RSAUtility::getX509NamString(const X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    Bytes text;
    if (bio == nullptr || name == nullptr || X509_NAME_print_ex(bio, name, 1, rfc2253Reversed) < 0) {
        // BIO_free accepts null, so this one call serves a missing stream, a missing name and a
        // failed print.
        BIO_free(bio);
        return {};
    }
    if (bioRead(bio, text) != rsa_code::ok)
        return {};
    return std::string(text.begin(), text.end());
}
