/*
 * Runs a challenge and reply with a bank using triple DES. genAuthenCode joins two key components
 * into a key, makes a random session key and sends it encrypted in a request for the URL's host.
 * checkAuthenResponse then decrypts the reply with that session key and compares it with a
 * configured text. The session key and the check results stay in the object between the two calls,
 * so both must be made on the same object, in that order.
 */
#include "cBankAuthen.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include <orvane/Secret.h>
#include <platform/Notifications.h>
#include <platform/Settings.h>

#include "AgentCodes.h"
#include "cDes.h"
#include "cHex.h"

namespace {

constexpr int kKeyLength = 24;
constexpr int kCheckLength = 4;
constexpr std::size_t kTrustReplyLength = 24;
constexpr std::size_t kMaxRequest = 499;

void logMissingReplyOnce()
{
    // One flag for the whole process: the message appears once, however many objects or replies
    // meet the missing setting.
    static std::once_flag logged;
    std::call_once(logged, [] {
        platform::postDebugMsg("BasicAgent", std::string("No ") + cBankAuthen::kTrustReplySetting +
                                                 " setting: no bank reply can be accepted");
    });
}

// The first line of the trust reply setting, when it holds 24 characters.
std::optional<orvane::SecretString> trustReply()
{
    std::optional<std::vector<std::string>> lines = platform::readSettingLines(cBankAuthen::kTrustReplySetting);
    std::optional<orvane::SecretString> reply;
    if (lines && !lines->empty() && lines->front().size() == kTrustReplyLength)
        reply.emplace(lines->front());
    // Wipes every line, also when the first has the wrong length, and only after the reply has
    // been taken from it.
    if (lines)
        for (std::string& line : *lines)
            orvane::wipe(line);
    if (!reply)
        logMissingReplyOnce();
    return reply;
}

// Bad hex gives a default cBytes instead of an error; callers notice it by testing the length.
cBytes decodeHex(const std::string& text)
{
    cHex hex;
    if (!hex.decode(text))
        return cBytes();
    return hex.result();
}

// The host of the URL: after the first ":" and every ":", "/" and "\"
// that follows it, up to the next "\", "/", ":" or the end. Absent without
// a ":".
std::optional<std::string> hostOf(const std::string& url)
{
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::size_t start = url.find_first_not_of(":/\\", colon);
    if (start == std::string::npos)
        return std::string();
    const std::size_t end = url.find_first_of("\\/:", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A host that would add fields to the request, or bytes a host never holds.
bool unsafeHost(const std::string& host)
{
    // Unsigned, since a signed char above 127 would be negative and count as a control character.
    for (unsigned char c : host)
        if (c == '|' || c < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace

cBankAuthen::~cBankAuthen() = default;

int cBankAuthen::fail(int code)
{
    errorCode_w = code;
    return code;
}

// Returns true even for components that are not hex; genAuthenCode finds those by length and check
// value.
bool cBankAuthen::initABC(const std::string& a, const std::string& b, const std::string& c)
{
    componentA = decodeHex(a);
    componentB = decodeHex(b);
    componentC = decodeHex(c);
    return true;
}

// Encrypts eight zero bytes under the key and compares the start of the result with the check
// value. One DES block has eight bytes, hence the limit on checkLength.
bool cBankAuthen::checkKCV(const unsigned char* key, int keyLength, const unsigned char* check, int checkLength)
{
    if (key == nullptr || check == nullptr || keyLength != kKeyLength || checkLength < 1 || checkLength > 8)
        return false;
    cDes des;
    des.setCipherAlgorithm(cDes::kTripleDes3);
    des.setCipherKey(key, keyLength);
    const unsigned char zeros[8] = {};
    if (!des.encrypt(zeros, sizeof zeros)) {
        std::printf("Error KCV encrypt\n");
        return false;
    }
    if (std::memcmp(des.bytesAddr(), check, static_cast<std::size_t>(checkLength)) != 0) {
        std::printf("Error KCV check\n");
        return false;
    }
    return true;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string cBankAuthen::toUpper_(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

int cBankAuthen::genAuthenCode(const std::string& url, const std::string& a, const std::string& b, const std::string& c)
{
    resetError();
    // Cleared first, so that after a failure no code of an earlier call is left to be sent.
    authenCodeData.clear();
    initABC(a, b, c);

    // A component is 24 key bytes followed by its 4 check bytes, so 28 bytes or 56 hex digits at
    // least. The length is tested before either part is read.
    auto checkComponent = [this](const cBytes& component) {
        return component.bytesLength() >= kKeyLength + kCheckLength &&
               checkKCV(component.bytesAddr(), kKeyLength, component.bytesAddr() + kKeyLength, kCheckLength);
    };
    kcvA = checkComponent(componentA);
    if (!kcvA)
        return fail(codes::kAuthenFailure);
    kcvB = checkComponent(componentB);
    if (!kcvB)
        return fail(codes::kAuthenFailure);

    // The key is the XOR of both components, so neither of them alone reveals it. The third
    // component holds only the check value of the result.
    cBytes key(kKeyLength);
    for (int i = 0; i < kKeyLength; ++i)
        key.bytesAddr()[i] = componentA.bytesAddr()[i] ^ componentB.bytesAddr()[i];
    // Nothing reads the components' key bytes once K is formed.
    componentA.bytesFree();
    componentB.bytesFree();
    keyReady = true;
    kcvKey = componentC.bytesLength() >= kCheckLength &&
             checkKCV(key.bytesAddr(), kKeyLength, componentC.bytesAddr(), kCheckLength);
    if (!kcvKey)
        return fail(codes::kAuthenFailure);

    if (url.size() <= 5)
        return fail(codes::kAuthenFailure);
    // The URL is raised to upper case for this test alone; the host is sent as it was written.
    if (toUpper_(url).find("HTTP") == std::string::npos)
        return fail(codes::kNotHttp);
    const std::optional<std::string> host = hostOf(url);
    if (!host || unsafeHost(*host))
        return fail(codes::kAuthenFailure);

    unsigned char random[kKeyLength];
    if (!cDes::genRandomBytes(kKeyLength, random))
        return fail(codes::kAuthenFailure);
    sessionKey = cBytes(random, kKeyLength);
    // Done before the next possible return, so that no path leaves the key on the stack.
    orvane::wipe(random, sizeof random);
    cHex hex;
    if (!hex.encode(sessionKey.bytesAddr(), sessionKey.bytesLength()))
        return fail(codes::kAuthenFailure);
    // Holds the session key in readable hex until it is encrypted, hence the secret string.
    orvane::SecretString request;
    request += "|";
    request.append(reinterpret_cast<const char*>(hex.bytesAddr()), static_cast<std::size_t>(hex.bytesLength()));
    request += "|AUTHENREQUEST|" + *host + "|" + *host + "||";
    // With 48 hex digits of key the fixed parts take 67 bytes and the host counts twice, so a host
    // of 216 bytes just fits: 67 + 432 = 499.
    if (request.size() > kMaxRequest)
        return fail(codes::kAuthenFailure);

    cDes des;
    des.setCipherAlgorithm(cDes::kTripleDes3);
    des.setCipherKey(key.bytesAddr(), kKeyLength);
    if (!des.encrypt(reinterpret_cast<const unsigned char*>(request.data()), static_cast<int>(request.size())))
        return fail(codes::kAuthenFailure);
    cHex code;
    if (!code.encode(des.bytesAddr(), des.bytesLength()))
        return fail(codes::kAuthenFailure);
    authenCodeData.assign(reinterpret_cast<const char*>(code.bytesAddr()),
                          static_cast<std::size_t>(code.bytesLength()));
    return 0;
}

int cBankAuthen::checkAuthenResponse(const std::string& reply)
{
    resetError();
    // All three check values must have passed in genAuthenCode, and a whole session key must be
    // there to decrypt with.
    if (!kcvA || !kcvB || !kcvKey || reply.empty() || sessionKey.bytesLength() != kKeyLength)
        return fail(codes::kAuthenFailure);
    const cBytes cipher = decodeHex(reply);
    if (cipher.bytesLength() == 0)
        return fail(codes::kAuthenFailure);
    const std::optional<orvane::SecretString> expected = trustReply();
    if (!expected)
        return fail(codes::kAuthenFailure);
    cDes des;
    des.setCipherAlgorithm(cDes::kTripleDes3);
    des.setCipherKey(sessionKey.bytesAddr(), kKeyLength);
    // The length is tested before the comparison, which reads 24 bytes; anything after those is
    // ignored.
    if (!des.decrypt(cipher.bytesAddr(), cipher.bytesLength()) ||
        des.bytesLength() < static_cast<int>(kTrustReplyLength) ||
        std::memcmp(des.bytesAddr(), expected->data(), kTrustReplyLength) != 0)
        return fail(codes::kAuthenFailure);
    trusted = true;
    return 0;
}

int cBankAuthen::getAuthenState()
{
    resetError();
    // Replaces the code of an earlier failure while there is no trust, so a caller who needs that
    // code must read it first.
    if (!trusted)
        errorCode_w = codes::kNotAuthenticated;
    return errorCode_w;
}
