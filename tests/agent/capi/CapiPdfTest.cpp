// The bank's PDF document opened with a PFX chosen in the scripted access
// window: the message checks, the recipient and validity of the user's
// certificate, the bank's signature, and the saved file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "BankStatementMessages.h"
#include "CapiTestSupport.h"
#include "RecordingOpener.h"

namespace {

using orvane::test::kPassword;
using orvane::test::readFile;
using orvane::test::writeFile;

class CapiPdfTest : public orvane::test::CapiBackEndTest {
protected:
    void SetUp() override
    {
        CapiBackEndTest::SetUp();
        bank = pki.issue("bank", orvane::test::certSpec("/C=TW/O=Orvane Bank/CN=Statements", "digitalSignature"));
        customer = issueCustomer("customer", "digitalSignature,keyEncipherment");
        customerPfx = pki.makePfx("customer", customer, kPassword);
        backEnd();
    }

    orvane::test::IssuedCert issueCustomer(const std::string& name, const std::string& usage,
                                           const std::string& notBefore = "", const std::string& notAfter = "")
    {
        orvane::test::CertSpec spec = orvane::test::certSpec("/C=TW/CN=Customer " + name, usage);
        spec.notBefore = notBefore;
        spec.notAfter = notAfter;
        return pki.issue(name, spec);
    }

    // The access window is answered with the PFX and its password; `after`
    // runs once the window has closed.
    void whenAccessWindow(const std::string& pfx, const std::function<void()>& after = {})
    {
        toolkit.answerPanel(pfx);
        toolkit.whenModal([after](ui::ScriptedWindow& hands) {
            hands.click("btnBrowserFilePath");
            hands.type("txtMima1", kPassword);
            hands.click("btnOk");
            if (after)
                after();
        });
    }

    int decrypt(const std::string& der, const std::string& pfx)
    {
        whenAccessWindow(pfx);
        return capi->DecryptPdf(orvane::test::base64(der).c_str(), 0);
    }

    orvane::test::IssuedCert bank;
    orvane::test::IssuedCert customer;
    std::string customerPfx;
};

TEST_F(CapiPdfTest, ADocumentForThePfxIsDecryptedSavedAndForgotten)
{
    const std::string document = orvane::test::pdfDocument(1000);
    const std::string der = orvane::test::signedAndEnveloped(document, bank, customer);
    whenAccessWindow(customerPfx);
    ASSERT_EQ(capi->DecryptPdf(orvane::test::wrapped(orvane::test::base64(der)).c_str(), 0), 0);

    const std::string downloads = home.path() + "/Downloads";
    std::filesystem::create_directories(downloads);
    toolkit.whenModal([](ui::ScriptedWindow& hands) { hands.click("btnOk"); });
    ASSERT_EQ(capi->SavePdf(), 0);
    // The proposed file in Downloads holds exactly the document, for its owner only.
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(downloads))
        saved.push_back(entry.path().string());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFile(saved[0]), document);
    struct stat st {};
    ASSERT_EQ(::stat(saved[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(capi->DeletePdf(), 0);
    EXPECT_EQ(capi->DeletePdf(), 36937);
    EXPECT_EQ(capi->SavePdf(), 36886);
    EXPECT_TRUE(std::filesystem::exists(saved[0]));
}

TEST_F(CapiPdfTest, EachFaultHasItsCode)
{
    const std::string document = orvane::test::pdfDocument(300);
    const std::string good = orvane::test::signedAndEnveloped(document, bank, customer);

    EXPECT_EQ(capi->DecryptPdf(orvane::test::base64(orvane::test::signedData(document, bank)).c_str(), 0), 5042);
    EXPECT_EQ(capi->DecryptPdf(orvane::test::base64(orvane::test::envelopedData(document, customer)).c_str(), 0), 5042);
    EXPECT_EQ(capi->DecryptPdf("not base64 at all", 0), 5042);
    orvane::test::Sending aes;
    aes.cipher = EVP_aes_128_cbc();
    EXPECT_EQ(capi->DecryptPdf(
                  orvane::test::base64(orvane::test::signedAndEnveloped(document, bank, customer, aes)).c_str(), 0),
              32840);
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);

    toolkit.whenModal([](ui::ScriptedWindow& hands) { hands.click("btnCancel"); });
    EXPECT_EQ(capi->DecryptPdf(orvane::test::base64(good).c_str(), 0), 5070);

    // The file turns into something else after the window checked it.
    const std::string swapped = home.file("swapped.pfx");
    std::filesystem::copy_file(customerPfx, swapped);
    whenAccessWindow(swapped, [&swapped] { writeFile(swapped, "not PKCS#12"); });
    EXPECT_EQ(capi->DecryptPdf(orvane::test::base64(good).c_str(), 0), 5207);

    // A certificate for signing only is no recipient.
    const orvane::test::IssuedCert signingOnly = issueCustomer("signonly", "digitalSignature,nonRepudiation");
    EXPECT_EQ(decrypt(orvane::test::signedAndEnveloped(document, bank, signingOnly),
                      pki.makePfx("signonly", signingOnly, kPassword)),
              5068);
    // A message for someone else.
    EXPECT_EQ(decrypt(orvane::test::signedAndEnveloped(document, bank, signingOnly), customerPfx), 5068);

    const orvane::test::IssuedCert expired =
        issueCustomer("expired", "keyEncipherment", "20200101000000Z", "20210101000000Z");
    EXPECT_EQ(
        decrypt(orvane::test::signedAndEnveloped(document, bank, expired), pki.makePfx("expired", expired, kPassword)),
        5055);
    const orvane::test::IssuedCert future =
        issueCustomer("future", "keyEncipherment", "20400101000000Z", "20410101000000Z");
    EXPECT_EQ(
        decrypt(orvane::test::signedAndEnveloped(document, bank, future), pki.makePfx("future", future, kPassword)),
        5056);

    // A forged signature leaves no document behind.
    ASSERT_EQ(decrypt(good, customerPfx), 0);
    const std::string other = orvane::test::signedAndEnveloped(orvane::test::pdfDocument(200), bank, customer);
    EXPECT_EQ(decrypt(orvane::test::withSignatureOf(good, other), customerPfx), 5059);
    EXPECT_EQ(capi->SavePdf(), 36886);
}

// The user is the second of two recipients; the file turned into a PFX
// under another password after the window answers 5208. The document is
// saved where the user browsed, handed to the opener as one argument
// whatever the path holds, and not handed on once the file is gone.
TEST_F(CapiPdfTest, SecondRecipientWrongPasswordAndTheSavedFile)
{
    const std::string document = orvane::test::pdfDocument(1000);
    const orvane::test::IssuedCert other = issueCustomer("other", "keyEncipherment");
    orvane::test::Sending two;
    two.otherRecipient = &other;
    const std::string message = orvane::test::signedAndEnveloped(document, bank, customer, two);

    const std::string swapped = home.file("swapped.pfx");
    std::filesystem::copy_file(customerPfx, swapped);
    const std::string otherPassword = readFile(pki.makePfx("repassworded", customer, "other-pass"));
    whenAccessWindow(swapped, [&] { writeFile(swapped, otherPassword); });
    EXPECT_EQ(capi->DecryptPdf(orvane::test::base64(message).c_str(), 0), 5208);
    ASSERT_EQ(decrypt(message, customerPfx), 0);

    const orvane::test::RecordingOpener opener(home.path());
    const auto saveTo = [this](const std::string& chosen) {
        toolkit.answerPanel(chosen);
        toolkit.whenModal([](ui::ScriptedWindow& hands) {
            hands.click("btnBrowserFilePath");
            hands.click("btnOk");
        });
        return capi->SavePdf();
    };
    EXPECT_EQ(saveTo(home.file("gone/statement.pdf")), 36938);
    const std::string folder = home.file("my 'statements'; \"2025\" $(id)");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(saveTo(folder + "/statement.pdf"), 0);
    const std::string saved = folder + "/statement.pdf";
    EXPECT_EQ(readFile(saved), document);
    EXPECT_EQ(capi->ShowPdf(), 0);
    EXPECT_EQ(opener.opened(), std::vector<std::string>{saved});

    std::filesystem::remove(saved);
    EXPECT_EQ(capi->ShowPdf(), 36928);
    EXPECT_FALSE(opener.used());
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
}

} // namespace
