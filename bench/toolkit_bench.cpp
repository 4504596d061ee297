// What dialoghost's toolkit costs against OpenSSL doing the same work
// directly: hashing 1 MiB, an RSA-2048 SHA-256 signature, and base64 of
// 1 MiB. Prints each figure and the ratio toolkit / OpenSSL.
#include "toolkit/QZCryptCoder.h"
#include "toolkit/QZXCrypt.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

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
    work();  // warm up
    long runs = 0;
    const auto start = Clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(500)) {
        work();
        ++runs;
        now = Clock::now();
    }
    return std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(runs);
}

void report(const char* what, double toolkit, double openssl, const char* aim)
{
    std::printf("%-28s toolkit %10.1f us   OpenSSL %10.1f us   ratio %.3f  (%s)\n", what, toolkit, openssl,
                toolkit / openssl, aim);
}

void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

} // namespace

int main()
{
    QZXCryptInitialize();
    std::vector<unsigned char> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 31 + 7);
    const auto size = static_cast<uint32_t>(data.size());

    const double hashToolkit = timeOf([&] {
        CryptHandle* hash = nullptr;
        unsigned char digest[32];
        CryptBlob out{sizeof digest, digest};
        require(QZXCrypt_HashInit(&hash, 4) == QZX_OK && QZXCrypt_HashUpdate(hash, data.data(), size, 0) == QZX_OK
                    && QZXCrypt_HashFinal(hash, 0, &out) == QZX_OK,
                "hash");
    });
    const double hashOpenssl = timeOf([&] {
        unsigned char digest[32];
        unsigned int length = 0;
        require(EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) == 1, "EVP_Digest");
    });
    report("SHA-256 of 1 MiB", hashToolkit, hashOpenssl, "aim 1.05 or less");

    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    require(key != nullptr, "key");
    unsigned char* der = nullptr;
    const int derLength = i2d_PrivateKey(key, &der);
    CryptHandle* handle = nullptr;
    require(QZXCrypt_DecodeObject(&handle, 6, der, static_cast<uint32_t>(derLength), 0, nullptr) == QZX_OK, "decode");
    OPENSSL_free(der);
    unsigned char digest[32];
    unsigned int digestLength = 0;
    EVP_Digest(data.data(), 1000, digest, &digestLength, EVP_sha256(), nullptr);
    const double signToolkit = timeOf([&] {
        unsigned char signature[256];
        CryptBlob out{sizeof signature, signature};
        require(QZXCrypt_PureSign(handle, digest, digestLength, 4, &out) == QZX_OK, "PureSign");
    });
    const double signOpenssl = timeOf([&] {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        unsigned char signature[256];
        size_t length = sizeof signature;
        require(EVP_PKEY_sign_init(context) == 1 && EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1
                    && EVP_PKEY_sign(context, signature, &length, digest, digestLength) == 1,
                "EVP_PKEY_sign");
        EVP_PKEY_CTX_free(context);
    });
    report("RSA-2048 SHA-256 signature", signToolkit, signOpenssl, "aim 1.1 or less");
    QZXCryptFreeHandle(handle);
    EVP_PKEY_free(key);

    std::vector<unsigned char> text(data.size() / 3 * 4 + 8);
    std::vector<unsigned char> back(data.size() + 8);
    const double encodeToolkit = timeOf([&] {
        unsigned char* out = nullptr;
        uint32_t length = 0;
        require(qzbase64_encode(data.data(), size, &out, &length) == QZX_OK, "encode");
        QZCryptMemFree(out);
    });
    int textLength = 0;
    const double encodeOpenssl = timeOf([&] {
        textLength = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
    });
    report("base64 encode of 1 MiB", encodeToolkit, encodeOpenssl, "for information");
    const double decodeToolkit = timeOf([&] {
        unsigned char* out = nullptr;
        uint32_t length = 0;
        require(qzbase64_decode(text.data(), static_cast<uint32_t>(textLength), &out, &length) == QZX_OK, "decode");
        QZCryptMemFree(out);
    });
    const double decodeOpenssl = timeOf([&] { EVP_DecodeBlock(back.data(), text.data(), textLength); });
    report("base64 decode of 1 MiB", decodeToolkit, decodeOpenssl, "for information");
    return 0;
}
