// The token back-end in the test process with the real token library and a
// SoftHSM2 card, its windows on the scripted toolkit: the card PIN window,
// the PIN window with code and number buttons, and the certificate choice.
#include <gtest/gtest.h>

#include <optional>

#include <ui/ScriptedToolkit.h>

#include "CertificateChoice.h"
#include "InProcessBackEnd.h"
#include "LibObjectPKCS11.h"
#include "TokenCertificates.h"
#include "TokenTestSupport.h"
#include "support/scoped_env.h"

namespace {

using orvane::test::kCardPin;

const std::string kText = "3C2B1A09-F8E7-D6C5-B4A3";
constexpr int kWrongPin = 36897;

class TokenLoginWindowsTest : public orvane::test::InProcessBackEndTest {
protected:
    TokenLoginWindowsTest() : InProcessBackEndTest("tokenlogin", kText) {}

    void SetUp() override
    {
        writeSettings();
        card = orvane::test::prepareCard(hsm, pki, settings);
        ASSERT_NO_FATAL_FAILURE(loadBackEnd(library));
        ASSERT_NO_FATAL_FAILURE(openCard());
    }

    // Signing needs the private key, which the token shows after a login.
    bool loggedIn()
    {
        const unsigned char data[] = "data";
        return pkcs11->SelectCert(1) == 0 && pkcs11->SignPKCS7(data, 4) == 0;
    }

    // The card PIN window answers with the PIN typed and OK, or Cancel.
    void whenCardPinWindow(const std::string& pin, bool confirm)
    {
        toolkit.whenModal([pin, confirm](ui::ScriptedWindow& hands) {
            hands.type("mima_input", pin);
            hands.click(confirm ? "confirm" : "cancelButton");
        });
    }

    const char* library = ZELA_LIBRARY;
    orvane::test::TestPki pki;
    orvane::test::CardCertificates card;
    ui::ScriptedToolkit toolkit;
};

// ---- Card PIN window ------------------------------------------------------------------

TEST_F(TokenLoginWindowsTest, AnEmptyPinIsAskedForInTheCardPinWindow)
{
    whenCardPinWindow(kCardPin, false);
    EXPECT_EQ(pkcs11->Login("", "ignored"), 5070);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "User canceled!");
    EXPECT_FALSE(loggedIn());

    whenCardPinWindow("000000", true);
    EXPECT_EQ(pkcs11->Login("", ""), kWrongPin);
    EXPECT_FALSE(loggedIn());

    // The second parameter is not passed on after the window.
    whenCardPinWindow(kCardPin, true);
    EXPECT_EQ(pkcs11->Login(nullptr, "/no/such/file.pfx"), 0);
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
    EXPECT_TRUE(loggedIn());
}

// ---- PIN window with code and number buttons ----------------------------------------

std::string targetBox(ui::ScriptedWindow& hands)
{
    for (int i = 0; i < 10; ++i) {
        const std::string box = "box" + std::to_string(i);
        if (hands.text(box) == hands.text("targetDigit"))
            return box;
    }
    throw std::logic_error("no number button shows the target digit");
}

std::string wrongBox(ui::ScriptedWindow& hands)
{
    return targetBox(hands) == "box0" ? "box1" : "box0";
}

// The PIN and the code read back from the window typed in.
void unlock(ui::ScriptedWindow& hands, const std::string& pin)
{
    hands.type("PinEnter", pin);
    hands.type("AuthCodeEnter", hands.text("Captcha_label"));
}

TEST_F(TokenLoginWindowsTest, LoginUiLogsInWithThePinOnceCodeAndTargetButtonAreRight)
{
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        unlock(hands, "000000");
        hands.click(targetBox(hands));
    });
    EXPECT_EQ(pkcs11->LoginUI(), kWrongPin);
    EXPECT_NE(pkcs11->GetErrorMsg(), "");

    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        unlock(hands, kCardPin);
        hands.click(targetBox(hands));
    });
    EXPECT_EQ(pkcs11->LoginUI(), 0);
    EXPECT_TRUE(loggedIn());
}

TEST_F(TokenLoginWindowsTest, LoginUiCancelledOrThreeWrongButtonsIsACancel)
{
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        unlock(hands, kCardPin);
        hands.click("cancelButton");
    });
    EXPECT_EQ(pkcs11->LoginUI(), 5070);

    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        unlock(hands, kCardPin);
        // The first two wrong buttons each bring an alert.
        for (int i = 0; i < 2; ++i)
            toolkit.whenModal([](ui::ScriptedWindow& alert) { alert.click("confirmButton"); });
        for (int i = 0; i < 3; ++i)
            hands.click(wrongBox(hands));
    });
    EXPECT_EQ(pkcs11->LoginUI(), 5070);
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
    EXPECT_FALSE(loggedIn());
}

// ---- Certificate choice ---------------------------------------------------------------

class CertificateChoiceWindowTest : public TokenLoginWindowsTest {
protected:
    void SetUp() override
    {
        TokenLoginWindowsTest::SetUp();
        ASSERT_EQ(pkcs11->Login(kCardPin.c_str(), ""), 0);
    }
};

// The window lists the signing certificates only; the row clicked is chosen.
TEST_F(CertificateChoiceWindowTest, TheRowClickedIsTheSelectedCertificate)
{
    for (const orvane::test::CardCertificate* wanted : {&card.beta, &card.alpha}) {
        toolkit.whenModal([wanted](ui::ScriptedWindow& hands) {
            const auto& rows = hands.window().control("myTableView").rows;
            ASSERT_EQ(rows.size(), 2u);
            for (int i = 0; i < 2; ++i) {
                if (rows[i][0] == wanted->commonName)
                    hands.clickRow("myTableView", i);
            }
            hands.click("confirmButton");
        });
        EXPECT_EQ(pkcs11->SelectCertUI(0), 0);
        EXPECT_EQ(pkcs11->GetSelectedCertCN(), wanted->commonName);
    }
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
}

TEST_F(CertificateChoiceWindowTest, CancellingTheChoiceSelectsNothing)
{
    toolkit.whenModal([](ui::ScriptedWindow& hands) { hands.click("cancelButton"); });
    EXPECT_EQ(pkcs11->SelectCertUI(0), 5070);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "User canceled!");
}

// The token library fails to read Beta's entry (after reading it, so its
// texts would be there to show): the window and the id search pass over it.
class UnreadableCertificateTest : public CertificateChoiceWindowTest {
protected:
    UnreadableCertificateTest() { library = ZELA_UNREADABLE_CERT_LIBRARY; }

    void makeBetaUnreadable() { unreadable.emplace("ORVANE_UNREADABLE_CERT_CN", card.beta.commonName); }

    std::optional<orvane::test::ScopedEnv> unreadable;
};

TEST_F(UnreadableCertificateTest, TheWindowLeavesOutAnEntryTheLibraryCannotRead)
{
    makeBetaUnreadable();
    toolkit.whenModal([this](ui::ScriptedWindow& hands) {
        const auto& rows = hands.window().control("myTableView").rows;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], card.alpha.commonName);
        hands.clickRow("myTableView", 0);
        hands.click("confirmButton");
    });
    EXPECT_EQ(pkcs11->SelectCertUI(0), 0);
    EXPECT_EQ(pkcs11->GetSelectedCertCN(), card.alpha.commonName);
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
}

TEST_F(UnreadableCertificateTest, TheIdSearchPassesOverAnEntryTheLibraryCannotRead)
{
    // Both names hold the id; Beta, valid longer, wins while it can be read.
    EXPECT_EQ(pkcs11->SelectCertID(0, "ABC"), 0);
    EXPECT_EQ(pkcs11->GetSelectedCertCN(), card.beta.commonName);

    makeBetaUnreadable();
    EXPECT_EQ(pkcs11->SelectCertID(0, "ABC"), 0);
    EXPECT_EQ(pkcs11->GetSelectedCertCN(), card.alpha.commonName);
}

// ---- Common name of a subject, as the id choice reads it -------------------------------

TEST(CertificateChoiceTest, CommonNameForId)
{
    struct Case {
        const char* subject;
        bool hicos;
        const char* commonName;
    };
    const Case cases[] = {
        {"/C=TW/CN=abc123", false, "ABC123"},
        {"/C=TW/CN=first/CN=last", false, "LAST"},
        {"/C=TW/O=x", false, ""},
        {"/C=TW/CN", false, ""},
        {"C=TW,O=Orvane,CN=Beta Signer ABC", false, "BETA SIGNER ABC"},
        {"CN=ABC123,C=TW", false, "ABC123"},
        // \xE7\x8E\x8B is the UTF-8 of 王.
        {"/C=TW/CN=\\xE7\\x8E\\x8B1", true,
         "\xE7\x8E\x8B"
         "1"},
        {"/C=TW/CN=\\xE7\\x8E\\x8B1", false, "\\XE7\\X8E\\X8B1"},
        {"C=TW,CN=100%", true, "100%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commonNameForId(c.subject, c.hicos), c.commonName) << c.subject;

    EXPECT_EQ(percentDecode("%41%4a%zz%4"), "AJ%zz%4");
    EXPECT_TRUE(commonNameMatchesId("ABC123", "ABC"));
    EXPECT_FALSE(commonNameMatchesId("ABC123", "abc"));
    EXPECT_TRUE(commonNameMatchesId("", ""));
}

} // namespace
