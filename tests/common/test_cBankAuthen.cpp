// cBankAuthen with the bank played by the openssl command line: it decrypts
// the authentication code under K and encrypts its reply under R.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <support/scoped_env.h>
#include <support/temp_dir.h>

#include "OpensslCipher.h"
#include "cBankAuthen.h"

namespace {

using orvane::test::Bytes;
using orvane::test::fromHex;
using orvane::test::opensslEnc;
using orvane::test::toHex;

// The reply is 24 characters long, so the test that cuts it to 23 loses just the final digit.
const std::string kTrustReply = "BANK-TRUSTS-THIS-HOST-01";

// The check value of a key is the first four bytes of one zero block encrypted under it. Padding
// is off, so openssl returns that single block and nothing after it.
Bytes checkValue(const Bytes& key)
{
    const Bytes block = opensslEnc("des-ede3-cbc", key, Bytes(8, 0), false, true);
    return Bytes(block.begin(), block.begin() + 4);
}

class BankAuthen : public ::testing::Test {
protected:
    // xdg is built from config.path(), so config has to be declared before it. Members are
    // destroyed in reverse order, which ends the environment override before the folder object
    // goes.
    BankAuthen() : config("bank-authen"), xdg("XDG_CONFIG_HOME", config.path())
    {
        // The products outgrow a byte, so the casts keep the low eight bits: for i = 23, 0x11 * 23
        // + 3 is 0x18A and a[23] becomes 0x8A.
        for (std::size_t i = 0; i < 24; ++i) {
            a.push_back(static_cast<unsigned char>(0x11 * i + 3));
            k.push_back(static_cast<unsigned char>(0x35 * i + 0x81));
        }
        // b is chosen so that a XOR b gives k. For i = 1 that is 0x14 ^ 0xB6 = 0xA2.
        for (std::size_t i = 0; i < 24; ++i)
            b.push_back(a[i] ^ k[i]);
        // Each component is 48 hex digits of key followed by 8 digits of its own check value, 56
        // in all. hexC holds only the check value of k, so k itself is never handed to authen.
        hexA = toHex(a) + toHex(checkValue(a));
        hexB = toHex(b) + toHex(checkValue(b));
        hexC = toHex(checkValue(k));
    }

    // The setting goes below the folder that XDG_CONFIG_HOME names during the test. The line
    // starting with # comes first, so a passing reply also shows that this line is not taken for
    // the expected text.
    void writeTrustReply(const std::string& reply)
    {
        std::filesystem::create_directories(config.file("orvane-agent"));
        std::ofstream(config.file("orvane-agent/bank-trust-reply")) << "# agreed with the bank\n" << reply << "\n";
    }

    // The request the bank reads from the code.
    std::string bankReads(const std::string& code)
    {
        const Bytes plain = opensslEnc("des-ede3-cbc", k, fromHex(code), true);
        return std::string(plain.begin(), plain.end());
    }

    // The bank's reply: the text encrypted under the request's session key.
    std::string bankReplies(const std::string& request, const std::string& text)
    {
        // Position 0 of the request is a '|', and the next 48 hex digits are the 24-byte session
        // key. The request must therefore be the decrypted text, not the code itself.
        const Bytes sessionKey = fromHex(request.substr(1, 48));
        return toHex(opensslEnc("des-ede3-cbc", sessionKey, Bytes(text.begin(), text.end())));
    }

    orvane::test::TempDir config;
    orvane::test::ScopedEnv xdg;
    Bytes a, b, k;
    std::string hexA, hexB, hexC;
    cBankAuthen authen;
};

// True when every character is 0-9 or A-F.
bool isUpperHex(const std::string& text)
{
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST_F(BankAuthen, TheCodeCarriesTheHostAndAFreshSessionKey)
{
    ASSERT_EQ(authen.genAuthenCode("https://Host.Example:8443/login/page?x=1", hexA, hexB, hexC), 0);
    const std::string code = authen.getAuthenCodeData();
    // Two hex digits stand for a byte and a cipher block has 8 bytes, hence a length that is a
    // multiple of 16.
    EXPECT_TRUE(!code.empty() && code.size() % 16 == 0 && isUpperHex(code)) << code;
    const std::string request = bankReads(code);
    // The request is 1 + 48 + 42 = 91 characters here. This check is fatal because substr(49)
    // below throws on a string shorter than 49 characters.
    ASSERT_EQ(request.size(), 1 + 48 + std::string("|AUTHENREQUEST|Host.Example|Host.Example||").size()) << request;
    EXPECT_EQ(request.front(), '|') << request;
    EXPECT_TRUE(isUpperHex(request.substr(1, 48))) << request;
    EXPECT_EQ(request.substr(49), "|AUTHENREQUEST|Host.Example|Host.Example||") << request;

    // The arguments are the same as before, so a different code and key can only come from a new
    // session key.
    ASSERT_EQ(authen.genAuthenCode("https://Host.Example:8443/login/page?x=1", hexA, hexB, hexC), 0);
    EXPECT_NE(authen.getAuthenCodeData(), code);
    EXPECT_NE(bankReads(authen.getAuthenCodeData()).substr(1, 48), request.substr(1, 48));
}

TEST_F(BankAuthen, UrlsAndKeyMaterial)
{
    struct Case {
        std::string url;
        int expected;
        std::string host;
    };
    // The cases separate an http or https URL that cannot be used (3002) from another scheme
    // (3003). The scheme is matched without regard to case, an empty host is accepted, and a host
    // holding '|' is refused, the character that divides the request's fields.
    const std::vector<Case> cases = {
        {"https://", 0, ""},
        {"HtTp://lower.example/x", 0, "lower.example"},
        {"ftp://files.example", 3003, ""},
        {"httpwithoutcolon", 3002, ""},
        {"http:", 3002, ""},
        {"https://a|b.example/", 3002, ""},
        {"https://a\nb.example/", 3002, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(authen.genAuthenCode(c.url, hexA, hexB, hexC), c.expected) << c.url;
        EXPECT_EQ(authen.getErrorCode_w(), c.expected);
        if (c.expected == 0)
            EXPECT_EQ(bankReads(authen.getAuthenCodeData()).substr(49),
                      "|AUTHENREQUEST|" + c.host + "|" + c.host + "||");
        else
            EXPECT_EQ(authen.getAuthenCodeData(), "");
    }

    // Key material is checked before the URL is looked at.
    std::string badA = hexA;
    // Swapping the last digit between '0' and '1' always yields a different but still valid hex
    // digit, so only the check value is wrong.
    badA.back() = badA.back() == '0' ? '1' : '0';
    // This URL alone gives 3003, so getting 3002 shows that the key material was rejected first.
    // The last call, with good material, confirms the 3003.
    EXPECT_EQ(authen.genAuthenCode("ftp://files.example", badA, hexB, hexC), 3002);
    EXPECT_EQ(authen.genAuthenCode("ftp://files.example", hexA, hexB.substr(0, 54), hexC), 3002);
    EXPECT_EQ(authen.genAuthenCode("ftp://files.example", hexA, hexB, toHex(checkValue(a))), 3002);
    EXPECT_EQ(authen.genAuthenCode("ftp://files.example", hexA, hexB, "zz"), 3002);
    EXPECT_EQ(authen.genAuthenCode("ftp://files.example", hexA, hexB, hexC), 3003);

    const Bytes check = checkValue(k);
    EXPECT_TRUE(authen.checkKCV(k.data(), 24, check.data(), 4));
    EXPECT_FALSE(authen.checkKCV(k.data(), 24, check.data(), 0));
    // The check value belongs to all 24 bytes of k, so it does not match when only the first 16
    // are given as the key.
    EXPECT_FALSE(authen.checkKCV(k.data(), 16, check.data(), 4));
}

TEST_F(BankAuthen, OnlyTheReplyToTheLatestRequestIsTrusted)
{
    writeTrustReply(kTrustReply);
    EXPECT_EQ(authen.getAuthenState(), 3001);
    EXPECT_EQ(authen.checkAuthenResponse("00"), 3002) << "no request yet";

    ASSERT_EQ(authen.genAuthenCode("https://bank.example/", hexA, hexB, hexC), 0);
    // The first request is read out before the second genAuthenCode call, because
    // getAuthenCodeData returns the code of the most recent call.
    const std::string older = bankReads(authen.getAuthenCodeData());
    ASSERT_EQ(authen.genAuthenCode("https://bank.example/", hexA, hexB, hexC), 0);
    const std::string latest = bankReads(authen.getAuthenCodeData());

    // This text is right but encrypted under the first request's key, which the second request has
    // replaced.
    EXPECT_EQ(authen.checkAuthenResponse(bankReplies(older, kTrustReply)), 3002);
    EXPECT_EQ(authen.checkAuthenResponse(bankReplies(latest, "BANK-TRUSTS-THIS-HOST-02")), 3002);
    EXPECT_EQ(authen.checkAuthenResponse(bankReplies(latest, kTrustReply.substr(0, 23))), 3002);
    EXPECT_EQ(authen.checkAuthenResponse("not hex"), 3002);
    EXPECT_EQ(authen.getAuthenState(), 3001);

    // Text after a '|' that follows the expected reply does not prevent a match.
    EXPECT_EQ(authen.checkAuthenResponse(bankReplies(latest, kTrustReply + "|more")), 0);
    EXPECT_EQ(authen.getAuthenState(), 0);
    // A failed check reports 3002 for that call but does not take back the state reached earlier.
    EXPECT_EQ(authen.checkAuthenResponse(""), 3002);
    EXPECT_EQ(authen.getAuthenState(), 0) << "trust stays once given";
}

// The fixture creates the configuration folder but not the setting, and this test leaves it so.
// The reply is otherwise the one accepted above, so the missing setting is what makes it fail.
TEST_F(BankAuthen, WithoutTheTrustReplySettingNoReplyPasses)
{
    ASSERT_EQ(authen.genAuthenCode("https://bank.example/", hexA, hexB, hexC), 0);
    const std::string request = bankReads(authen.getAuthenCodeData());
    EXPECT_EQ(authen.checkAuthenResponse(bankReplies(request, kTrustReply)), 3002);
    EXPECT_EQ(authen.getAuthenState(), 3001);
}

} // namespace
