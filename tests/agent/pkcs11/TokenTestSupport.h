#pragma once
// What a bank page does for the token service, written independently of the
// agent: the answer to the peer-authentication challenge (with OpenSSL's
// SHA-256), form encoding, and the parts of an answer body.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane::test {

// The peer-authentication text the tests' agents are given, and the log line
// an agent writes once it serves.
inline const std::string kText = "9F8E7D6C-5B4A-3928-1706";
inline const std::string kStarted = "資料接收及處理程序已啟動";

// The 32 bytes of the SHA-256 digest.
inline std::string sha256(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

inline std::string sha256Hex(const std::string& text)
{
    std::string hex;
    char pair[3];
    for (const unsigned char byte : sha256(text)) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        hex += pair;
    }
    return hex;
}

// "<text>-<n as 8 upper-case hexadecimal digits>", hashed.
inline std::string digestFor(const std::string& text, std::uint32_t n)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(n));
    return sha256Hex(text + "-" + digits);
}

// N of a challenge "<digest>-<N>".
inline std::uint32_t challengeNumberOf(const std::string& challenge)
{
    return static_cast<std::uint32_t>(std::stoul(challenge.substr(challenge.rfind('-') + 1)));
}

// The response a page holding the text sends for the challenge.
inline std::string responseTo(const std::string& text, const std::string& challenge)
{
    return digestFor(text, challengeNumberOf(challenge) + 1);
}

// The UTF-16LE bytes of an ASCII text, as the worker signs a page's text.
inline std::string utf16le(const std::string& ascii)
{
    std::string bytes;
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The result of a "||0||<result>||" body.
inline std::string resultOf(const std::string& body)
{
    const std::string head = "||0||";
    if (body.size() < head.size() + 2 || body.compare(0, head.size(), head) != 0)
        return "<not a success frame: " + body + ">";
    return body.substr(head.size(), body.size() - head.size() - 2);
}

// A form value percent-encoded (everything but unreserved characters).
inline std::string formValue(const std::string& value)
{
    std::string encoded;
    char escape[4];
    for (const unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

// The form of one method call in the session of the token, with Param1,
// Param2, ...
inline std::string methodForm(const std::string& token, const std::string& method,
                              const std::vector<std::string>& params = {})
{
    std::string form = "ExecMethod=" + formValue(method) + "&DLLToken=" + token;
    for (std::size_t i = 0; i < params.size(); ++i)
        form += "&Param" + std::to_string(i + 1) + "=" + formValue(params[i]);
    return form;
}

} // namespace orvane::test
