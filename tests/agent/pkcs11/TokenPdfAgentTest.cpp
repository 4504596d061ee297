// The bank's encrypted statement over HTTPS on the OrvaneAgent program with
// the real token library and a SoftHSM2 token, without a display: the gate,
// the opening, and the folder window answering as cancelled.
#include <gtest/gtest.h>

#include <memory>

#include "AgentTestSupport.h"
#include "BankStatementMessages.h"
#include "ChildAgent.h"
#include "TokenAgentFixture.h"
#include "TokenSession.h"

namespace {

using orvane::test::kPin;

class TokenPdfAgentTest : public orvane::test::TokenPageTest {
protected:
    // A token holding the customer's key encipherment certificate, valid
    // since well before today (the library reads certificate times eight
    // hours ahead of UTC).
    orvane::test::IssuedCert prepareCustomerToken()
    {
        const orvane::test::Token card = hsm.initToken("Orvane Card", kPin);
        orvane::test::CertSpec spec = orvane::test::certSpec("/C=TW/O=Orvane/CN=Customer", "keyEncipherment");
        spec.notBefore = "20240101000000Z";
        spec.notAfter = "20350101000000Z";
        const orvane::test::IssuedCert customer = pki.issue("customer", spec);
        hsm.importKey(card, customer.keyPem, orvane::test::kKeyxId, "Customer");
        hsm.writeCertificate(card, customer.certDer, orvane::test::kKeyxId, "Customer");
        writeSetting("pkcs11-modules", hsm.vendorModule(orvane::test::kZELAModule) + "\n");
        return customer;
    }
};

TEST_F(TokenPdfAgentTest, OpensAStatementAndAnswersTheWindowlessSaveAsCancelled)
{
    const orvane::test::IssuedCert customer = prepareCustomerToken();
    const orvane::test::IssuedCert bank =
        pki.issue("bank", orvane::test::certSpec("/C=TW/O=Orvane Bank/CN=Statements", "digitalSignature"));
    const std::string document = orvane::test::pdfDocument(4000);
    const std::string message = orvane::test::base64(orvane::test::signedAndEnveloped(document, bank, customer));

    ASSERT_NO_FATAL_FAILURE(startAgent());
    struct Call {
        std::string method;
        std::vector<std::string> params;
    };
    const Call gated[] = {{"DecryptPdf", {message, "0"}}, {"SavePdf", {}}, {"ShowPdf", {}}, {"DeletePdf", {}}};
    for (const Call& c : gated)
        EXPECT_EQ(page->call(c.method, c.params), "||0||3001||") << c.method;

    ASSERT_NO_FATAL_FAILURE(logIn());
    EXPECT_EQ(page->call("SavePdf"), "||0||36886||");
    EXPECT_EQ(page->call("DecryptPdf", {"bm90IGEgbWVzc2FnZQ==", "0"}), "||0||8000||");
    EXPECT_EQ(page->call("GetErrorMsg"), "||0||Wrong parameter||");

    // Wrapped as a bank's mail system wraps it.
    EXPECT_EQ(page->call("DecryptPdf", {orvane::test::wrapped(message), "1"}), "||0||0||");
    EXPECT_EQ(page->call("SavePdf"), "||0||5070||");
    EXPECT_EQ(page->call("GetErrorMsg"), "||0||User canceled!||");
    EXPECT_EQ(page->call("ShowPdf"), "||0||36928||");
    EXPECT_EQ(page->call("DeletePdf"), "||0||36937||");

    // The statement is in no log line.
    const std::string log = agent->log();
    EXPECT_EQ(log.find(orvane::test::base64(document).substr(0, 64)), std::string::npos) << log;
}

} // namespace
