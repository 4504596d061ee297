// The OrvaneAgent program with the real token library beside it, called over
// HTTPS, on a SoftHSM2 token reached under a vendor's module name; the
// signatures are checked with openssl.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "TokenAgentFixture.h"
#include "TokenCertificates.h"
#include "TokenSession.h"
#include "support/softhsm.h"
#include "support/test_pki.h"

namespace {

using orvane::test::ChildAgent;
using orvane::test::CommandResult;
using orvane::test::resultOf;
using orvane::test::runCommand;
using orvane::test::TokenSession;

using orvane::test::kNoDisplay;
using orvane::test::kPin;
using orvane::test::kStarted;
using orvane::test::kText;
using orvane::test::TokenAgentTest;

// Walks one page through the whole life of the gate: closed before the challenge, still closed
// after a wrong answer, open for login, choice of certificate and signing, and closed again by a
// new challenge. The steps build on each other, so a failure early on usually shows up again in
// the later expectations.
TEST_F(TokenAgentTest, APageThatAnsweredTheChallengeLogsInAndSigns)
{
    // The token, the module list and the shared text are laid down before the agent starts, and
    // the session is made only after the start line is in the log, since it needs the agent's
    // ca.crt and an open port.
    prepareToken();
    writeSetting("peer-auth-text", kText + "\n");
    ChildAgent agent(file("agent"), kNoDisplay);
    ASSERT_TRUE(agent.waitForLog(kStarted)) << agent.log();
    const TokenSession page(caFile());
    ASSERT_TRUE(orvane::test::isSessionToken(page.token()));

    // Before the challenge: the gate's code, and the token is not touched.
    EXPECT_EQ(page.call("Login", {kPin}), "||0||3001||");
    EXPECT_EQ(page.call("SetTokenType", {"2"}), "||0||3001||");
    // The card status answers 1 here instead of the gate's 3001; the gate's code then has to be
    // read through GetErrorCode.
    EXPECT_EQ(page.call("GetCardStatus"), "||0||1||");
    EXPECT_EQ(page.call("GetErrorCode"), "||0||3001||");

    const std::string challenge = resultOf(page.call("GetServerAuth"));
    // The first 64 characters of the challenge are a digest over the shared text and the
    // challenge's number, so the test can recompute them and see that the agent knows the same
    // text.
    EXPECT_EQ(challenge.substr(0, 64), orvane::test::digestFor(kText, orvane::test::challengeNumberOf(challenge)));
    const std::string response = orvane::test::responseTo(kText, challenge);
    // The right response in lower case must be refused: the comparison is case-sensitive. The cast
    // to unsigned char matters because std::tolower is undefined for negative char values.
    std::string lower = response;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(page.call("VerifyServerResponse", {lower}), "||0||3003||");
    // After a failed answer the gate reports 3003 rather than 3001, so a page can tell a wrong
    // answer from a missing one.
    EXPECT_EQ(page.call("Login", {kPin}), "||0||3003||");
    // The failed attempt did not use up the challenge: the response to the same one still passes,
    // here with "-42" appended to it.
    EXPECT_EQ(page.call("VerifyServerResponse", {response + "-42"}), "||0||0||");
    EXPECT_EQ(page.call("GetAuthenState"), "||0||0||");

    EXPECT_EQ(page.call("SetTokenType", {"2"}), "||0||0||");
    EXPECT_EQ(page.call("GetCardStatus"), "||0||0||");
    EXPECT_EQ(page.call("GetCardType"), "||0||2||");
    // Only a refusal with some message is expected here. The right PIN afterwards must still work,
    // so a single wrong try may not block the card.
    const std::string wrongPin = page.call("Login", {"000000"});
    EXPECT_NE(wrongPin, "||0||0||");
    EXPECT_NE(resultOf(page.call("GetErrorMsg")), "");
    EXPECT_EQ(page.call("Login", {kPin}), "||0||0||");

    EXPECT_EQ(page.call("SelectCert", {"1"}), "||0||0||");
    const std::string subject = resultOf(page.call("GetSelectedCertSubject"));
    EXPECT_NE(subject.find("CN=Signer"), std::string::npos) << subject;
    EXPECT_NE(subject.find("O=Orvane"), std::string::npos) << subject;
    // The certificate was issued for "/C=TW/O=Orvane/CN=Signer"; the agent's subject has the same
    // parts but no slash between them.
    EXPECT_EQ(subject.find('/'), std::string::npos) << subject;
    EXPECT_EQ(page.call("GetSelectedCertCN"), "||0||Signer||");

    // "Sign 中文" as the page's UTF-16LE bytes.
    const std::string data = "Sign \xe4\xb8\xad\xe6\x96\x87";
    // The length is given because the bytes contain NULs; without it the string would end after
    // "S". Seven characters at two bytes each make 14, low byte first, so U+4E2D is 2d 4e.
    const std::string utf16le = std::string("S\0i\0g\0n\0 \0\x2d\x4e\x87\x65", 14);
    EXPECT_EQ(page.call("SignPKCS7", {data}), "||0||0||");
    const std::string pkcs7 = resultOf(page.call("GetPKCS7Data"));
    orvane::test::writeFile(file("pkcs7.b64"), pkcs7);
    ASSERT_EQ(
        runCommand({"openssl", "base64", "-d", "-A", "-in", file("pkcs7.b64"), "-out", file("pkcs7.der")}).exitCode, 0);
    // -noverify skips the check of the certificate chain, leaving the signature itself. -signer
    // writes the certificate found in the message to signer.pem, and the signed content comes out
    // on standard output. No content is passed in, so the message must carry it.
    const CommandResult verified = runCommand({"openssl", "smime", "-verify", "-noverify", "-inform", "DER", "-in",
                                               file("pkcs7.der"), "-signer", file("signer.pem")});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, utf16le);
    // Compares the certificate carried in the message with the one issued for the token.
    EXPECT_EQ(runCommand({"openssl", "x509", "-noout", "-subject", "-in", file("signer.pem")}).out,
              runCommand({"openssl", "x509", "-noout", "-subject", "-in", signer.certPem}).out);

    // PKCS#1 over the same bytes, and over a digest the page made.
    orvane::test::writeFile(file("data.bin"), utf16le);
    // dgst -verify takes a bare public key, not a certificate, so the key is extracted first.
    runCommand({"openssl", "x509", "-pubkey", "-noout", "-in", signer.certPem, "-out", file("public.pem")});
    EXPECT_EQ(page.call("SignPKCS1", {data}), "||0||0||");
    // verifyPkcs1 decodes the signature into sig.bin before it runs the check, which is why the
    // arguments can name that file already.
    EXPECT_EQ(verifyPkcs1(resultOf(page.call("GetPKCS1SignData")), {"dgst", "-sha256", "-verify", file("public.pem"),
                                                                    "-signature", file("sig.bin"), file("data.bin")}),
              0);
    orvane::test::writeFile(file("digest.bin"), orvane::test::sha256(utf16le));
    const std::string digestB64 = runCommand({"openssl", "base64", "-A", "-in", file("digest.bin")}).out;
    EXPECT_EQ(page.call("SignPkcs1Hashed", {digestB64}), "||0||0||");
    // pkeyutl takes digest.bin as the finished digest and does not hash it again, whereas dgst
    // above hashed data.bin itself. An agent that hashed the page's digest once more would fail
    // here.
    EXPECT_EQ(verifyPkcs1(resultOf(page.call("GetPKCS1Data")),
                          {"pkeyutl", "-verify", "-certin", "-inkey", signer.certPem, "-in", file("digest.bin"),
                           "-sigfile", file("sig.bin"), "-pkeyopt", "digest:sha256"}),
              0);
    EXPECT_EQ(page.call("ClearExpiredCert"), "||0||0||");

    // A new challenge closes the gate again.
    page.call("GetServerAuth");
    EXPECT_EQ(page.call("SignPKCS7", {data}), "||0||3001||");
    // The earlier signature was fetched with success, yet its result is empty once the gate has
    // closed.
    EXPECT_EQ(page.call("GetPKCS7Data"), "||0||||");

    EXPECT_EQ(page.call("retry"), "||0||||");
    // An unknown method shows in the first field as -1, while refusals by known methods leave that
    // field at 0 and put their code in the second.
    EXPECT_EQ(page.call("logout"), "||-1||Unknown Error!||");
    // Read last, so that the log covers every login above.
    EXPECT_EQ(agent.log().find(kPin), std::string::npos) << agent.log();
}

TEST_F(TokenAgentTest, WithoutTheSharedTextNoPagePassesAndTheAgentSaysWhyOnce)
{
    prepareToken();
    ChildAgent agent(file("agent"), kNoDisplay);
    ASSERT_TRUE(agent.waitForLog(kStarted)) << agent.log();
    const TokenSession first(caFile());
    const TokenSession second(caFile());
    EXPECT_EQ(first.authenticate(kText), "||0||3003||");
    // An empty text fails too: a missing setting must not count as an empty shared text that a
    // page could match.
    EXPECT_EQ(second.authenticate(""), "||0||3003||");
    EXPECT_EQ(second.call("SetTokenType", {"2"}), "||0||3003||");
    const std::string why = "No peer-auth-text setting";
    ASSERT_TRUE(agent.waitForLog(why)) << agent.log();
    // Both pages have been refused by now, so a message per refusal would already make two; the
    // short wait leaves room for a late one.
    EXPECT_FALSE(agent.waitForLogCount(why, 2, std::chrono::milliseconds(300)));
}

// The serial openssl reads from the certificate file, as hexadecimal digits.
std::string opensslSerial(const std::string& certPem)
{
    // openssl prints a line such as "serial=0A1F"; the text after "=" and before the line end is
    // kept, giving "0A1F".
    const std::string out = runCommand({"openssl", "x509", "-noout", "-serial", "-in", certPem}).out;
    const std::string digits = out.substr(out.find('=') + 1);
    return digits.substr(0, digits.find('\n'));
}

// Brings the agent's serial to the upper-case digits openssl prints, so that the comparison does
// not depend on case.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Covers the ways to pick a certificate, by kind, by id and by window, on a card where several
// could match, and the codes for a wrong PIN and for windows without a display.
TEST_F(TokenAgentTest, LoginAndCertificateChoiceOnACardWithThreeCertificates)
{
    const orvane::test::CardCertificates card = orvane::test::prepareCard(hsm, pki, settings);
    writeSetting("peer-auth-text", kText + "\n");
    ChildAgent agent(file("agent"), kNoDisplay);
    ASSERT_TRUE(agent.waitForLog(kStarted)) << agent.log();
    const TokenSession page(caFile());
    // The choices by window or by id are not held back by the challenge.
    EXPECT_NE(page.call("SelectCertID", {"0", "ALPHA"}), "||0||3001||");
    EXPECT_EQ(page.call("LoginUI"), "||0||3001||");
    ASSERT_EQ(page.authenticate(kText), "||0||0||");
    ASSERT_EQ(page.call("SetTokenType", {"2"}), "||0||0||");
    ASSERT_EQ(page.call("GetCardStatus"), "||0||0||");

    EXPECT_EQ(page.call("Login", {"000000"}), "||0||36897||");
    EXPECT_NE(resultOf(page.call("GetErrorMsg")), "");
    EXPECT_EQ(page.call("Login", {orvane::test::kCardPin}), "||0||0||");

    // By kind: the newest signing certificate, and the key-encipherment one.
    EXPECT_EQ(page.call("SelectCert", {"2"}), "||0||0||");
    EXPECT_EQ(page.call("GetSelectedCertCN"), "||0||Cipher Key||");
    EXPECT_EQ(page.call("SelectCert", {"1"}), "||0||0||");
    EXPECT_NE(page.call("GetSelectedCertCN"), "||0||Cipher Key||");

    // By id: the common name, upper-cased, holds the id; of several, the one
    // valid longest.
    struct IdCase {
        std::string id;
        std::string answer;
        // Null where the id must be refused; the loop then skips the questions about the selected
        // certificate.
        const orvane::test::CardCertificate* chosen;
    };
    // "ABC" and the empty id fall to beta. "alpha" fails because the id itself is not upper-cased,
    // and "CIPHER" fails although "Cipher Key" would match, so the key-encipherment certificate is
    // no candidate here.
    const IdCase cases[] = {
        {"ALPHA", "||0||0||", &card.alpha}, {"A SIGNER", "||0||0||", &card.beta}, {"ABC", "||0||0||", &card.beta},
        {"", "||0||0||", &card.beta},       {"alpha", "||0||5010||", nullptr},    {"CIPHER", "||0||5010||", nullptr},
    };
    for (const IdCase& c : cases) {
        EXPECT_EQ(page.call("SelectCertID", {"0", c.id}), c.answer) << c.id;
        if (!c.chosen)
            continue;
        EXPECT_EQ(page.call("GetSelectedCertCN"), "||0||" + c.chosen->commonName + "||") << c.id;
        // The serial settles which certificate was taken, which a common name alone need not do.
        EXPECT_EQ(upper(resultOf(page.call("GetSelectedCertSerial"))), opensslSerial(c.chosen->cert.certPem)) << c.id;
    }
    EXPECT_EQ(page.call("SelectCertID2", {"0", "ALPHA", "x"}), "||0||5004||");
    EXPECT_EQ(page.call("GetErrorCode"), "||0||5004||");

    // Without a display every window answers as cancelled.
    EXPECT_EQ(page.call("SelectCertUI", {"0"}), "||0||5070||");
    EXPECT_EQ(page.call("LoginUI"), "||0||5070||");
    // An empty PIN makes Login answer as LoginUI does, with the code of a cancelled window rather
    // than that of a wrong PIN.
    EXPECT_EQ(page.call("Login", {""}), "||0||5070||");
    EXPECT_EQ(page.call("GetErrorMsg"), "||0||User canceled!||");
    EXPECT_EQ(agent.log().find(orvane::test::kCardPin), std::string::npos) << agent.log();
}

} // namespace
