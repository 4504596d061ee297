// The token worker's certificate requests, certificate import, IFX XML
// signature and PIN change, called over HTTPS on the OrvaneAgent program with
// the real token library and a SoftHSM2 token. Requests, signatures and the
// token's contents are checked with openssl, xmlsec1 and pkcs11-tool.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "TokenAgentFixture.h"
#include "TokenSession.h"

namespace {

using orvane::test::base64;
using orvane::test::CommandResult;
using orvane::test::kPin;
using orvane::test::openssl;
using orvane::test::resultOf;
using orvane::test::runCommand;
using orvane::test::unbase64;
using orvane::test::utf16le;

const std::string kSigningExt =
    "[ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,nonRepudiation\n";

// The lines of a PEM text between its BEGIN and END lines.
std::string pemBody(const std::string& pem)
{
    std::istringstream lines(pem);
    std::string body;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-----", 0) != 0)
            body += line + "\n";
    return body;
}

// The PEM text as a page may hand it on: blanks inside the Base64 lines and
// around the markers, lines ended by CR LF.
std::string pemWithBlanks(const std::string& pem)
{
    std::istringstream lines(pem);
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("-----", 0) != 0) {
            for (std::size_t at = 16; at < line.size(); at += 17)
                line.insert(at, " ");
        }
        text += " " + line + " \r\n";
    }
    return text;
}

// pkcs11-tool's listing cut into its objects.
std::vector<std::string> objectsOf(const std::string& listing)
{
    std::vector<std::string> objects;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Object;") != std::string::npos)
            objects.emplace_back();
        if (!objects.empty())
            objects.back() += line + "\n";
    }
    return objects;
}

// The label of the listing's object of that kind whose text holds `holding`;
// empty when there is none.
std::string labelOf(const std::string& listing, const std::string& kind, const std::string& holding)
{
    for (const std::string& object : objectsOf(listing)) {
        if (object.rfind(kind, 0) != 0 || object.find(holding) == std::string::npos)
            continue;
        const std::size_t at = object.find("label:");
        if (at == std::string::npos)
            return "";
        std::istringstream rest(object.substr(at + 6));
        std::string label;
        rest >> label;
        return label;
    }
    return "";
}

class TokenRequestAgentTest : public orvane::test::TokenPageTest {
protected:
    // An empty token named in the module list under the maker's module name.
    void prepareEmptyToken()
    {
        token = hsm.initToken("Orvane Card", kPin);
        writeSetting("pkcs11-modules", hsm.vendorModule(orvane::test::kZELAModule) + "\n");
    }

    std::string listing() const { return hsm.listObjects(token); }

    // The request the page read, written as DER, and openssl's text of it
    // once its signature verified.
    std::string checkedRequest(const std::string& name, const std::string& requestB64)
    {
        orvane::test::writeFile(file(name + ".csr"), unbase64(requestB64));
        return openssl({"req", "-verify", "-noout", "-text", "-inform", "DER", "-in", file(name + ".csr")});
    }

    // The request issued by the test CA as a signing certificate (PEM file).
    std::string issue(const std::string& name, int serial)
    {
        orvane::test::writeFile(file(name + ".ext"), kSigningExt);
        openssl({"x509",
                 "-req",
                 "-inform",
                 "DER",
                 "-in",
                 file(name + ".csr"),
                 "-CA",
                 pki.ca().certPem,
                 "-CAkey",
                 pki.ca().keyPem,
                 "-set_serial",
                 std::to_string(serial),
                 "-days",
                 "30",
                 "-sha256",
                 "-extfile",
                 file(name + ".ext"),
                 "-extensions",
                 "ext",
                 "-out",
                 file(name + ".pem")});
        return file(name + ".pem");
    }

    std::string derBase64(const std::string& pemFile)
    {
        return base64(openssl({"x509", "-in", pemFile, "-outform", "DER"}));
    }

    // The signing certificate whose common name holds the upper-cased id.
    void select(const std::string& id, const std::string& pemFile)
    {
        ASSERT_EQ(page->call("SelectCertID", {"0", id}), "||0||0||");
        ASSERT_EQ(resultOf(page->call("GetSelectedCertB64")), derBase64(pemFile));
    }

    orvane::test::Token token;
};

TEST_F(TokenRequestAgentTest, RequestsAreIssuedAcceptedAndSignWithTheNewKey)
{
    prepareEmptyToken();
    startAgent();
    EXPECT_EQ(page->call("MakePKCS10", {"1", "2048", "Orvane First"}), "||0||3001||");
    EXPECT_EQ(page->call("CreatePKCS10", {"Orvane First", "2048", "1"}), "||0||3001||");
    EXPECT_EQ(page->call("AcceptPKCS7", {"MA=="}), "||0||3001||");
    EXPECT_EQ(objectsOf(listing()).size(), 0u);
    logIn();

    // Usage, bits, name; the request verifies and carries a new 2048-bit key.
    ASSERT_EQ(page->call("MakePKCS10", {"1", "2048", "Orvane First"}), "||0||0||");
    const std::string first = checkedRequest("first", resultOf(page->call("GetBase64CSR")));
    EXPECT_NE(first.find("Subject: CN = Orvane First"), std::string::npos) << first;
    EXPECT_NE(first.find("Public-Key: (2048 bit)"), std::string::npos) << first;
    EXPECT_EQ(resultOf(page->call("GetBase64MAC")).size(), 12u);
    EXPECT_EQ(page->call("GetPKCS10"), page->call("GetBase64CSR"));

    // The PEM text with blanks inside and around its lines imports next to
    // the request's key.
    const std::string firstPem = issue("first", 201);
    ASSERT_EQ(page->call("AcceptPKCS7", {pemWithBlanks(orvane::test::readFile(firstPem)), "0"}), "||0||0||");
    const std::string keyLabel = labelOf(listing(), "Private Key Object", "");
    ASSERT_FALSE(keyLabel.empty()) << listing();
    EXPECT_EQ(labelOf(listing(), "Certificate Object", "Orvane First"), keyLabel) << listing();

    // Name, bits, usage; a second request keeps the first certificate.
    ASSERT_EQ(page->call("CreatePKCS10", {"Orvane Second", "1024", "1"}), "||0||0||");
    const std::string second = checkedRequest("second", resultOf(page->call("GetPKCS10")));
    EXPECT_NE(second.find("Subject: CN = Orvane Second"), std::string::npos) << second;
    EXPECT_NE(second.find("Public-Key: (1024 bit)"), std::string::npos) << second;
    EXPECT_EQ(labelOf(listing(), "Certificate Object", "Orvane First"), keyLabel) << listing();

    // Answered as a PKCS#7 chain of the authority and the new certificate.
    const std::string secondPem = issue("second", 202);
    orvane::test::writeFile(file("chain.pem"),
                            orvane::test::readFile(pki.ca().certPem) + orvane::test::readFile(secondPem));
    const std::string chain = openssl({"crl2pkcs7", "-nocrl", "-certfile", file("chain.pem")});
    ASSERT_EQ(page->call("AcceptPKCS7", {pemBody(chain)}), "||0||0||");
    const std::string objects = listing();
    EXPECT_FALSE(labelOf(objects, "Certificate Object", "Orvane Second").empty()) << objects;
    EXPECT_EQ(labelOf(objects, "Certificate Object", "Orvane First"), keyLabel) << objects;
    EXPECT_EQ(objectsOf(objects).size(), 6u) << objects;

    // Each new key signs under its certificate, checked against the CA.
    const std::string data = "transfer 100";
    for (const auto& [id, pem] : {std::pair{std::string("ORVANE FIRST"), firstPem}, {"ORVANE SECOND", secondPem}}) {
        SCOPED_TRACE(id);
        select(id, pem);
        ASSERT_EQ(page->call("SignPKCS7", {data}), "||0||0||");
        orvane::test::writeFile(file("signed.der"), unbase64(resultOf(page->call("GetPKCS7Data"))));
        const CommandResult verified = runCommand({"openssl", "smime", "-verify", "-inform", "DER", "-in",
                                                   file("signed.der"), "-CAfile", pki.ca().certPem, "-purpose", "any"});
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        EXPECT_EQ(verified.out, utf16le(data));
    }

    // Text that holds no certificate, and a certificate of a key the token
    // does not hold.
    EXPECT_EQ(page->call("AcceptPKCS7", {"bm90IGEgY2VydGlmaWNhdGU="}), "||0||36899||");
    EXPECT_EQ(page->call("AcceptPKCS7", {orvane::test::readFile(pki.ca().certPem)}), "||0||32770||");
    EXPECT_EQ(page->call("GetErrorMsg"), "||0||ImportCert Find PrivateKey Error!!||");
}

TEST_F(TokenRequestAgentTest, ImportCertWritesOnlyAfterTheChallenge)
{
    prepareEmptyToken();
    const orvane::test::IssuedCert cert =
        pki.issue("holder", orvane::test::certSpec("/C=TW/O=Orvane/CN=Holder", "digitalSignature,nonRepudiation"));
    hsm.importKey(token, cert.keyPem, orvane::test::kSignId, "Holder");
    const std::string certB64 = base64(orvane::test::readFile(cert.certDer));
    startAgent();

    EXPECT_EQ(page->call("ImportCert", {certB64, ""}), "||0||3001||");
    EXPECT_EQ(page->call("GetErrorCode"), "||0||3001||");
    EXPECT_EQ(labelOf(listing(), "Certificate Object", ""), "") << listing();

    logIn();
    EXPECT_EQ(page->call("ImportCert", {certB64, ""}), "||0||0||");
    EXPECT_EQ(labelOf(listing(), "Certificate Object", "Holder"), "Holder") << listing();
    EXPECT_EQ(page->call("ImportCert", {"bm90IGEgY2VydGlmaWNhdGU=", ""}), "||0||36899||");
}

TEST_F(TokenRequestAgentTest, IfxSignatureVerifiesWithXmlsec)
{
    prepareToken();
    startAgent();
    const std::string message =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<IFX><SignonRq Id=\"signon\"><CustId>A123456789</CustId></SignonRq>"
        "<XferAddRq Id=\"xfer\"><Amt>100.00</Amt><Memo>房租</Memo></XferAddRq></IFX>\n";
    EXPECT_EQ(page->call("IFXSign", {message, "sig-1", "signon,xfer", "0"}), "||0||3001||");
    logIn();
    ASSERT_EQ(page->call("SelectCert", {"1"}), "||0||0||");

    ASSERT_EQ(page->call("IFXSign", {message, "sig-1", "signon,xfer", "0"}), "||0||0||");
    const std::string signedXml = resultOf(page->call("GetIFXSignData"));
    EXPECT_NE(signedXml.find("Id=\"sig-1\""), std::string::npos) << signedXml;
    EXPECT_NE(signedXml.find("房租"), std::string::npos) << signedXml;
    orvane::test::writeFile(file("signer.pub"), openssl({"x509", "-in", signer.certPem, "-pubkey", "-noout"}));
    const auto verify = [&](const std::string& xml) {
        orvane::test::writeFile(file("signed.xml"), xml);
        return runCommand({"xmlsec1", "--verify", "--pubkey-pem", file("signer.pub"), "--enabled-key-data", "rsa",
                           "--id-attr:Id", "SignonRq", "--id-attr:Id", "XferAddRq", file("signed.xml")});
    };
    const CommandResult verified = verify(signedXml);
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err << signedXml;
    std::string altered = signedXml;
    altered.replace(altered.find("100.00"), 6, "900.00");
    EXPECT_NE(verify(altered).exitCode, 0);

    // A message that is not well-formed fails in the first phase.
    EXPECT_EQ(page->call("IFXSign", {"<IFX><A Id='a'></IFX>", "sig-2", "a", "0"}), "||0||-11||");
    EXPECT_EQ(page->call("GetErrorMsg"), "||0||IFXSign1=-11||");
    EXPECT_EQ(page->call("GetIFXSignData"), "||0||||");

    // Without a selected certificate the token signature fails, with its code.
    ASSERT_EQ(page->call("MakePKCS10", {"1", "1024", "Unselect"}), "||0||0||");
    const std::string refused = page->call("IFXSign", {message, "sig-3", "signon", "0"});
    EXPECT_NE(refused, "||0||0||");
    EXPECT_EQ(page->call("GetIFXSignData"), "||0||||");
}

TEST_F(TokenRequestAgentTest, ChangedPinLogsInAndTheOldOneIsRefused)
{
    prepareToken();
    startAgent();
    const std::string newPin = "26481357";
    const std::string wrongPin = "||0||36897||";
    EXPECT_EQ(page->call("ChangePin", {kPin, newPin}), "||0||3001||");
    logIn();

    EXPECT_EQ(page->call("ChangePin", {kPin, newPin}), "||0||0||");
    // Logging out unloads the module: the token is looked up again.
    const auto logInAgainWith = [&](const std::string& pin) {
        EXPECT_EQ(page->call("Logout"), "||0||0||");
        EXPECT_EQ(page->call("GetCardStatus"), "||0||0||");
        return page->call("Login", {pin});
    };
    EXPECT_EQ(logInAgainWith(kPin), wrongPin);
    EXPECT_EQ(page->call("Login", {newPin}), "||0||0||");
    EXPECT_EQ(page->call("SelectCert", {"1"}), "||0||0||");
    EXPECT_EQ(page->call("SignPKCS1", {"after the change"}), "||0||0||");

    // A wrong old PIN changes nothing; the other name changes it back.
    EXPECT_NE(page->call("ChangeCardPasswd", {"11111111", kPin}), "||0||0||");
    EXPECT_EQ(page->call("ChangeCardPasswd", {newPin, kPin}), "||0||0||");
    EXPECT_EQ(logInAgainWith(newPin), wrongPin);
    EXPECT_EQ(page->call("Login", {kPin}), "||0||0||");

    // The PINs appear nowhere in the log.
    const std::string log = agent->log();
    EXPECT_EQ(log.find(newPin), std::string::npos);
    EXPECT_EQ(log.find(kPin), std::string::npos);
}

} // namespace
