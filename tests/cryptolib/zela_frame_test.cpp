// The error pairs, the frame of the exported functions, the small helpers
// and every operation's refusal when no module is loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/softhsm.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

using ZelaFrameTest = ZelaTest;

TEST_F(ZelaFrameTest, PresetErrorReachesOnlyTheEnginePair)
{
    // A failed module check fills the API pair first, so any spill from PresetError would
    // overwrite a known code and message.
    ASSERT_EQ(8001, ZELA_SetTokenType(2, "/nonexistent/libx.so"));
    PresetError(7, "x");
    EXPECT_EQ(7, getErrorCode());
    EXPECT_STREQ("x", getErrMsg());
    EXPECT_EQ(8001, ZELA_GetErrorCode());
    EXPECT_STREQ("No /nonexistent/libx.so Pkcs11 driver!", ZELA_GetErrorMsg());

    // A null message is replaced by a fixed text instead of leaving the old one standing.
    PresetError(5, nullptr);
    EXPECT_STREQ("No Msg", getErrMsg());
    // The next engine operation clears the pair first.
    EXPECT_EQ(0x9022, interlogout());
    EXPECT_STREQ("no slot!!", getErrMsg());
    resetError();
    EXPECT_EQ(0, getErrorCode());
    EXPECT_STREQ("", getErrMsg());
}

TEST_F(ZelaFrameTest, MessagesAreCutToTheirBuffers)
{
    // 5000 characters overrun a 4096-byte buffer; 4095 remain beside the terminator.
    const std::string longText(5000, 'm');
    setErrMsg(longText.c_str());
    EXPECT_EQ(4095U, std::string(getErrMsg()).size());

    // A PIN change with token type 1 copies the engine message as it stands.
    ZELA_SetTokenType(1, "");
    // The preset message survives into ZELA_ChangePIN and turns up in the API pair although the
    // call returns 0, so with this token type a message does not mean failure. The API buffer is
    // smaller: 1023 characters remain.
    PresetError(1, longText.c_str());
    EXPECT_EQ(0, ZELA_ChangePIN("a", "b"));
    EXPECT_EQ(std::string(1023, 'm'), ZELA_GetErrorMsg());

    // The whole message would take 3 + 2001 + 15 = 2019 characters, so the cut removes the end of
    // the path and the words after it, while the start stays readable.
    const std::string longPath = "/" + std::string(2000, 'p');
    EXPECT_EQ(8001, ZELA_SetTokenType(2, longPath.c_str()));
    EXPECT_EQ(1023U, std::string(ZELA_GetErrorMsg()).size());
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(0U, std::string(ZELA_GetErrorMsg()).rfind("No /ppp", 0));
}

TEST_F(ZelaFrameTest, ModuleListIsCheckedPathByPath)
{
    const std::string softhsm = SoftHsm::kModulePath;
    EXPECT_EQ(0, ZELA_SetTokenType(2, ""));
    // Empty entries, between two commas or after the last one, are skipped and do not count as
    // missing modules.
    EXPECT_EQ(0, ZELA_SetTokenType(2, (softhsm + ",," + softhsm + ",").c_str()));
    // A file that is no shared library fails like a missing one.
    EXPECT_EQ(8001, ZELA_SetTokenType(2, (softhsm + ",/etc/hostname," + softhsm).c_str()));
    // The message names the entry that failed, here the middle one, and not the whole list.
    EXPECT_STREQ("No /etc/hostname Pkcs11 driver!", ZELA_GetErrorMsg());
    // A later successful check leaves the message alone.
    EXPECT_EQ(0, ZELA_SetTokenType(2, softhsm.c_str()));
    EXPECT_STREQ("No /etc/hostname Pkcs11 driver!", ZELA_GetErrorMsg());
    // CheckFile answers 1 for a usable module and 0 otherwise, the reverse of the operations here
    // that return 0 for success.
    EXPECT_EQ(1, CheckFile(softhsm.c_str()));
    EXPECT_EQ(0, CheckFile(nullptr));
}

TEST_F(ZelaFrameTest, HexHelpers)
{
    const unsigned char bytes[] = {0x0A, 0xFF};
    // Each byte gives two upper-case digits with the leading zero kept, so 0x0A becomes "0A".
    EXPECT_EQ("0AFF", takeText(ByteToStr(2, bytes)));
    EXPECT_EQ("", takeText(ByteToStr(0, bytes)));
    unsigned char back[2] = {};
    // The result is the number of bytes written, not a status code.
    EXPECT_EQ(2, ACSII2BYTE("0AFF", back, 2));
    EXPECT_EQ(0x0A, back[0]);
    EXPECT_EQ(0xFF, back[1]);
    // The leading colons are needed because inside this namespace the plain name test finds the
    // namespace orvane::test instead of the exported function.
    EXPECT_EQ(42, ::test(42));
}

TEST_F(ZelaFrameTest, SecondBase64Codec)
{
    const std::string abc = "abc";
    const auto *abcBytes = reinterpret_cast<const unsigned char *>(abc.data());
    EXPECT_EQ("YWJj", takeText(b64_encode(abcBytes, 3)));
    EXPECT_EQ("YWI=", takeText(b64_encode(abcBytes, 2)));
    // Zero bytes give a null pointer, not an empty text, the same answer as for a null input.
    EXPECT_EQ(nullptr, b64_encode(abcBytes, 0));
    EXPECT_EQ(nullptr, b64_encode(nullptr, 3));
    // Four bytes fill two groups of three, the second only partly, and each group becomes 4
    // characters: 8, with no terminator counted.
    EXPECT_EQ(8U, b64_encoded_size(4));
    // One group of 4 characters stands for 3 bytes, less one for each of the two padding
    // characters.
    EXPECT_EQ(1U, b64_decoded_size("YQ=="));

    std::vector<unsigned char> bytes(256);
    // Counting down from 255 to 0 puts every byte value into the longest round trip.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(255 - i);
    // Lengths 1, 2 and 3 cover two, one and no padding characters.
    for (size_t length : {1U, 2U, 3U, 100U, 256U}) {
        const std::string text = takeText(b64_encode(bytes.data(), length));
        std::vector<unsigned char> back(b64_decoded_size(text.c_str()));
        // The buffer is sized from the text alone, so the reckoned size must be exact before
        // b64_decode writes into it.
        ASSERT_EQ(length, back.size());
        ASSERT_EQ(1, b64_decode(text.c_str(), back.data(), back.size()));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin())) << length;
    }

    unsigned char out[8] = {};
    // The room is large enough in most cases, so the text itself must cause the refusal.
    // "YQ==YQ==" is reckoned as 6 - 2 = 4 bytes and would fit in 8, yet the padding in its first
    // group rules it out.
    const struct {
        const char *text;
        size_t room;
    } refused[] = {
        {"YWJ", 8},  // not a multiple of 4
        {"YWJj", 2}, // room below the decoded size
        {"YW J", 8}, // not an alphabet character
        // "=" anywhere but the padding at the end would write past the room
        // reckoned from the trailing padding.
        {"A===", 0},
        {"YW=j", 8},
        {"YQ==YQ==", 8},
    };
    for (const auto &c : refused)
        EXPECT_EQ(0, b64_decode(c.text, out, c.room)) << c.text;
    EXPECT_EQ(0, b64_decode(nullptr, out, 8));
    // The padding character counts as valid here, so this check alone cannot find one in the wrong
    // place; b64_decode has to look at positions too. The '-' of the URL-safe alphabet is not
    // accepted.
    EXPECT_EQ(1, b64_isvalidchar('='));
    EXPECT_EQ(0, b64_isvalidchar('-'));
}

// Every operation that needs a module, a slot or an argument, called with
// neither: the engine's code and message, and where the operation follows
// the frame, the API pair too.
TEST_F(ZelaFrameTest, RefusalsWithoutModule)
{
    char labels[4096] = {};
    // Both start empty so that the checks after the loop can tell what the failed random call
    // wrote.
    char *random = nullptr;
    int randomLength = 0;
    char sn[256];
    char type[256];
    const struct {
        const char *name;
        std::function<int()> call;
        int code;
        const char *message;
    } cases[] = {
        {"login", [] { return ZELA_Login("1234", ""); }, 0x9022, "no slot!!"},
        {"login without PIN", [] { return ZELA_Login(nullptr, ""); }, 0x9024, "no para login pwd!!"},
        {"logout", [] { return ZELA_Logout(); }, 0x9022, "no slot!!"},
        {"PIN change", [] { return ZELA_ChangePIN("1234", "5678"); }, 0x9022, "no slot!!"},
        {"PIN change without PIN", [] { return ZELA_ChangePIN(nullptr, "5678"); }, 0x9024, "no para!!"},
        {"change_pin old", [] { return change_pin(nullptr, "b"); }, 0x9034, "no oldpin!!"},
        {"change_pin new", [] { return change_pin("a", nullptr); }, 0x9034, "no newpin!!"},
        {"change_pin module", [] { return change_pin("a", "b"); }, 0x9034, "no load CTX!!"},
        {"enumerate", [&] { return interenumerate_slots(labels); }, 0x9004, "no load CTX!!"},
        {"enumerate into nothing", [] { return interenumerate_slots(nullptr); }, 0x9004, "para p error!!"},
        {"select", [] { return interselect_slot("Card"); }, 0x9005, "no load slots!!"},
        {"select without label", [] { return interselect_slot(nullptr); }, 0x9005, "no para slot data!!"},
        {"driver", [] { return interinitialize(nullptr); }, 0x9002, "no pkcs11 driver!!"},
        {"module file", [] { return interinitialize("/etc/hostname"); }, 0x9002, "create PKCS11_CTX_load Error!!"},
        {"card info", [] { return ZELA_GetZELAPKICardInfo(); }, 0x9032, "GetZELAPKICardNo no slot Error!!"},
        {"card info buffers", [&] { return GetZELAPKICardNo(nullptr, type); }, 0x9024, "input para error!!"},
        {"card info direct", [&] { return GetZELAPKICardNo(sn, type); }, 0x9032, "GetZELAPKICardNo no slot Error!!"},
        {"random", [&] { return GenRandomNumber(&random, &randomLength); }, 0x8024,
         "error:8003340C:PKCS11 library:func(51):No init library"},
        {"token init card type", [] { return interReInitToken(2, "L", "12345678"); }, 0x9050,
         "error:8000E404:PKCS11 library:PKCS11_init_pin:Not supported"},
        {"token init label", [] { return interReInitToken(4, nullptr, "12345678"); }, 0x9024,
         "error:8000D007:PKCS11 library:PKCS11_init_token:Invalid arguments"},
        {"token init module", [] { return interReInitToken(6, "L", "12345678"); }, 0x9050,
         "error:8000D005:PKCS11 library:PKCS11_init_token:General Error"},
        {"user PIN card type", [] { return interSetUserPin(3, nullptr, "1111"); }, 0x8027,
         "error:8000E404:PKCS11 library:PKCS11_init_pin:Not supported"},
        {"user PIN", [] { return interSetUserPin(5, nullptr, nullptr); }, 0x9024,
         "error:8000E007:PKCS11 library:PKCS11_init_pin:Invalid arguments"},
        {"user PIN module", [] { return interSetUserPin(5, nullptr, "1111"); }, 0x9050,
         "error:8000E005:PKCS11 library:PKCS11_init_pin:General Error"},
        {"Init_PIN null", [] { return Init_PIN(nullptr); }, 0x8026, ""},
        // Texts that do not hold the 16 digits, or overrun the PIN area.
        {"Init_PIN short", [] { return Init_PIN("0011"); }, 0x8026, ""},
        {"Init_PIN long", [] { return Init_PIN(std::string(600, 'A').c_str()); }, 0x8026, ""},
        {"Init_PIN module", [] { return Init_PIN("00112233445566AA"); }, 0x8024,
         "error:8003340C:PKCS11 library:func(51):No init library"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A stale pair is planted before each call, so an operation that left the pair untouched
        // would fail. The Init_PIN cases that expect an empty message show that the old text is
        // cleared even when no new one is set.
        PresetError(99, "stale");
        EXPECT_EQ(c.code, c.call());
        EXPECT_EQ(c.code, getErrorCode());
        EXPECT_STREQ(c.message, getErrMsg());
    }
    // The failed call still set the length to 8 while the pointer stayed null, so a caller must go
    // by the return code and not by the length.
    EXPECT_EQ(8, randomLength);
    EXPECT_EQ(nullptr, random);

    // The frame copies the engine pair.
    EXPECT_EQ(0x9022, ZELA_Login("1234", ""));
    EXPECT_EQ(0x9022, ZELA_GetErrorCode());
    EXPECT_STREQ("no slot!!", ZELA_GetErrorMsg());
    // Getters that return a result, not a code.
    EXPECT_EQ(0, GetCardType());
    // The returned 0 carries no error code, so the reason has to be read from the engine pair.
    EXPECT_EQ(0x9022, getErrorCode());
    EXPECT_EQ("", takeText(GetBasicData()));
    EXPECT_EQ(0x8001, getErrorCode());
    EXPECT_STREQ("error:8003340A:PKCS11 library:func(51):no token available", getErrMsg());
    EXPECT_EQ("", takeText(GetCardSerial()));
    EXPECT_STREQ("GetPKICardNo no slot!!", getErrMsg());
    EXPECT_EQ("", takeText(ZELA_GetGPKICardNo()));
    // This getter also fills the API pair, with the same message GetCardSerial left in the engine
    // pair above.
    EXPECT_EQ(0x9033, ZELA_GetErrorCode());
    EXPECT_STREQ("GetPKICardNo no slot!!", ZELA_GetErrorMsg());
    // These three answer an empty text when no token is there, never null, so the result can be
    // compared directly.
    EXPECT_STREQ("", TokenGetLabel());
    EXPECT_STREQ("", TokenGetModel());
    EXPECT_STREQ("", TokenGetSerial());
    EXPECT_EQ(0x9033, ReInitToken());
}

} // namespace
} // namespace orvane::test
