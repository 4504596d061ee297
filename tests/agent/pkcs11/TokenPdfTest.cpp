// The bank's encrypted statement in the token back-end, in the test process
// with the real token library and a SoftHSM2 card: opened with the card's
// key encipherment certificate, saved where the folder window (scripted
// toolkit) confirms, handed to a recording xdg-open, and forgotten.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <iterator>
#include <thread>

#include <ui/ScriptedToolkit.h>

#include "BankStatementMessages.h"
#include "InProcessBackEnd.h"
#include "LibObjectPKCS11.h"
#include "RecordingOpener.h"
#include "TokenCertificates.h"
#include "TokenTestSupport.h"
#include "support/scoped_env.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using orvane::test::base64;
using orvane::test::ScopedEnv;
using orvane::test::Sending;

const std::string kText = "3C2B1A09-F8E7-D6C5-B4A3";
constexpr int kWrongParameter = 8000;
constexpr int kNotSignedAndEnveloped = 5042;
constexpr int kBadSignature = 5059;
constexpr int kUnsupportedCipher = 32840;
constexpr int kNothingDecrypted = 36886;
constexpr int kFileNotCreated = 36938;
constexpr int kCancelled = 5070;
constexpr int kOpenRefused = 36928;
constexpr int kNothingSaved = 36937;

using orvane::test::readFile;

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The local time as yyyyMMddHHmmss.
std::string localStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[15];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

// "JC_", 17 digits, ".pdf".
bool isStatementName(const std::string& name)
{
    if (name.size() != 24 || name.compare(0, 3, "JC_") != 0 || name.compare(20, 4, ".pdf") != 0)
        return false;
    return std::all_of(name.begin() + 3, name.begin() + 20, [](char c) { return c >= '0' && c <= '9'; });
}

class TokenPdfTest : public orvane::test::InProcessBackEndTest {
protected:
    TokenPdfTest() : InProcessBackEndTest("tokenpdf", kText) {}

    void SetUp() override
    {
        writeSettings();
        fs::create_directories(downloads);
        card = orvane::test::prepareCard(hsm, pki, settings);
        bank = pki.issue("bank", orvane::test::certSpec("/C=TW/O=Orvane Bank/CN=Statements", "digitalSignature"));
        ASSERT_NO_FATAL_FAILURE(loadBackEnd());
        ASSERT_NO_FATAL_FAILURE(openCard());
    }

    void logIn() { ASSERT_EQ(pkcs11->Login(orvane::test::kCardPin.c_str(), ""), 0); }

    // Base64 of the bank's message to the card's key encipherment certificate.
    std::string message(const std::string& document, const Sending& how = {})
    {
        return base64(orvane::test::signedAndEnveloped(document, bank, card.cipher.cert, how));
    }

    // SavePdf with the folder window answered by `hands`.
    int save(const ui::ScriptedToolkit::Script& hands)
    {
        toolkit.whenModal(hands);
        const int code = pkcs11->SavePdf();
        EXPECT_EQ(toolkit.scriptsLeft(), 0u);
        return code;
    }

    int saveChosen(const std::string& chosen)
    {
        toolkit.answerPanel(chosen);
        return save([](ui::ScriptedWindow& hands) {
            hands.click("btnBrowserFilePath");
            hands.click("btnOk");
        });
    }

    std::vector<std::string> opened() const { return opener.opened(); }

    ScopedEnv homeEnv{"HOME", home.path()};
    const std::string downloads = home.path() + "/Downloads";
    orvane::test::RecordingOpener opener{home.path()};
    orvane::test::TestPki pki;
    orvane::test::CardCertificates card;
    orvane::test::IssuedCert bank;
    ui::ScriptedToolkit toolkit;
};

TEST_F(TokenPdfTest, SavesTheStatementToTheProposedFileShowsItAndForgetsIt)
{
    logIn();
    const std::string document = orvane::test::pdfDocument();
    // Wrapped in CR LF lines with blanks around: read as one line.
    EXPECT_EQ(pkcs11->DecryptPdf((" \r\n" + orvane::test::wrapped(message(document)) + "\t ").c_str(), 7), 0);

    std::string proposed;
    const std::string before = localStamp();
    EXPECT_EQ(save([&](ui::ScriptedWindow& hands) {
                  proposed = hands.text("lblFilePath");
                  hands.click("btnOk");
              }),
              0);
    const std::string after = localStamp();
    // JC_ and the local calendar date and time to the millisecond.
    EXPECT_EQ(fs::path(proposed).parent_path(), fs::path(downloads));
    const std::string name = fs::path(proposed).filename();
    ASSERT_TRUE(isStatementName(name)) << name;
    EXPECT_LE(before, name.substr(3, 14));
    EXPECT_GE(after, name.substr(3, 14));
    EXPECT_EQ(readFile(proposed), document);
    EXPECT_EQ(modeOf(proposed), 0600u);

    EXPECT_EQ(pkcs11->ShowPdf(), 0);
    EXPECT_EQ(opened(), std::vector<std::string>{proposed});

    // Forgotten, but the file stays.
    EXPECT_EQ(pkcs11->DeletePdf(), 0);
    EXPECT_EQ(readFile(proposed), document);
    EXPECT_EQ(pkcs11->DeletePdf(), kNothingSaved);
    EXPECT_EQ(pkcs11->ShowPdf(), kOpenRefused);
    EXPECT_EQ(pkcs11->SavePdf(), kNothingDecrypted);
}

TEST_F(TokenPdfTest, SavesWhereTheUserBrowsedAndOpensAnyPathAsOneArgument)
{
    logIn();
    const std::string document = orvane::test::pdfDocument(3000);
    // SHA-1 through authenticated attributes, as older bank systems sign.
    Sending sha1;
    sha1.digest = EVP_sha1();
    sha1.attributes = true;
    ASSERT_EQ(pkcs11->DecryptPdf(message(document, sha1).c_str(), 0), 0);

    const std::string folder = home.path() + "/my 'statements'; \"2025\" $(id)";
    fs::create_directories(folder);
    ASSERT_EQ(saveChosen(folder + "/statement"), 0);
    const std::string saved = folder + "/statement.pdf";
    EXPECT_EQ(readFile(saved), document);
    EXPECT_EQ(pkcs11->ShowPdf(), 0);
    EXPECT_EQ(opened(), std::vector<std::string>{saved});

    // A file removed after saving is not handed on.
    fs::remove(saved);
    EXPECT_EQ(pkcs11->ShowPdf(), kOpenRefused);
    EXPECT_FALSE(opener.used());
}

// The save panel asks before naming an existing file, so only a path it
// answered may replace one; the name ".pdf" was added to was never asked
// about.
TEST_F(TokenPdfTest, ReplacesOnlyAFileTheUserAgreedToReplace)
{
    logIn();
    const std::string document = orvane::test::pdfDocument(2000);
    ASSERT_EQ(pkcs11->DecryptPdf(message(document).c_str(), 0), 0);
    struct Case {
        std::string chosen;
        std::string written;
        int code;
    };
    const std::string folder = home.path() + "/chosen";
    fs::create_directories(folder);
    const Case cases[] = {
        {folder + "/older.pdf", folder + "/older.pdf", 0},
        {folder + "/older2", folder + "/older2.pdf", kFileNotCreated},
        {folder + "/gone/statement.pdf", folder + "/gone/statement.pdf", kFileNotCreated},
        // A name without a folder would land in the agent's working folder.
        {"browse-no-folder", "browse-no-folder.pdf", kFileNotCreated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        if (fs::exists(fs::path(c.written).parent_path())) {
            writeFile(c.written, "kept");
            fs::permissions(c.written, fs::perms(0644));
        }
        EXPECT_EQ(saveChosen(c.chosen), c.code);
        if (c.code == 0) {
            EXPECT_EQ(readFile(c.written), document);
            EXPECT_EQ(modeOf(c.written), 0600u);
            EXPECT_EQ(pkcs11->ShowPdf(), 0);
            EXPECT_EQ(opened(), std::vector<std::string>{c.written});
        } else {
            EXPECT_EQ(readFile(c.written), fs::exists(c.written) ? "kept" : "");
            // A failed save leaves nothing to show or forget.
            EXPECT_EQ(pkcs11->ShowPdf(), kOpenRefused);
            EXPECT_EQ(pkcs11->DeletePdf(), kNothingSaved);
        }
    }
    // No temporary file is left beside them.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"older.pdf", "older2.pdf"}));
}

TEST_F(TokenPdfTest, NothingToSaveShowOrForgetAndACancelledWindow)
{
    EXPECT_EQ(pkcs11->SavePdf(), kNothingDecrypted);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "Error in file open");
    EXPECT_EQ(pkcs11->ShowPdf(), kOpenRefused);
    EXPECT_EQ(pkcs11->DeletePdf(), kNothingSaved);

    logIn();
    ASSERT_EQ(pkcs11->DecryptPdf(message("%PDF-1.4 statement").c_str(), 0), 0);
    EXPECT_EQ(pkcs11->DeletePdf(), kNothingSaved);
    ASSERT_EQ(save([](ui::ScriptedWindow& hands) { hands.click("btnOk"); }), 0);
    // A cancel afterwards forgets the saved file.
    EXPECT_EQ(save([](ui::ScriptedWindow& hands) { hands.click("btnCancel"); }), kCancelled);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "User canceled!");
    EXPECT_EQ(pkcs11->ShowPdf(), kOpenRefused);
    EXPECT_EQ(pkcs11->DeletePdf(), kNothingSaved);
    EXPECT_FALSE(opener.used());
}

// Not logged in, the token could not open any message: each of these is
// refused by the checks before it, and only the well-formed one gets to
// the token.
TEST_F(TokenPdfTest, MalformedMessagesAreRefusedBeforeTheTokenIsUsed)
{
    const std::string document = "%PDF-1.4 statement";
    const std::string good = orvane::test::signedAndEnveloped(document, bank, card.cipher.cert);
    Sending aes;
    aes.cipher = EVP_aes_128_cbc();
    Sending bare;
    bare.enclosesSigner = false;
    struct Case {
        std::string name;
        std::string text;
        int code;
    };
    const Case cases[] = {
        {"empty", "", kWrongParameter},
        {"blank", " \r\n", kWrongParameter},
        {"not Base64", "bm90IGEgbWVzc2FnZQ=!", kWrongParameter},
        {"not DER", base64("not a message"), kWrongParameter},
        {"SignedData", base64(orvane::test::signedData(document, bank)), kNotSignedAndEnveloped},
        {"EnvelopedData", base64(orvane::test::envelopedData(document, card.cipher.cert)), kNotSignedAndEnveloped},
        {"other serial", base64(orvane::test::withSignerSerial(good, 424242)), kBadSignature},
        {"same serial, other issuer", base64(orvane::test::withSignerIssuer(good, "Other Bank CA")), kBadSignature},
        {"no signer certificate", message(document, bare), kBadSignature},
        {"AES", message(document, aes), kUnsupportedCipher},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pkcs11->DecryptPdf(c.text.c_str(), 0), c.code);
        EXPECT_EQ(pkcs11->GetErrorCode(), c.code);
    }
    EXPECT_EQ(pkcs11->DecryptPdf("", 0), kWrongParameter);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "Wrong parameter");
    EXPECT_EQ(pkcs11->DecryptPdf(base64(orvane::test::signedData(document, bank)).c_str(), 0), kNotSignedAndEnveloped);
    EXPECT_EQ(pkcs11->GetErrorMsg(), "Invalid PKCS7 data format");

    const int tokenCode = pkcs11->DecryptPdf(base64(good).c_str(), 0);
    for (const int ours : {0, kWrongParameter, kNotSignedAndEnveloped, kBadSignature, kUnsupportedCipher})
        EXPECT_NE(tokenCode, ours);
}

// The token opens these, but the bank's signature does not hold, or the
// token has no certificate for the message: no document is left to save.
TEST_F(TokenPdfTest, AStatementTheBankDidNotSignIsRefusedAfterOpening)
{
    logIn();
    const std::string document = orvane::test::pdfDocument(1500);
    const std::string good = orvane::test::signedAndEnveloped(document, bank, card.cipher.cert);
    const std::string other = orvane::test::signedAndEnveloped("%PDF-1.4 another statement", bank, card.cipher.cert);
    Sending sha384;
    sha384.digest = EVP_sha384();
    orvane::test::CertSpec ecSpec = orvane::test::certSpec("/CN=EC Statements", "digitalSignature");
    ecSpec.keyType = "ec:prime256v1";
    const orvane::test::IssuedCert ecBank = pki.issue("ecbank", ecSpec);
    const orvane::test::IssuedCert stranger =
        pki.issue("stranger", orvane::test::certSpec("/CN=Stranger", "keyEncipherment"));
    struct Case {
        std::string name;
        std::string text;
        int code;
    };
    const Case cases[] = {
        {"signature over another document", base64(orvane::test::withSignatureOf(good, other)), kBadSignature},
        {"SHA-384", message(document, sha384), kBadSignature},
        {"EC bank key", base64(orvane::test::signedAndEnveloped(document, ecBank, card.cipher.cert)), kBadSignature},
        // The library's own code: no certificate of the token is a recipient.
        {"to another customer", base64(orvane::test::signedAndEnveloped(document, bank, stranger)), 0x8016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pkcs11->DecryptPdf(base64(good).c_str(), 0), 0);
        EXPECT_EQ(pkcs11->DecryptPdf(c.text.c_str(), 0), c.code);
        // The previous statement is gone too.
        EXPECT_EQ(pkcs11->SavePdf(), kNothingDecrypted);
    }
    // The library's text is not passed on.
    EXPECT_EQ(pkcs11->DecryptPdf(base64(orvane::test::signedAndEnveloped(document, bank, stranger)).c_str(), 0),
              0x8016);
    EXPECT_EQ(pkcs11->GetErrorMsg().find("no cert available"), std::string::npos) << pkcs11->GetErrorMsg();
}

} // namespace
