// Fuzzes dialoghost's toolkit on untrusted bytes: the hex, base64 and PEM
// coders, store loading from PEM text, the legacy NB file readers and every
// object decoder, in DER and PEM, with and without a pass phrase. Whatever decodes is encoded again and released. Every answer
// must be one of the codes these operations give.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZCryptCoder.h"
#include "toolkit/QZXCrypt.h"

#include <openssl/x509.h>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool oneOf(uint32_t code, std::initializer_list<uint32_t> codes)
{
    for (uint32_t allowed : codes)
        if (code == allowed)
            return true;
    return false;
}

void coders(const unsigned char* data, uint32_t size)
{
    unsigned char* bytes = nullptr;
    uint32_t length = 0;
    require(oneOf(QZXCrypt_HexDecode(reinterpret_cast<const char*>(data), size, &bytes, &length),
                  {QZX_OK, QZX_BAD_ARGUMENT, QZX_BAD_HEX}));
    QZCryptMemFree(bytes);
    bytes = nullptr;
    require(oneOf(qzbase64_decode(data, size, &bytes, &length), {QZX_OK, QZX_BAD_BASE64}));
    if (bytes != nullptr) {
        // What decodes encodes back to a text that decodes to the same bytes.
        unsigned char* text = nullptr;
        uint32_t textLength = 0;
        require(qzbase64_encode(bytes, length, &text, &textLength) == QZX_OK);
        unsigned char* again = nullptr;
        uint32_t againLength = 0;
        require(qzbase64_decode(text, textLength, &again, &againLength) == QZX_OK);
        require(againLength == length && std::string(reinterpret_cast<char*>(again), againLength) ==
                                             std::string(reinterpret_cast<char*>(bytes), length));
        QZCryptMemFree(text);
        QZCryptMemFree(again);
        QZCryptMemFree(bytes);
    }
    CryptBlob blob{0, nullptr};
    require(oneOf(QZXCrypt_Decode(reinterpret_cast<const char*>(data), size, &blob, "CERTIFICATE;X509 CERTIFICATE"),
                  {QZX_OK, QZX_BAD_ARGUMENT, QZX_BAD_BASE64, QZX_BAD_ENCODING}));
    QZXCryptFreeBlob(&blob);
}

// The text as both the certificates and the CRLs of a store.
void store(const unsigned char* data, uint32_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CryptHandle* handle = nullptr;
    const uint32_t result = QZXCrypt_LoadStore(&handle, text.c_str(), text.c_str());
    require(oneOf(result, {QZX_OK, QZX_NO_MEMORY, QZX_GENERAL, QZX_BAD_CERTIFICATE, QZX_BAD_CRL, QZX_CRL_SIGNATURE,
                           QZX_CRL_ISSUER_NOT_IN_STORE}));
    require((result == QZX_OK) == (handle != nullptr));
    QZXCryptFreeHandle(handle);
}

using Decoder = uint32_t (*)(CryptHandle**, const unsigned char*, uint32_t, int, void*);

const Decoder kDecoders[] = {
    qzxCrypt_ASN1_DecodeCertificate, qzxCrypt_ASN1_DecodeCertRequest, qzxCrypt_ASN1_DecodeCRL,
    qzxCrypt_ASN1_DecodePKCS7,       qzxCrypt_ASN1_DecodeSignerInfo,  qzxCrypt_ASN1_DecodePrivateKey,
    qzxCrypt_ASN1_DecodePublicKey,   qzxCrypt_ASN1_DecodeOCSPRequest, qzxCrypt_ASN1_DecodeOCSPResponse,
    qzxCrypt_ASN1_DecodePKCS12,      qzxCrypt_ASN1_DecodePKCS8,       qzxCrypt_ASN1_DecodePKCS8Info,
};

void decoder(unsigned char which, unsigned char mode, const unsigned char* data, uint32_t size)
{
    const Decoder decode = kDecoders[which % (sizeof kDecoders / sizeof kDecoders[0])];
    const int flags = (mode & 1) ? QZX_PEM_IN : 0;
    char passPhrase[] = "fuzz";
    CryptHandle* handle = nullptr;
    const uint32_t result = decode(&handle, data, size, flags, (mode & 2) ? passPhrase : nullptr);
    require(oneOf(result, {QZX_OK, QZX_NO_MEMORY, QZX_BAD_ARGUMENT, QZX_BAD_BASE64, QZX_BAD_CERTIFICATE, QZX_BAD_CRL,
                           QZX_BAD_PKCS7, QZX_BAD_KEY, QZX_BAD_REQUEST, QZX_BAD_ENCODING, QZX_BAD_PKCS12}));
    require((result == QZX_OK) == (handle != nullptr));
    if (handle == nullptr)
        return;
    int armour = mode & 4;
    for (int outFlags : {0, static_cast<int>(QZX_PEM_OUT)}) {
        CryptBlob blob{0, nullptr};
        const uint32_t encoded = handle->asn1->encode(handle, &blob, outFlags, &armour);
        require(oneOf(encoded, {QZX_OK, QZX_NO_MEMORY, QZX_BAD_ENCODING, QZX_NO_ALGORITHM, QZX_BAD_ARGUMENT}));
        QZXCryptFreeBlob(&blob);
    }
    if (handle->asn1->verify != nullptr)
        handle->asn1->verify(handle, nullptr);
    QZXCryptFreeHandle(handle);
}

// An NB certificate or secure-user file (low bit of mode) with the entry
// selector in the other bits; the secure-user seeds are encrypted under
// "fuzz". Whatever converts is released.
void nbFile(unsigned char mode, const unsigned char* data, uint32_t size)
{
    const int selector = mode >> 1;
    unsigned char* out = nullptr;
    uint32_t length = 0;
    uint32_t result = 0;
    if (mode & 1) {
        // An empty certificate: the key never belongs to it.
        static X509* const certificate = X509_new();
        CryptHandle hCert{QZX_KIND_CERTIFICATE, certificate, nullptr, nullptr};
        result = QZXCrypt_NBSecUser2PFX(data, size, "fuzz", &hCert, selector, &out, &length);
        require(oneOf(result, {QZX_OK, 0xFFFFFFFFu, QZX_BAD_KEY, QZX_NO_MEMORY}));
    } else {
        result = QZXCrypt_NBCert2X509Cert(data, size, selector, &out, &length);
        require(oneOf(result, {QZX_OK, 0xFFFFFFFFu, QZX_NO_MEMORY}));
        require(result != QZX_OK || (length >= 2 && length <= size));
    }
    require((result == QZX_OK) == (out != nullptr));
    QZCryptMemFree(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t length = static_cast<uint32_t>(size - 2);
    if (data[0] == 0xFF)
        coders(data + 2, length);
    else if (data[0] == 0xFE)
        store(data + 2, length);
    else if (data[0] == 0xFD)
        nbFile(data[1], data + 2, length);
    else
        decoder(data[0], data[1], data + 2, length);
    return 0;
}
