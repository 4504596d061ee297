// The module list, the card status, the card type from the module's path
// and the token's information, against SoftHSM2 under the vendors' file
// names and the forwarding module.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "support/shim_control.h"
#include "support/softhsm.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

// A 32-character PKCS#11 text field as a module stores it.
std::string field32(const std::string &text)
{
    return text + std::string(32 - text.size(), ' ');
}

std::string readerOf(const Token &token)
{
    std::ostringstream name;
    name << "SoftHSM slot ID 0x" << std::hex << token.slotId;
    return name.str();
}

TEST_F(ZelaTokenTest, ModuleListIsTriedInOrder)
{
    const Token card = hsm.initToken("Card");
    ShimControl shim(SoftHsm::kModulePath);
    shim.tokenAbsent("*");
    const std::string missing = hsm.dir().file("libmissing.so");
    const std::string list = missing + "," + ShimControl::module() + ",," + hsm.vendorModule(kGTTknModule);

    EXPECT_EQ(8001, ZELA_SetTokenType(2, list.c_str()));
    EXPECT_EQ("No " + missing + " Pkcs11 driver!", ZELA_GetErrorMsg());
    // The missing module and the one without a token are passed over.
    EXPECT_EQ(0, ZELA_GetCardStatus());
    EXPECT_EQ(6, ZELA_GetCardType());
    EXPECT_STREQ("Card", TokenGetLabel());
    EXPECT_STREQ("SoftHSM v2", TokenGetModel());
    EXPECT_EQ(card.serial, TokenGetSerial());
    // The status query leaves the API pair of the call before it.
    EXPECT_EQ(8001, ZELA_GetErrorCode());
    EXPECT_EQ("No " + missing + " Pkcs11 driver!", ZELA_GetErrorMsg());
}

TEST_F(ZelaTokenTest, NoTokenInAnyModule)
{
    hsm.initToken("Card");
    ShimControl shim(SoftHsm::kModulePath);
    shim.tokenAbsent("*");
    for (const std::string &list : {ShimControl::module(), std::string()}) {
        PresetError(0, "");
        EXPECT_EQ(1, selectWith(list));
        EXPECT_STREQ("No Token!", ZELA_GetErrorMsg());
        EXPECT_EQ(0, ZELA_GetErrorCode());
        EXPECT_STREQ("", TokenGetLabel());
    }
}

TEST_F(ZelaTokenTest, CardTypeFollowsTheModulesPath)
{
    hsm.initToken("Card");
    const struct {
        std::string module;
        int cardType;
    } cases[] = {
        {hsm.vendorModule(kHiCOSModule), 1},
        {hsm.vendorModule(kZELAModule), 2},
        {hsm.vendorModule("libAcmePKCS11.so"), 2},
        {SoftHsm::kModulePath, 3},
        {ShimControl::module(), 3},
        {hsm.vendorModule("libetoken.so"), 3}, // the words are matched as written
        {hsm.vendorModule(kETokenModule), 4},
        {hsm.vendorModule(kGTTknModule), 6},
        {hsm.vendorModule("libHiCOSPKCS11eToken.so"), 1}, // the first word tested wins
    };
    ShimControl shim(SoftHsm::kModulePath);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        ASSERT_FALSE(namesCardType(hsm.dir().path()));
        ASSERT_EQ(0, selectWith(c.module));
        EXPECT_EQ(c.cardType, ZELA_GetCardType());
        EXPECT_STREQ("Card", TokenGetLabel());
        ZELA_Logout();
    }
}

TEST_F(ZelaTokenTest, CardNumbersFromTheTokenInformation)
{
    const Token card = hsm.initToken("Card");
    ASSERT_EQ(16U, card.serial.size());
    const struct {
        std::string module;
        std::string number;
        int code; // the engine's code after the call, whatever it is
    } cases[] = {
        {hsm.vendorModule(kGTTknModule), card.serial.substr(8), 0},
        {SoftHsm::kModulePath, card.serial, 0},
        // No card number on these cards, and no engine call for it.
        {hsm.vendorModule(kZELAModule), "", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        ASSERT_EQ(0, selectWith(c.module));
        PresetError(7, "stale");
        EXPECT_EQ(c.number, takeText(ZELA_GetGPKICardNo()));
        EXPECT_EQ(c.code, ZELA_GetErrorCode());
        EXPECT_EQ(card.serial.substr(ZELA_GetCardType() == 6 ? 8 : 0), takeText(GetCardSerial()));
        EXPECT_EQ(0, getErrorCode());

        EXPECT_EQ(0, ZELA_GetZELAPKICardInfo());
        EXPECT_EQ(field32("SoftHSM project"), ZELA_GetZELACardSN());
        EXPECT_EQ(field32("Card"), ZELA_GetZELACardType());
        ZELA_Logout();
    }
}

TEST_F(ZelaTokenTest, BasicDataAndRandomNumbers)
{
    const Token card = hsm.initToken("Card");
    hsm.initToken("Plain");
    hsm.writeData(card, "BasicData", "name=Orvane;id=A123456789");
    ASSERT_EQ(0, selectWith(SoftHsm::kModulePath));
    ASSERT_EQ(0, interselect_slot("Card"));
    EXPECT_EQ("name=Orvane;id=A123456789", takeText(GetBasicData()));
    EXPECT_EQ(0, getErrorCode());

    char *first = nullptr;
    char *second = nullptr;
    int length = 0;
    ASSERT_EQ(0, GenRandomNumber(&first, &length));
    ASSERT_EQ(0, GenRandomNumber(&second, &length));
    EXPECT_EQ(8, length);
    const std::string a = takeText(first);
    const std::string b = takeText(second);
    EXPECT_EQ(16U, a.size());
    for (const char c : a)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << a;
    EXPECT_NE(a, b);

    // A token without the object gives the empty text and no error.
    ASSERT_EQ(0, interselect_slot("Plain"));
    EXPECT_EQ("", takeText(GetBasicData()));
    EXPECT_EQ(0, getErrorCode());
}

TEST_F(ZelaTokenTest, TokenByReaderName)
{
    hsm.initToken("Card");
    const Token other = hsm.initToken("Other");
    ZELA_SetTokenType(2, SoftHsm::kModulePath);
    EXPECT_EQ(0, ZELA_GetCardStatus4ReaderName(readerOf(other).c_str()));
    EXPECT_STREQ("Other", TokenGetLabel());
    EXPECT_EQ(3, ZELA_GetCardType());

    PresetError(0, "");
    EXPECT_EQ(0x9000, ZELA_GetCardStatus4ReaderName("No such reader"));
    EXPECT_STREQ("No Token!", ZELA_GetErrorMsg());
    EXPECT_STREQ("error:80032407:PKCS11 library:func(50):no token available", getErrMsg());
    EXPECT_EQ(0x9000, ZELA_GetCardStatus4ReaderName(nullptr));
}

TEST_F(ZelaTokenTest, SlotListingOfTheLoadedModule)
{
    hsm.initToken("Card");
    hsm.initToken("Other");
    ASSERT_EQ(0, interinitialize(SoftHsm::kModulePath));
    char labels[4096] = {};
    ASSERT_EQ(0, interenumerate_slots(labels));
    // SoftHSM lists its free slot too, with an uninitialised token and no
    // label; the order of the others is its own.
    const std::string listed = labels;
    EXPECT_TRUE(listed == "Card,Other,," || listed == "Other,Card,,") << listed;
    EXPECT_EQ(0x9005, interselect_slot("Nobody"));
    EXPECT_EQ(0, interselect_slot("Other"));
    EXPECT_STREQ("Other", TokenGetLabel());
    interfinalize();
    EXPECT_STREQ("", TokenGetLabel());
    EXPECT_EQ(0x9004, interenumerate_slots(labels));

    // A module whose path names PKCS11 is finalised by the second form too:
    // loading it again finds it uninitialised.
    const std::string zela = hsm.vendorModule(kZELAModule);
    ASSERT_EQ(0, interinitialize(zela.c_str()));
    interfinalize2(zela.c_str());
    EXPECT_EQ(0, interinitialize(zela.c_str()));
}

} // namespace
} // namespace orvane::test
