#include "support/nb_files.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace orvane::test {

namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kEnumerated = 0x0A;
constexpr unsigned char kPrintableString = 0x13;
constexpr unsigned char kGeneralizedTime = 0x18;
constexpr unsigned char kContext0 = 0xA0;

std::string seq(const std::string& contents)
{
    return derElement(kSequence, contents);
}

std::string certificateEntry(const std::string& certificate)
{
    return seq(seq("") + derElement(kBitString, std::string(1, '\0')) + seq("") + certificate);
}

std::string keyEntry(const std::string& encrypted)
{
    // The reader enters the string; empty, it goes on with the time.
    return seq(derElement(kPrintableString, "") + derElement(kGeneralizedTime, "20200101000000Z") +
               derElement(kEnumerated, std::string(1, '\1')) + derElement(kBitString, std::string(1, '\0')) +
               derElement(kEnumerated, std::string(1, '\2')) +
               derElement(kContext0, seq(seq("") + derElement(kOctetString, encrypted))));
}

} // namespace

std::string derElement(unsigned char tag, const std::string& contents)
{
    std::string out(1, static_cast<char>(tag));
    const std::size_t length = contents.size();
    if (length < 0x80) {
        out += static_cast<char>(length);
    } else {
        std::string bytes;
        for (std::size_t rest = length; rest > 0; rest >>= 8)
            bytes.insert(bytes.begin(), static_cast<char>(rest & 0xFF));
        out += static_cast<char>(0x80 | bytes.size());
        out += bytes;
    }
    return out + contents;
}

std::string nbCertificateFile(const std::vector<std::string>& certificates)
{
    std::string entries;
    for (const std::string& certificate : certificates)
        entries += certificateEntry(certificate);
    return seq(derElement(kPrintableString, "NB CERT") + derElement(kEnumerated, std::string(1, '\1')) + seq("") +
               seq("") + seq(entries));
}

std::string nbEncryptKey(const std::string& plain, const std::string& passPhrase)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(passPhrase.data()), passPhrase.size(), digest);
    unsigned char iv[8];
    for (int i = 0; i < 8; ++i)
        iv[i] = digest[16 + i % 4];
    std::string padded = plain;
    padded.resize((plain.size() + 7) / 8 * 8, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(padded.size(), '\0');
    int written = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_des_ede_cbc(), nullptr, digest, iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size())) != 1)
        throw std::runtime_error("DES-EDE-CBC encryption failed");
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string nbSecureUserFile(const std::vector<std::string>& encryptedKeys)
{
    std::string entries;
    for (const std::string& encrypted : encryptedKeys)
        entries += keyEntry(encrypted);
    const std::string user =
        seq(derElement(kPrintableString, "NB USER") + derElement(kInteger, std::string(1, '\1')) + seq("") + seq("") +
            seq("") + derElement(kEnumerated, std::string(1, '\0')) + derElement(kPrintableString, "user") + seq("") +
            derElement(kOctetString, "id") + seq(entries));
    return seq(user);
}

} // namespace orvane::test
