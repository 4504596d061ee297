// Hash handles.
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

#include <openssl/evp.h>

namespace {

using MdCtxPtr = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// The masked selector is the index. Entries 0 and 2 both name SHA1, so an algorithm value whose
// low bits are zero means SHA-1. kQzxMaxDigest must stay the last index: seven entries, so 6.
const char* const kDigestNames[] = {"SHA1", "MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};

} // namespace

const char* qzxDigestName(uint32_t selector)
{
    // Bits above the low four are dropped first: 0x8004 becomes 4 and gives SHA256, while 7 to 15
    // give null.
    selector &= kQzxDigestMask;
    return selector <= kQzxMaxDigest ? kDigestNames[selector] : nullptr;
}

const EVP_MD* qzxDigest(uint32_t selector)
{
    const char* name = qzxDigestName(selector);
    return name != nullptr ? EVP_get_digestbyname(name) : nullptr;
}

uint32_t QZXCrypt_HashInit(CryptHandle** out, uint32_t algorithm)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    // Tested apart from the lookup, so that a selector out of range and a digest OpenSSL cannot
    // supply answer different codes.
    if ((algorithm & kQzxDigestMask) > kQzxMaxDigest)
        return QZX_BAD_ARGUMENT;
    const EVP_MD* md = qzxDigest(algorithm);
    if (md == nullptr)
        return QZX_NO_ALGORITHM;
    MdCtxPtr context(EVP_MD_CTX_new());
    if (!context)
        return QZX_NO_MEMORY;
    if (EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        return QZX_NO_ALGORITHM;
    const uint32_t result = qzxCryptCreateHandle(out, QZX_KIND_DIGEST, context.get(), nullptr, nullptr);
    // The handle owns the context from here; on failure the smart pointer still frees it.
    if (result == QZX_OK)
        context.release();
    return result;
}

uint32_t QZXCrypt_HashUpdate(CryptHandle* hHash, const unsigned char* data, uint32_t length, int)
{
    if (const uint32_t result = QZX_CHECK_HANDLE(hHash, QZX_KIND_DIGEST, "hHash"))
        return result;
    if (data == nullptr && length > 0)
        return QZX_BAD_ARGUMENT;
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(hHash->object), data, length) != 1)
        return QZX_GENERAL;
    return QZX_OK;
}

uint32_t QZXCrypt_HashFinal(CryptHandle* hHash, int, CryptBlob* out)
{
    if (const uint32_t result = QZX_CHECK_HANDLE(hHash, QZX_KIND_DIGEST, "hHash"))
        return result;
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    auto* context = static_cast<EVP_MD_CTX*>(hHash->object);
    // The size is asked for before finalising, because a finalised context cannot be finalised
    // again for a retry.
    const int size = EVP_MD_CTX_get_size(context);
    if (size <= 0)
        return QZX_GENERAL;
    // A buffer that is too small leaves the running digest as it was.
    if (out->data != nullptr && out->length < static_cast<std::size_t>(size)) {
        out->length = static_cast<std::size_t>(size);
        return QZX_BUFFER_TOO_SMALL;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return QZX_GENERAL;
    const uint32_t result = qzxDeliver(out, digest, length, TooSmall::StoreNeeded, 0);
    orvane::wipe(digest, sizeof digest);
    // Success consumes the handle. After an error the caller still owns it and must free it, as
    // passPhraseDigest does.
    if (result == QZX_OK)
        QZXCryptFreeHandle(hHash);
    return result;
}
