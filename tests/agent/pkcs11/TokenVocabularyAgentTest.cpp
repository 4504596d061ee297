// Every method name of the token service, called over HTTPS on the
// OrvaneAgent program with a SoftHSM2 token and typical parameters, in the
// order a page's vocabulary lists them: each answer is framed with status 0
// and the result kind of its method, and no name is unknown to the worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "ChildAgent.h"
#include "TokenAgentFixture.h"
#include "TokenMethodTable.h"
#include "TokenSession.h"

namespace {

using orvane::test::kPin;

Gate tokenMethodGate(const std::string& name)
{
    const TokenMethod* method = findTokenMethod(name);
    return method != nullptr ? method->gate : Gate::PeerAuthenticated;
}
using orvane::test::resultOf;

enum class Kind { Number, Text };

struct MethodCall {
    std::string name;
    std::vector<std::string> params;
    Kind kind;
    // The whole body where the outcome is fixed by the call sequence.
    std::optional<std::string> body = std::nullopt;
};

// An optional minus sign and at least one decimal digit.
bool isNumber(const std::string& text)
{
    const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
    return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

const std::string kKey = "0123456789ABCDEFFEDCBA9876543210A1B2C3D4E5F60718";
// The texts a page wants encrypted: they must never reach a log.
const std::string kPlain = "Plaintext 4F2A9C to encrypt";
const std::string kIv = "1122334455667788";

class TokenVocabularyAgentTest : public orvane::test::TokenPageTest {
protected:
    // The calls in vocabulary order; the certificate and signature texts the
    // later calls need come from the session's earlier answers.
    std::vector<MethodCall> vocabulary(const std::string& certB64, const std::string& pkcs7B64) const
    {
        const Kind N = Kind::Number;
        const Kind T = Kind::Text;
        return {
            {"GetDllVersion", {}, T, "||0||4.3.1.6||"},
            {"GetErrorCode", {}, N},
            {"getErrorCode", {}, N},
            {"GetErrorMsg", {}, T},
            {"getErrorMsg", {}, T},
            {"GetServerAuth", {}, T},
            {"VerifyServerResponse", {"00"}, N, "||0||3003||"},
            {"GetAuthenState", {}, N, "||0||3003||"},
            {"SetTokenType", {"2"}, N, "||0||3003||"},
            {"GetCardType", {}, N, "||0||0||"},
            {"GetCardStatus", {}, N, "||0||1||"},
            {"Login", {kPin}, N, "||0||3003||"},
            {"Logout", {}, N, "||0||3003||"},
            {"ICCardInsertCheck", {"1"}, N, "||0||3003||"},
            {"SelectCert", {"1"}, N, "||0||3003||"},
            {"GetSelectedCertB64", {}, T},
            {"GetSelectedCertSubject", {}, T},
            {"GetSelectedCertIssuer", {}, T},
            {"GetSelectedCertSerial", {}, T},
            {"GetSelectedCertNotBefore", {}, T},
            {"GetSelectedCertNotAfter", {}, T},
            {"GetSelectedCertCN", {}, T},
            {"GetSelectedCertFinger", {}, T},
            {"GetCertFinger", {}, T},
            {"GetZELAPKICardInfo", {}, N},
            {"GetZELACardSN", {}, T},
            {"GetZELACardType", {}, T},
            {"GetGPKICardNo", {}, T},
            {"GetHiCertType", {}, T},
            {"GetHiCertTailCitizenID", {}, T},
            {"GetHiCertUniformOrganizationID", {}, T},
            {"GetHiCertEntityOID", {}, T},
            {"GetCardPriSec", {}, T},
            {"GetHiCertCaName", {}, T},
            {"GetHiCertSubjectTypeDiz", {}, T},
            {"GetHiCertSubjectTypeEng", {}, T},
            {"SetEncoding", {"1"}, N},
            {"SignPKCS1", {"data"}, N, "||0||3003||"},
            {"SignPKCS1ByFile", {file("absent.bin")}, N, "||0||3003||"},
            {"GetPKCS1SignData", {}, T, "||0||||"},
            {"GetPKCS1Data", {}, T, "||0||||"},
            {"SignPKCS7", {"data"}, N, "||0||3003||"},
            {"SignPKCS7ByFile", {file("absent.bin")}, N, "||0||3003||"},
            {"GetPKCS7Data", {}, T, "||0||||"},
            {"SignPkcs1Hashed", {"MDEyMzQ1Njc4OTAxMjM0NTY3ODk="}, N, "||0||3003||"},
            {"SignPKCS7ForID", {R"({"id":"A123456789"})"}, N, "||0||3003||"},
            {"SignPKCS7UTF8", {"data"}, N, "||0||3003||"},
            {"DecryptPdf", {"bm90IGEgbWVzc2FnZQ==", "0"}, N, "||0||3003||"},
            {"SavePdf", {}, N, "||0||3003||"},
            {"ShowPdf", {}, N, "||0||3003||"},
            {"DeletePdf", {}, N, "||0||3003||"},
            {"VerifyPKCS7", {pkcs7B64}, N, "||0||3003||"},
            {"GetVerifiedCertB64", {}, T, "||0||||"},
            {"GetVerifiedContent", {}, T, "||0||||"},
            {"GetVerifiedCertSubject", {}, T, "||0||||"},
            {"GetVerifiedCertIssuer", {}, T, "||0||||"},
            {"GetVerifiedCertNotBefore", {}, T, "||0||||"},
            {"GetVerifiedCertNotAfter", {}, T, "||0||||"},
            {"GetVerifiedCertSerial", {}, T, "||0||||"},
            {"MakePKCS10", {"1", "1024", "Vocabulary"}, N, "||0||3003||"},
            {"GetBase64CSR", {}, T},
            {"GetBase64MAC", {}, T},
            {"ImportCert", {certB64, ""}, N, "||0||3003||"},
            {"IFXSign", {"<a/>", "Sig", "Ref", "0"}, N, "||0||3003||"},
            {"GetIFXSignData", {}, T, "||0||||"},
            {"Hash", {"data", "2"}, N, "||0||3003||"},
            {"HashFile", {file("absent.bin"), "2"}, N, "||0||3003||"},
            {"GetHashedData", {}, T, "||0||||"},
            {"SymEncrypt", {kKey, kPlain}, N, "||0||3003||"},
            {"SymEncrypt2", {kKey, kPlain, kIv}, N, "||0||3003||"},
            {"GetSymEncryptedData", {}, T, "||0||||"},
            {"SymDecrypt", {kKey, "AAAAAAAAAAA="}, N, "||0||3003||"},
            {"SymDecrypt2", {kKey, "AAAAAAAAAAA=", kIv}, N, "||0||3003||"},
            {"GetSymDecryptedData", {}, T, "||0||||"},
            {"CertEncrypt", {certB64, kPlain}, N, "||0||3003||"},
            {"GetCertEncryptedData", {}, T, "||0||||"},
            {"CreatePKCS10", {"Vocabulary", "1024", "1"}, N, "||0||3003||"},
            {"GetPKCS10", {}, T},
            {"AcceptPKCS7", {certB64, "0"}, N, "||0||3003||"},
            {"ChangeCardPasswd", {kPin, kPin}, N, "||0||3003||"},
            {"ChangePin", {kPin, kPin}, N, "||0||3003||"},
            {"GetCardSerial", {}, T},
            {"GetBasicData", {}, T},
            {"LoginUI", {}, N, "||0||3003||"},
            {"SelectCertUI", {"0"}, N},
            {"SelectCertID", {"0", "Signer"}, N},
            {"SelectCertID2", {"0", "", ""}, N, "||0||5004||"},
            {"ClearExpiredCert", {}, N, "||0||3003||"},
            {"retry", {}, N, "||0||3003||"},
        };
    }

    // Calls every method and checks its frame; the bodies by name.
    std::map<std::string, std::string> callAll(const std::vector<MethodCall>& calls)
    {
        std::map<std::string, std::string> answers;
        for (const MethodCall& call : calls) {
            const std::string body = page->call(call.name, call.params);
            answers[call.name] = body;
            SCOPED_TRACE(call.name + " answered " + body);
            EXPECT_NE(body, "||-1||Unknown Error!||");
            EXPECT_EQ(body.rfind("||0||", 0), 0u);
            EXPECT_GE(body.size(), 7u);
            EXPECT_EQ(body.substr(body.size() - 2), "||");
            if (call.kind == Kind::Number) {
                EXPECT_TRUE(isNumber(resultOf(body)));
            }
            if (call.body) {
                EXPECT_EQ(body, *call.body);
            }
        }
        return answers;
    }
};

// A page that failed the challenge: every gated method answers 3003 and the
// getters answer empty texts; no name is unknown.
TEST_F(TokenVocabularyAgentTest, EveryMethodAnswersItsFrameBeforeTheChallengeIsPassed)
{
    startWithToken();
    const std::map<std::string, std::string> answers = callAll(vocabulary("MIIB", "MIIB"));
    EXPECT_EQ(page->call("logout"), "||-1||Unknown Error!||");

    // The table's gate column decides which rows answered the state: the
    // card queries answer their own "nothing" values when refused, the
    // challenge's own rows report the state whatever the gate, and
    // SetEncoding answers the last code, here the refusal before it.
    const std::map<std::string, std::string> refusedOtherwise = {{"GetCardType", "||0||0||"},
                                                                 {"GetCardStatus", "||0||1||"}};
    const std::set<std::string> reportingTheState = {"VerifyServerResponse", "GetAuthenState", "SetEncoding"};
    const std::string refused = "||0||3003||";
    for (const TokenMethod& method : tokenMethods()) {
        SCOPED_TRACE(method.name);
        const auto answer = answers.find(method.name);
        ASSERT_NE(answer, answers.end()) << "a row missing from the vocabulary";
        if (method.gate == Gate::PeerAuthenticated) {
            const auto other = refusedOtherwise.find(method.name);
            EXPECT_EQ(answer->second, other != refusedOtherwise.end() ? other->second : refused);
        } else if (reportingTheState.count(method.name) == 0) {
            EXPECT_NE(answer->second, refused);
        }
    }
    // The choice rows are open: they answer before the challenge is passed.
    EXPECT_EQ(tokenMethodGate("SelectCertUI"), Gate::Open);
    EXPECT_EQ(tokenMethodGate("SelectCertID"), Gate::Open);
}

// A page past the challenge, logged in with the signing certificate chosen:
// every method runs on the token.
TEST_F(TokenVocabularyAgentTest, EveryMethodRunsForAnAuthenticatedPage)
{
    startWithToken();
    ASSERT_NO_FATAL_FAILURE(logIn());
    ASSERT_EQ(page->call("SelectCert", {"1"}), "||0||0||");
    ASSERT_EQ(page->call("SignPKCS7", {"vocabulary"}), "||0||0||");
    const std::string certB64 = resultOf(page->call("GetSelectedCertB64"));
    const std::string pkcs7B64 = resultOf(page->call("GetPKCS7Data"));

    // Past the challenge the gate no longer decides the outcome: frames and
    // result kinds only, with the fixed outcomes checked below.
    std::vector<MethodCall> calls = vocabulary(certB64, pkcs7B64);
    for (MethodCall& call : calls)
        if (call.name != "GetDllVersion" && call.name != "SelectCertID2")
            call.body.reset();
    // Logging out here would end the session for the calls that follow.
    for (MethodCall& call : calls)
        if (call.name == "Logout" || call.name == "VerifyServerResponse" || call.name == "GetServerAuth")
            call.name = "GetAuthenState";
    // The presence check opens the token anew, which ends the login: log in
    // again after it so the operations that follow run signed in.
    const auto check = std::find_if(calls.begin(), calls.end(),
                                    [](const MethodCall& call) { return call.name == "ICCardInsertCheck"; });
    ASSERT_NE(check, calls.end());
    callAll({calls.begin(), check + 1});
    ASSERT_EQ(page->call("Login", {kPin}), "||0||0||");
    ASSERT_EQ(page->call("SelectCert", {"1"}), "||0||0||");
    callAll({check + 1, calls.end()});
    // Still signed in at the end: the tidying kept the card's certificate.
    EXPECT_EQ(page->call("SelectCert", {"1"}), "||0||0||");
    EXPECT_EQ(resultOf(page->call("GetSelectedCertB64")), certB64);

    EXPECT_EQ(page->call("GetAuthenState"), "||0||0||");
    EXPECT_EQ(page->call("Hash", {"data", "2"}), "||0||0||");
    EXPECT_EQ(page->call("retry"), "||0||0||");
    EXPECT_EQ(page->call("SelectCert", {"1"}), "||0||0||");
    EXPECT_EQ(page->call("VerifyPKCS7", {pkcs7B64}), "||0||0||");
    EXPECT_EQ(page->call("SelectCertID2", {"1", "a", "b"}), "||0||5004||");
    EXPECT_EQ(page->call("GetErrorCode"), "||0||5004||");

    // A decrypted text, then the whole log (the log files and the system
    // log): no PIN, key, plaintext or decrypted text, and no line showing
    // more than 6000 characters of a value.
    ASSERT_EQ(page->call("SymEncrypt", {kKey, kPlain}), "||0||0||");
    ASSERT_EQ(page->call("SymDecrypt", {kKey, resultOf(page->call("GetSymEncryptedData"))}), "||0||0||");
    const std::string decrypted = resultOf(page->call("GetSymDecryptedData"));
    ASSERT_FALSE(decrypted.empty());
    EXPECT_EQ(page->call("Hash", {std::string(20000, 'x'), "2"}), "||0||0||");
    const std::string log = agent->log();
    for (const std::string& secret : {kPin, kKey, kPlain, decrypted})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    std::size_t lineStart = 0;
    for (std::size_t end; (end = log.find('\n', lineStart)) != std::string::npos; lineStart = end + 1)
        EXPECT_LT(end - lineStart, 6300u) << log.substr(lineStart, 200);
}

} // namespace
