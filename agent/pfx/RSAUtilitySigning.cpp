// PKCS#7 and PKCS#1 signatures with the key of a PKCS#12.
#include <cctype>

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include "RSAUtility.h"
#include "SplitText.h"
#include "orvane/Hex.h"

namespace {

// Signs data with the private key held in a PKCS#12. Both kinds of signature first open the
// container through openForSigning. PKCS#7 signs one buffer and returns DER, while PKCS#1 splits
// its request at "||", signs the hexadecimal items one by one and joins the base64 signatures with
// the same separator. The two PKCS#1 entry points differ only in the function that prepares an
// item, and one bad item fails the whole request.
constexpr unsigned long md5Flag = 0x1000;
const std::string itemSeparator = "||";
// The DigestInfo header of a SHA-256 digest.
const std::string sha256DigestInfo = "3031300d060960864801650304020105000420";

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// What one item of a PKCS#1 request signs: hexadecimal input, wrapped in
// the DigestInfo of md when md is set.
struct SignInput {
    bool valid = false;
    const EVP_MD* md = nullptr;
    std::string hex;
};

// The digest of a PKCS#1 item: a bare digest named by its length, or the
// tail of a 512-digit padded block whose DigestInfo names the algorithm.
SignInput chooseDigest(const std::string& item)
{
    struct Known {
        std::size_t hexLength;
        const char* digestInfoOid;
        const EVP_MD* (*md)();
    };
    static const Known known[] = {
        {128, "608648016503040203", EVP_sha512},
        {96, "608648016503040202", EVP_sha384},
        {64, "608648016503040201", EVP_sha256},
        {40, "2B0E03021A", EVP_sha1},
    };
    // 512 digits are 256 bytes, the size of a block for a 2048-bit RSA key.
    if (item.size() == 512) {
        // The table has upper case digits, so the search runs on an upper case copy; the digest is
        // still cut from the item itself.
        const std::string block = upper(item);
        for (const Known& k : known) {
            // The digest is the tail of the block: for SHA-256 it starts at 512 - 64 = 448. The
            // identifier must begin before that point, so a match inside the digest does not
            // count.
            const std::size_t digestAt = block.size() - k.hexLength;
            const std::size_t found = block.find(k.digestInfoOid, 1);
            if (found != std::string::npos && found < digestAt)
                return {true, k.md(), item.substr(digestAt)};
        }
        return {};
    }
    // A bare digest is known by its length alone, so 64 digits mean SHA-256 and 40 mean SHA-1; a
    // length not in the table is refused.
    for (const Known& k : known)
        if (item.size() == k.hexLength)
            return {true, k.md(), item};
    return {};
}

// A PKCS#1 v1.5 signature of the input with the key: with a digest the input
// is the digest and is wrapped in its DigestInfo; without one the input is
// signed as it is.
std::optional<std::vector<unsigned char>> rsaSign(EVP_PKEY* key, const EVP_MD* md,
                                                  const std::vector<unsigned char>& input)
{
    const orvane::OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t length = 0;
    // The padding can be set only for an RSA key, so another key type fails here. The sign call
    // without a buffer just asks for the largest signature size.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        (md != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, input.data(), input.size()) != 1)
        return std::nullopt;
    std::vector<unsigned char> signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, input.data(), input.size()) != 1)
        return std::nullopt;
    // The second call stores the real length, which may be below the size asked for.
    signature.resize(length);
    return signature;
}

} // namespace

std::vector<unsigned char> CreateDataWithHexString(const std::string& hexString)
{
    std::vector<unsigned char> bytes;
    int high = -1;
    for (const char c : hexString) {
        const int value = orvane::hexDigitValue(c);
        if (value < 0) {
            // Characters that are not digits are skipped only before the first digit; after it
            // they end the reading.
            if (bytes.empty() && high < 0)
                continue;
            break;
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<unsigned char>(high << 4 | value));
            high = -1;
        }
    }
    // A last single digit becomes the high half of a byte, so "1A2" gives 1A 20.
    if (high >= 0)
        bytes.push_back(static_cast<unsigned char>(high << 4));
    return bytes;
}

int RSAUtility::openForSigning(PKCS12* p12, const orvane::SecretString& mima, X509Ptr& cert, EvpPkeyPtr& key)
{
    // The certificate details have to be received, but signing has no use for them.
    std::optional<CertInfo> info;
    return getCertInfoAndKeeFromP12(p12, mima, info, cert, key);
}

int RSAUtility::signPkcs7(PKCS12* p12, const orvane::SecretString& mima, const Bytes& plainText, Bytes& signValue)
{
    return signPkcs7(p12, mima, 0, plainText, signValue);
}

int RSAUtility::signPkcs7(PKCS12* p12, const orvane::SecretString& mima, unsigned long dwFlags, const Bytes& plainText,
                          Bytes& signValue)
{
    X509Ptr cert;
    EvpPkeyPtr key;
    if (openForSigning(p12, mima, cert, key) != rsa_code::ok)
        return rsa_code::cannotOpenP12;
    ERR_set_mark();
    // The signature would not verify against a certificate with another key, so the pair is
    // checked before signing.
    const bool matches = X509_check_private_key(cert.get(), key.get()) == 1;
    ERR_pop_to_mark();
    if (!matches)
        return rsa_code::keyNotOfCert;

    const EVP_MD* md = (dwFlags & md5Flag) != 0 ? EVP_md5() : EVP_sha256();
    // PKCS7_PARTIAL leaves the structure open so that the signer can be added with a chosen
    // digest, and PKCS7_final then completes it. PKCS7_BINARY keeps line ends unchanged. Without
    // PKCS7_DETACHED the content is carried inside the result.
    const int flags = PKCS7_BINARY | PKCS7_PARTIAL;
    const orvane::OsslPtr<BIO, BIO_free> content(BIO_new_mem_buf(plainText.data(), static_cast<int>(plainText.size())));
    const orvane::OsslPtr<PKCS7, PKCS7_free> p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!content || !p7 || PKCS7_sign_add_signer(p7.get(), cert.get(), key.get(), md, flags) == nullptr ||
        PKCS7_final(p7.get(), content.get(), PKCS7_BINARY) != 1) {
        ERR_clear_error();
        return rsa_code::pkcs7SignFailed;
    }
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(p7.get(), &der);
    if (length <= 0 || der == nullptr)
        return rsa_code::pkcs7SignFailed;
    signValue.assign(der, der + length);
    OPENSSL_free(der);
    return rsa_code::ok;
}

int RSAUtility::signPkcs1(PKCS12* p12, const orvane::SecretString& mima, const std::string& plainText,
                          std::string& signValue)
{
    return signEachItem(p12, mima, plainText, signValue, chooseDigest);
}

int RSAUtility::signPkcs1Reg(PKCS12* p12, const orvane::SecretString& mima, const std::string& plainText,
                             std::string& signValue)
{
    return signEachItem(p12, mima, plainText, signValue, [](const std::string& item) {
        // With no digest set, rsaSign pads the bytes as they are, so the header is put in front
        // here. Its 38 digits are 19 bytes, and with a 32-byte digest the signed input has 51.
        return SignInput{true, nullptr, sha256DigestInfo + item};
    });
}

template <class Prepare>
int RSAUtility::signEachItem(PKCS12* p12, const orvane::SecretString& mima, const std::string& plainText,
                             std::string& signValue, Prepare prepare)
{
    X509Ptr cert;
    EvpPkeyPtr key;
    if (openForSigning(p12, mima, cert, key) != rsa_code::ok)
        return rsa_code::pkcs1CannotOpen;
    std::string joined;
    for (const std::string& item : splitText(plainText, itemSeparator)) {
        const SignInput input = prepare(item);
        if (!input.valid)
            return rsa_code::failed;
        ERR_set_mark();
        // With a digest set, OpenSSL requires input of exactly its size, so an item cut short by a
        // character that is not a digit fails to sign.
        const auto signature = rsaSign(key.get(), input.md, CreateDataWithHexString(input.hex));
        ERR_pop_to_mark();
        if (!signature)
            return rsa_code::failed;
        joined += (joined.empty() ? "" : itemSeparator) + getCmnUtil().b64Encode(*signature);
    }
    // The output is set only once every item is signed, so a failure leaves the caller's text
    // unchanged.
    signValue = joined;
    return rsa_code::ok;
}
