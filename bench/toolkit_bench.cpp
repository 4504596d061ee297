// What dialoghost's toolkit costs against OpenSSL doing the same work
// directly: hashing 1 MiB, an RSA-2048 SHA-256 signature, a PKCS#7
// signed-data with attributes, its verification against a CRL of 10 000
// entries, base64 of 1 MiB and AES-256-GCM of 1 MiB through a key handle.
// Prints each figure and the ratio toolkit / OpenSSL.
#include "toolkit/QZCryptCoder.h"
#include "toolkit/QZXCrypt.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Mean time of one call in microseconds, over at least half a second.
double timeOf(const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    // One call before the clock starts keeps first-use costs, such as lazy loading and cold
    // caches, out of the mean.
    work(); // warm up
    long runs = 0;
    const auto start = Clock::now();
    auto now = start;
    // now starts equal to start, so the body runs at least once and runs can't be zero in the
    // division below. The loop ends with the first call that passes the half second, and its whole
    // time is counted: calls of 200 ms give 3 runs over 600 ms, a mean of 200 000 us.
    while (now - start < std::chrono::milliseconds(500)) {
        work();
        ++runs;
        now = Clock::now();
    }
    return std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(runs);
}

// A ratio above 1 means the toolkit is slower: 110 us against 100 us prints 1.100. The aim is only
// text for the reader; nothing compares the ratio with it.
void report(const char* what, double toolkit, double openssl, const char* aim)
{
    std::printf("%-28s toolkit %10.1f us   OpenSSL %10.1f us   ratio %.3f  (%s)\n", what, toolkit, openssl,
                toolkit / openssl, aim);
}

// Nothing in this program catches the exception, so a failed step ends the run rather than giving
// a figure for work that was not done.
void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// A certificate of the key valid for a day, issued by issuer (NULL: by
// itself, as a CA).
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, long serial)
{
    X509* cert = X509_new();
    // The field holds the version minus one, so 2 is X.509 v3, which the extension below requires.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The name is copied from the subject set just above, so the subject must come first when the
    // certificate is its own issuer.
    X509_set_issuer_name(cert, X509_get_subject_name(issuer != nullptr ? issuer : cert));
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    // Only the self-issued certificate is marked as a CA. Without the mark OpenSSL would not
    // accept it as the issuer of the leaf when it checks the chain.
    if (issuer == nullptr) {
        X509_EXTENSION* caMark = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(cert, caMark, -1);
        X509_EXTENSION_free(caMark);
    }
    // Signing comes last because the signature covers every field set above. It uses the subject's
    // own key even when there is an issuer, so the chain holds only while issuer and subject share
    // one key, as both callers arrange.
    require(X509_sign(cert, key, EVP_sha256()) > 0, "certificate");
    return cert;
}

// A toolkit certificate handle over a copy of the certificate.
CryptHandle* certificateHandle(X509* cert)
{
    // A null pointer makes i2d_X509 allocate the buffer, which is released here after decoding.
    // The returned handle belongs to the caller, who frees it with QZXCryptFreeHandle.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    CryptHandle* handle = nullptr;
    require(
        QZXCrypt_DecodeObject(&handle, QZX_KIND_CERTIFICATE, der, static_cast<uint32_t>(length), 0, nullptr) == QZX_OK,
        "certificate handle");
    OPENSSL_free(der);
    return handle;
}

} // namespace

int main()
{
    QZXCryptInitialize();
    std::vector<unsigned char> data(1 << 20);
    // A fixed pattern gives both sides the same input on each run: 7, 38, 69 and so on, wrapping
    // at 256, so index 9 gives 286 - 256 = 30.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 31 + 7);
    const auto size = static_cast<uint32_t>(data.size());

    // The hash handle is created inside the timed call, so its setup counts, as does the context
    // that EVP_Digest sets up for itself.
    const double hashToolkit = timeOf([&] {
        CryptHandle* hash = nullptr;
        unsigned char digest[32];
        CryptBlob out{sizeof digest, digest};
        require(QZXCrypt_HashInit(&hash, 4) == QZX_OK && QZXCrypt_HashUpdate(hash, data.data(), size, 0) == QZX_OK &&
                    QZXCrypt_HashFinal(hash, 0, &out) == QZX_OK,
                "hash");
    });
    const double hashOpenssl = timeOf([&] {
        unsigned char digest[32];
        unsigned int length = 0;
        require(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) == 1, "EVP_Digest");
    });
    report("SHA-256 of 1 MiB", hashToolkit, hashOpenssl, "aim 1.05 or less");

    // This one key signs for both sides and also serves the CA, the leaf and the CRL. The toolkit
    // receives it as DER, so both sides do the same RSA work.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    require(key != nullptr, "key");
    unsigned char* der = nullptr;
    const int derLength = i2d_PrivateKey(key, &der);
    CryptHandle* handle = nullptr;
    require(QZXCrypt_DecodeObject(&handle, 6, der, static_cast<uint32_t>(derLength), 0, nullptr) == QZX_OK, "decode");
    OPENSSL_free(der);
    unsigned char digest[32];
    unsigned int digestLength = 0;
    // The digest is made once, outside the timing, so the next two figures cover the signature
    // alone.
    EVP_Digest(data.data(), 1000, digest, &digestLength, EVP_sha256(), nullptr);
    const double signToolkit = timeOf([&] {
        unsigned char signature[256];
        CryptBlob out{sizeof signature, signature};
        require(QZXCrypt_PureSign(handle, digest, digestLength, 4, &out) == QZX_OK, "PureSign");
    });
    // Setting the digest type makes OpenSSL wrap the 32 bytes in a DigestInfo before the default
    // PKCS#1 v1.5 padding; without it the bare digest would be padded. The 256-byte buffer is the
    // 2048-bit modulus in bytes.
    const double signOpenssl = timeOf([&] {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        unsigned char signature[256];
        size_t length = sizeof signature;
        require(EVP_PKEY_sign_init(context) == 1 && EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
                    EVP_PKEY_sign(context, signature, &length, digest, digestLength) == 1,
                "EVP_PKEY_sign");
        EVP_PKEY_CTX_free(context);
    });
    report("RSA-2048 SHA-256 signature", signToolkit, signOpenssl, "aim 1.1 or less");

    // A self-signed CA certificate of the key for the signed-data.
    X509* cert = makeCertificate(key, "bench", nullptr, 1);
    CryptHandle* certHandle = certificateHandle(cert);
    const double pkcs7Toolkit = timeOf([&] {
        CryptHandle* p7 = nullptr;
        require(QZXCrypt_Sign(certHandle, handle, nullptr, data.data(), 1000, QZX_SIGN_ATTRIBUTES, QZX_DIGEST_SHA256,
                              &p7) == QZX_OK,
                "Sign");
        QZXCryptFreeHandle(p7);
    });
    // PKCS7_sign adds signed attributes unless told not to, which matches QZX_SIGN_ATTRIBUTES
    // above. PKCS7_BINARY keeps it from translating line ends in the data.
    const double pkcs7Openssl = timeOf([&] {
        BIO* in = BIO_new_mem_buf(data.data(), 1000);
        PKCS7* p7 = PKCS7_sign(cert, key, nullptr, in, PKCS7_BINARY);
        require(p7 != nullptr, "PKCS7_sign");
        PKCS7_free(p7);
        BIO_free(in);
    });
    report("PKCS#7 signed-data, attrs", pkcs7Toolkit, pkcs7Openssl, "aim 1.2 or less");

    // A leaf of the same key issued by that certificate as CA, whose CRL
    // lists 10 000 other serials.
    X509* leaf = makeCertificate(key, "bench leaf", cert, 20000);
    CryptHandle* leafHandle = certificateHandle(leaf);
    X509_CRL* crl = X509_CRL_new();
    // As with certificates the number is one less than the version, so this is a v2 CRL. Its
    // issuer must equal the CA's subject, or the check of the leaf would find no CRL.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(cert));
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    ASN1_TIME* later = X509_gmtime_adj(nullptr, 86400);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, later);
    // Serials 1000 to 10999 make the 10 000 entries. The leaf has 20000, so it is not revoked and
    // verification can succeed.
    for (long serial = 1000; serial < 11000; ++serial) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(entry, number);
        X509_REVOKED_set_revocationDate(entry, now);
        // The CRL takes ownership of the entry, so it is not freed here. The serial number was
        // copied into the entry and is.
        X509_CRL_add0_revoked(crl, entry);
        ASN1_INTEGER_free(number);
    }
    ASN1_TIME_free(now);
    ASN1_TIME_free(later);
    // Sorting changes the order of the entries, which the signature covers, so it must come before
    // signing.
    X509_CRL_sort(crl);
    require(X509_CRL_sign(crl, key, EVP_sha256()) > 0, "CRL");
    // The memory BIO owns the bytes, so they are copied into the string before it is freed.
    const auto pem = [](auto writer, auto* object) {
        BIO* out = BIO_new(BIO_s_mem());
        writer(out, object);
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(out, &bytes);
        std::string text(bytes, static_cast<std::size_t>(length));
        BIO_free(out);
        return text;
    };
    const std::string certPem = pem(PEM_write_bio_X509, cert);
    const std::string crlPem = pem(PEM_write_bio_X509_CRL, crl);
    CryptHandle* store = nullptr;
    require(QZXCrypt_LoadStore(&store, certPem.c_str(), crlPem.c_str()) == QZX_OK, "LoadStore");
    CryptHandle* signedData = nullptr;
    require(QZXCrypt_Sign(leafHandle, handle, nullptr, data.data(), 1000, QZX_SIGN_ATTRIBUTES, QZX_DIGEST_SHA256,
                          &signedData) == QZX_OK,
            "Sign");
    // An untimed first try prints the result code, which the require in the timed call would not
    // show.
    const uint32_t verified =
        QZXCrypt_Verify(store, signedData, nullptr, 0, nullptr, 0, QZX_VERIFY_CHAIN_CRL, 0, nullptr, nullptr);
    if (verified != QZX_OK)
        std::fprintf(stderr, "QZXCrypt_Verify: %u\n", verified);
    const double verifyToolkit = timeOf([&] {
        require(QZXCrypt_Verify(store, signedData, nullptr, 0, nullptr, 0, QZX_VERIFY_CHAIN_CRL, 0, nullptr, nullptr) ==
                    QZX_OK,
                "Verify");
    });
    X509_STORE* plain = X509_STORE_new();
    // The store takes its own references, so cert and crl are still freed separately below.
    X509_STORE_add_cert(plain, cert);
    X509_STORE_add_crl(plain, crl);
    // CRLs are not consulted by default; this flag turns the check on for the leaf only, not for
    // the whole chain.
    X509_STORE_set_flags(plain, X509_V_FLAG_CRL_CHECK);
    const double verifyOpenssl = timeOf([&] {
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        require(X509_STORE_CTX_init(context, plain, leaf, nullptr) == 1 && X509_verify_cert(context) == 1,
                "X509_verify_cert");
        X509_STORE_CTX_free(context);
    });
    report("verify, CRL of 10 000", verifyToolkit, verifyOpenssl, "for information");
    X509_STORE_free(plain);
    QZXCryptFreeHandle(signedData);
    QZXCryptFreeHandle(store);
    X509_CRL_free(crl);
    QZXCryptFreeHandle(leafHandle);
    X509_free(leaf);
    QZXCryptFreeHandle(certHandle);
    X509_free(cert);
    QZXCryptFreeHandle(handle);
    EVP_PKEY_free(key);

    // 1 048 576 bytes encode to 4 * 349 526 = 1 398 104 characters plus a terminating zero. The
    // division rounds down to 1 398 100, and the extra 8 covers the last group and the zero.
    std::vector<unsigned char> text(data.size() / 3 * 4 + 8);
    // EVP_DecodeBlock counts padding as data and writes 1 048 578 bytes, two more than the input,
    // hence the spare room.
    std::vector<unsigned char> back(data.size() + 8);
    const double encodeToolkit = timeOf([&] {
        unsigned char* out = nullptr;
        uint32_t length = 0;
        require(qzbase64_encode(data.data(), size, &out, &length) == QZX_OK, "encode");
        QZCryptMemFree(out);
    });
    // Set by the encoding below and read by both decoding runs, which therefore have to come after
    // it.
    int textLength = 0;
    const double encodeOpenssl =
        timeOf([&] { textLength = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size())); });
    report("base64 encode of 1 MiB", encodeToolkit, encodeOpenssl, "for information");
    const double decodeToolkit = timeOf([&] {
        unsigned char* out = nullptr;
        uint32_t length = 0;
        require(qzbase64_decode(text.data(), static_cast<uint32_t>(textLength), &out, &length) == QZX_OK, "decode");
        QZCryptMemFree(out);
    });
    const double decodeOpenssl = timeOf([&] { EVP_DecodeBlock(back.data(), text.data(), textLength); });
    report("base64 decode of 1 MiB", decodeToolkit, decodeOpenssl, "for information");

    // AES-256-GCM over 1 MiB with a 12-byte IV, 16 bytes of AAD and a
    // 16-byte tag: a key handle's init, update and final against EVP.
    const unsigned char gcmKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char gcmIv[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const unsigned char aad[16] = {0xA5};
    std::vector<unsigned char> sealed(data.size() + 16);
    unsigned char tag[16];
    CryptHandle* gcm = nullptr;
    // The key handle is made once outside the timing, and each run starts afresh on it with
    // EncryptInit.
    require(QZXCrypt_CreateKey(7, gcmKey, 32, gcmIv, 12, QZX_CIPHER_GCM, &gcm) == QZX_OK, "CreateKey");
    const double gcmToolkit = timeOf([&] {
        int written = 0;
        int last = 0;
        require(
            QZXCrypt_EncryptInit(gcm, nullptr, aad, 16, 0) == QZX_OK &&
                QZXCrypt_EncryptUpdate(gcm, data.data(), static_cast<int>(size), sealed.data(), &written) == QZX_OK &&
                QZXCrypt_EncryptFinal(gcm, tag, 16, sealed.data() + written, &last, 0) == QZX_OK,
            "GCM through a key handle");
    });
    QZXCryptFreeHandle(gcm);
    // Fetching the cipher once keeps the algorithm lookup out of the timed calls.
    EVP_CIPHER* aesGcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* gcmContext = EVP_CIPHER_CTX_new();
    const double gcmOpenssl = timeOf([&] {
        int written = 0;
        int last = 0;
        // The order matters: cipher, IV length, then key and IV, then AAD (an update without
        // output) before the data, and the tag only after the final call. The data update
        // overwrites the 16 that the AAD left in written, so the final call gets the right offset.
        require(EVP_EncryptInit_ex(gcmContext, aesGcm, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(gcmContext, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                    EVP_EncryptInit_ex(gcmContext, nullptr, nullptr, gcmKey, gcmIv) == 1 &&
                    EVP_EncryptUpdate(gcmContext, nullptr, &written, aad, 16) == 1 &&
                    EVP_EncryptUpdate(gcmContext, sealed.data(), &written, data.data(), static_cast<int>(size)) == 1 &&
                    EVP_EncryptFinal_ex(gcmContext, sealed.data() + written, &last) == 1 &&
                    EVP_CIPHER_CTX_ctrl(gcmContext, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1,
                "EVP AES-256-GCM");
    });
    EVP_CIPHER_CTX_free(gcmContext);
    EVP_CIPHER_free(aesGcm);
    report("AES-256-GCM of 1 MiB", gcmToolkit, gcmOpenssl, "aim 1.05 or less");
    return 0;
}
