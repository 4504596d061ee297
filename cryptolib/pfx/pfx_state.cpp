// The PFX library's state, error pair, settings and small shared helpers.
#include "pfx/pfx_state.h"

#include "base64.h"
#include "engine/engine_state.h"
#include "orvane/Random.h"
#include "pfx/pfx.h"
#include "platform/Settings.h"
#include "orvane/Hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace zela::pfx {
namespace {

// Holds the one PfxState that the PFX operations share, and the helpers they use to report errors,
// decode text, name and write key files, and obtain secrets from settings. An operation calls
// reset() first and returns through fail() on error, which sets code and message together for the
// exported error getters to read afterwards. Key files rest on three helpers: keyFilePath derives
// the name from the public key, keyFilePassphrase supplies the stored secret, and replaceFile puts
// the finished bytes in place.
constexpr const char *kPassphraseSetting = "pfx-key-passphrase";
constexpr const char *kMobileSuffixSetting = "mobile-key-suffix";
constexpr std::size_t kPassphraseLength = 32;
constexpr std::size_t kMobileSuffixLength = 4;

// Each code passed to fail() needs an entry here; messageOf answers an empty text for one that has
// none.
const std::map<Code, const char *> &messages()
{
    static const std::map<Code, const char *> table = {
        {kMakeBadCn, "MakePKCS10_Error para CN"},
        {kMakeKeyNew, "MakePKCS10_Error EVP_PKEY_new()"},
        {kMakeReqNew, "MakePKCS10_Error X509_REQ_new()"},
        {kMakeGenerate, "MakePKCS10_Error RSA_generate_key()"},
        {kMakeAssign, "MakePKCS10_Error EVP_PKEY_assign_RSA()"},
        {kMakeSign, "MakePKCS10_Error X509_REQ_sign()"},
        {kMakeKeyFile, "MakePKCS10_Error write keyfile"},
        {kCreateNoCerts, "ZELA_CreateDerPfx_Error para Base64Certs"},
        {kCreateNoPassword, "ZELA_CreateDerPfx_Error para pfxPwd"},
        {kCreateNoKey, "ZELA_CreateDerPfx_Error para PKCS10CN,PKCS10Key,No run MakePKCS10"},
        {kCreateBadCert, "ZELA_CreateDerPfx_Error d2i_X509"},
        {kCreateBadPkcs7, "ZELA_CreateDerPfx_Error d2i_PKCS7"},
        {kCreateEmptyChain, "ZELA_CreateDerPfx_Error CertChain No cert"},
        {kCreateKeyMismatch, "ZELA_CreateDerPfx_Error Cert no match Key"},
        {kCreatePkcs12, "ZELA_CreateDerPfx_Error PKCS12_create"},
        {kCreateWritePfx, "ZELA_CreateDerPfx_Error write pfxPath"},
        {kLoadNoDer, "ZELA_LoadDerPfx_Error para derPfx"},
        {kLoadNoPassword, "ZELA_LoadDerPfx_Error para pfxPwd"},
        {kLoadBadDer, "ZELA_LoadDerPfx_Error d2i_PKCS12"},
        {kLoadParse, "ZELA_LoadDerPfx_Error PKCS12_parse Pwd ?"},
        {kLoadSubject, "ZELA_LoadDerPfx_Error Subject no Match!"},
        {kChangeNoPassword, "ZELA_ChangePfxPwd_Error para NewpfxPwd"},
        {kChangeNothingLoaded, "ZELA_ChangePfxPwd_Error No Key,Cert"},
        {kChangeKeyMismatch, "ZELA_ChangePfxPwd_Error Cert no match Key"},
        {kChangePkcs12, "ZELA_ChangePfxPwd_Error PKCS12_create"},
        {kP7NoData, "ZELA_PKCS7Sign_Error para signdata"},
        {kP7NothingLoaded, "ZELA_PKCS7Sign_Error No Key,Cert"},
        {kP7New, "ZELA_PKCS7Sign_Error PKCS7_new"},
        {kP7Final, "ZELA_PKCS7Sign_Error PKCS7_dataFinal"},
        {kP1NoData, "ZELA_PKCS1Sign_Error para signdata"},
        {kP1NothingLoaded, "ZELA_PKCS1Sign_Error No Key,Cert"},
        {kP1Sign, "ZELA_PKCS1Sign_Error PKCS7_dataFinal"},
        {kBadCertificate, "input base64X509 data error!!"},
        {kMobileNothingLoaded, "ZELA_ExportMobile_Error No Key,Cert"},
        {kMobileEncrypt, "ZELA_ExportMobile_Error encryptTripDES"},
    };
    return table;
}

// The password the PFX was loaded with is wiped when the process ends; the
// state itself (keys freed through OpenSSL) is left to the process end, as
// OpenSSL may have shut down before a static destructor runs.
struct PasswordWipe {
    // The state is never destroyed, so its members' destructors do not run and the password has to
    // be dropped here. clear() only empties the string; shrink_to_fit() then asks for its buffer
    // to be given back.
    ~PasswordWipe()
    {
        state().pfxPassword.clear();
        state().pfxPassword.shrink_to_fit();
    }
};
const PasswordWipe passwordWipe;

// 32 random characters of an alphabet of 64 (6 bits each).
orvane::SecretString randomPassphrase()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    orvane::SecretBytes bytes(kPassphraseLength);
    orvane::randomBytes(bytes.data(), bytes.size());
    orvane::SecretString text;
    // 256 is a multiple of 64, so the remainder favours no character: each one comes from exactly
    // four byte values. Byte 200, for example, gives index 8, the letter I. The whole phrase
    // carries 32 * 6 = 192 random bits.
    for (const unsigned char byte : bytes)
        text.push_back(kAlphabet[byte % 64]);
    return text;
}

// Absent when the setting cannot be read or has no lines.
std::optional<orvane::SecretString> firstLine(const char *setting)
{
    std::optional<std::vector<std::string>> lines = platform::readSettingLines(setting);
    if (!lines || lines->empty())
        return std::nullopt;
    orvane::SecretString value((*lines)[0]);
    // The lines arrive in ordinary strings, so every one is wiped once the first has been copied
    // into secret storage.
    for (std::string &line : *lines)
        orvane::wipe(line);
    return value;
}

// Explicit ranges keep the answer independent of the locale and well defined for negative char
// values, unlike isalpha.
bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

PfxState &state()
{
    // Allocated on first use and deliberately never deleted, so it is still valid when
    // passwordWipe's destructor runs at process end.
    static PfxState *const instance = new PfxState;
    return *instance;
}

// Clears only the error pair; results, keys and the loaded PFX survive from one operation to the
// next.
void reset()
{
    PfxState &s = state();
    s.ErrorCode_ = 0;
    s.errorMsg_.clear();
    ensureCryptoLoaded();
}

void setMessage(const char *text)
{
    state().errorMsg_ = text != nullptr ? text : "";
}

std::int64_t errorCode()
{
    return state().ErrorCode_;
}

const char *errorMessage()
{
    return state().errorMsg_.c_str();
}

const char *messageOf(Code code)
{
    const auto found = messages().find(code);
    return found != messages().end() ? found->second : "";
}

// Returning the code lets an operation report and leave in one statement, with the stored pair and
// the return value in agreement.
int fail(Code code)
{
    state().ErrorCode_ = code;
    setMessage(messageOf(code));
    return code;
}

std::string sha256(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    return orvane::hexText(digest, length, orvane::HexCase::lower);
}

// Decodes in two passes. The first has no buffer and is expected to answer BASE64_BUFFER_TOO_SMALL
// while setting room to the size needed; any other answer yields an empty result. The second
// decodes and the vector is cut to the final room, or to nothing on failure, so partial output is
// never returned.
std::vector<unsigned char> decodeBase64Text(const char *text)
{
    std::vector<unsigned char> bytes;
    if (text == nullptr)
        return bytes;
    const auto *source = reinterpret_cast<const unsigned char *>(text);
    const int sourceLength = static_cast<int>(std::strlen(text));
    int room = 0;
    if (base64_decode(nullptr, &room, source, sourceLength) != BASE64_BUFFER_TOO_SMALL)
        return bytes;
    bytes.resize(static_cast<std::size_t>(room));
    if (base64_decode(bytes.data(), &room, source, sourceLength) != 0)
        room = 0;
    bytes.resize(static_cast<std::size_t>(room));
    return bytes;
}

std::string keyFilePath(const std::string &folder, const EVP_PKEY *key)
{
    // The RSA public key in its PKCS#1 PEM form names the file.
    using EncoderPtr = orvane::OsslPtr<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>;
    EncoderPtr encoder(OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr));
    unsigned char *pem = nullptr;
    std::size_t length = 0;
    // The type-specific form is PKCS#1 only for RSA keys, hence the check of the key type.
    if (!encoder || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
        OSSL_ENCODER_to_data(encoder.get(), &pem, &length) != 1)
        return {};
    const std::string text(reinterpret_cast<const char *>(pem), length);
    OPENSSL_free(pem);
    // The folder is joined without a separator: "keys/" places the file inside keys, while "keys"
    // would become the start of the file name. Because the name depends on the public key alone,
    // the same key leads to the same file again.
    return folder + sha256(text) + ".p8";
}

bool replaceFile(const std::string &path, const unsigned char *bytes, std::size_t length)
{
    // The temporary file shares the target's directory, since rename replaces a file atomically
    // only within one file system. mkstemp overwrites the X characters in this string, which the
    // rename and unlink below rely on.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < length;) {
        // write may accept fewer bytes than asked, so the loop continues from done. An interrupted
        // call is repeated; any other error, or a count of 0, ends the loop as a failure.
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even after an earlier
    // failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

// A new phrase is returned only once it has been stored: a key file encrypted under a phrase that
// was not kept could not be opened again. When creation fails, the setting is read once more and
// its phrase used, so processes starting together end up with the same one.
std::optional<orvane::SecretString> keyFilePassphrase()
{
    if (std::optional<orvane::SecretString> value = firstLine(kPassphraseSetting))
        return value;
    orvane::SecretString made = randomPassphrase();
    std::string content(made.view());
    content += '\n';
    const bool created = platform::createPrivateSetting(kPassphraseSetting, content);
    orvane::wipe(content);
    if (created)
        return made;
    // Another process may have made it meanwhile.
    return firstLine(kPassphraseSetting);
}

std::optional<std::string> mobileKeySuffix()
{
    const std::optional<orvane::SecretString> value = firstLine(kMobileSuffixSetting);
    // The length must be exact: 20 bytes of SHA-1 plus these 4 make the 24-byte triple DES key. A
    // suffix such as "Ab1d" has the right length but is refused for its digit.
    if (!value || value->size() != kMobileSuffixLength)
        return std::nullopt;
    for (const char c : *value)
        if (!isAsciiLetter(c))
            return std::nullopt;
    return std::string(value->view());
}

} // namespace zela::pfx

// The error getters do not call reset(), so the last operation's outcome can be read repeatedly.
extern "C" int64_t PFX_getErrorCode(void)
{
    return zela::plainEntry<int64_t>([] { return zela::pfx::errorCode(); });
}

// The pointer leads into the state's message and holds only until the next operation resets or
// replaces it.
extern "C" const char *PFX_getErrorMsg(void)
{
    return zela::plainEntry<const char *>([] { return zela::pfx::errorMessage(); });
}
