// Every method name of the PFX service, called over HTTPS on the OrvaneAgent
// program in the order of the worker's vocabulary, once before the page has
// passed the challenge and once after it with a PFX chosen: each answer has
// status 0 and the result kind of its method, no name is unknown, and the
// agent's log files keep none of the secrets the page sent.
#include <filesystem>
#include <map>
#include <optional>

#include "CapiAgentFixture.h"

namespace {

using orvane::test::base64;
using orvane::test::openssl;
using orvane::test::resultOf;

enum class Kind { Number, Text };

struct Row {
    std::string name;
    std::vector<std::string> params;
    Kind kind;
    // Whole answers where the call sequence fixes them.
    std::optional<std::string> before = std::nullopt;
    std::optional<std::string> after = std::nullopt;
};

const std::string kPassword = "vocab-pfx-pw";
const std::string kNewPassword = "vocab-new-pw";
const std::string kKey = "0123456789ABCDEFFEDCBA9876543210A1B2C3D4E5F60718";
const std::string kIv = "1122334455667788";
const std::string kPlain = "Plaintext 7C31 to encrypt";
const std::string kRefused = "||0||3003||";
const std::string kEmpty = "||0||||";

// An optional minus sign and at least one decimal digit.
bool isNumber(const std::string& text)
{
    const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
    return text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
}

class CapiVocabularyAgentTest : public orvane::test::CapiAgentFixture {
protected:
    void SetUp() override
    {
        CapiAgentFixture::SetUp();
        signer = pki.issue("vocab", orvane::test::certSpec("/C=TW/O=Orvane Bank/CN=Vocab Signer",
                                                           "digitalSignature,nonRepudiation,keyEncipherment"));
        pfx = pki.makePfx("vocab", signer, kPassword);
        folder = pfx.substr(0, pfx.rfind('/'));
        name = pfx.substr(pfx.rfind('/') + 1);
        std::filesystem::copy_file(pfx, folder + "/change.pfx");
    }

    // The 75 names in vocabulary order. Before the challenge (a wrong answer
    // at VerifyServerResponse) every gated operation answers 3003 and every
    // gated text an empty one; after it, without a display, the rows that
    // need a window answer the cancel code.
    std::vector<Row> vocabulary() const
    {
        const Kind N = Kind::Number;
        const Kind T = Kind::Text;
        const std::string certB64 = base64(orvane::test::readFile(signer.certDer));
        const std::string digest = base64(std::string(32, '\x5a'));
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IFX><XferAddRq Id=\"r1\"><Amt>pay</Amt></XferAddRq></IFX>\n";
        const std::string subject = "||0||CN=Vocab Signer, C=TW, O=Orvane Bank||";
        return {
            {"GetDllVersion", {}, T, "||0||4.3.1.6||", "||0||4.3.1.6||"},
            {"GetErrorCode", {}, N},
            {"GetCapiErrorCode", {}, N},
            {"getErrorCode", {}, N},
            {"GetErrorMsg", {}, T},
            {"getErrorMsg", {}, T},
            {"GetOSName", {}, T},
            {"GetMacAddress", {}, T},
            {"GetUserHomePath", {}, T, "||0||" + home.path() + "/agent||", "||0||" + home.path() + "/agent||"},
            {"SetEncoding", {"1"}, N, "||0||0||", "||0||0||"},
            {"RegReadHKCU", {"Software\\Orvane"}, T, kEmpty, kEmpty},
            {"RegWriteHKCUInt", {"Software\\Orvane", "1"}, N, "||0||-1||", "||0||-1||"},
            {"RegWriteHKCUStr", {"Software\\Orvane", "v"}, N, "||0||-1||", "||0||-1||"},
            {"RegReadHKLM", {"Software\\Orvane"}, T, kEmpty, kEmpty},
            {"GetServerAuth", {}, T},
            {"VerifyServerResponse", {"00"}, N, kRefused, "||0||0||"},
            {"GetAuthenState", {}, N, kRefused, "||0||0||"},
            {"CreatePKCS10", {"Vocab 名", "2048", "1"}, T, kEmpty},
            {"CAPI_CreatePKCS10", {"Vocab 名", "2048"}, T, kEmpty},
            {"CreatePKCS10Pair", {"Vocab", "2048", "1"}, N, "||0||5004||", "||0||5004||"},
            {"GetCsrForSign", {}, T, kEmpty},
            {"GetCsrForEncrypt", {}, T, kEmpty, kEmpty},
            {"AcceptPKCS7", {certB64}, N, kRefused, "||0||5070||"},
            {"CAPI_AcceptPKCS7", {certB64}, N, kRefused, "||0||5070||"},
            // The PKI's certificate has no waiting key file here.
            {"AcceptPKCS7_2", {folder, "accepted.pfx", kPassword, certB64, "0"}, N, kRefused, "||0||5204||"},
            {"PresetPasswdLengthRange", {"4", "16"}, N, "||0||0||", "||0||0||"},
            {"QueryPfxInfo", {folder, name, kPassword, "0", "0"}, N, kRefused, "||0||0||"},
            {"ChangePfxPasswd", {folder, "change.pfx", kPassword, kNewPassword, "0"}, N, kRefused, "||0||0||"},
            {"Hash", {"abc", "19"}, T, kEmpty, "||0||" + base64(openssl({"dgst", "-sha256", "-binary"}, "abc")) + "||"},
            {"HashFile", {pfx, "3"}, T, kEmpty},
            {"ExportMobileFromPfx", {folder, name, kPassword, "0", "0"}, T, kEmpty, kEmpty},
            {"GetExportedPfxFilePath", {}, T},
            {"GetExportedPfxFileName", {}, T},
            {"SelectSigner", {"//S_C=TW//", "0"}, N, kRefused, "||0||5070||"},
            {"SelectSignerEx", {"//S_C=TW//", folder, name, kPassword, "", "0"}, N, kRefused, "||0||0||"},
            {"GetSignerPfxFilePath", {}, T, std::nullopt, "||0||" + folder + "||"},
            {"GetSignerPfxFileName", {}, T, std::nullopt, "||0||" + name + "||"},
            {"SignPkcs1", {"data", "16384"}, T, kEmpty},
            {"SignPkcs1Hashed", {digest, "0"}, T, kEmpty},
            {"SignPkcs7", {"data", "16384"}, T, kEmpty},
            {"DecryptPdf", {"bm90IGEgbWVzc2FnZQ==", "0"}, N, kRefused},
            {"SavePdf", {}, N, kRefused},
            {"ShowPdf", {}, N, kRefused},
            {"DeletePdf", {}, N, kRefused},
            {"IFXSign", {xml, "Sig1", "r1", "0"}, T, kEmpty},
            {"GetCertB64", {}, T, std::nullopt, "||0||" + certB64 + "||"},
            {"CAPI_GetRtnCert", {}, T, std::nullopt, "||0||" + certB64 + "||"},
            {"GetCertSubject", {}, T, std::nullopt, subject},
            {"CAPI_CertGetSubject", {}, T, std::nullopt, subject},
            {"GetCertSubjectCN", {}, T, std::nullopt, "||0||Vocab Signer||"},
            {"GetCertIssuer", {}, T, std::nullopt, "||0||CN=Orvane Test CA||"},
            {"CAPI_CertGetIssuer", {}, T, std::nullopt, "||0||CN=Orvane Test CA||"},
            {"GetCertSerial", {}, T},
            {"CAPI_CertGetSerialNumber", {}, T},
            {"GetCertNotBefore", {}, T},
            {"CAPI_CertGetNotBefore", {}, T},
            {"GetCertNotAfter", {}, T},
            {"CAPI_CertGetNotAfter", {}, T},
            {"GetCertFinger", {}, T},
            {"CAPI_CertGetDigest", {}, T},
            {"GetCertKeyUsage", {}, T, "||0||0||", "||0||0||"},
            {"XMLCAPI_IFXSign", {xml, "Sig1", "r1", "0"}, N, kRefused, "||0||5070||"},
            {"CAPI_PFXSign", {"", "", "data"}, N, kRefused, "||0||5070||"},
            {"CAPI_SetKeyBits", {"2048"}, N, "||0||0||", "||0||0||"},
            {"CAPI_SetProviderName", {"p"}, N, "||0||0||", "||0||0||"},
            {"CAPI_SetProviderType", {"1"}, N, "||0||0||", "||0||0||"},
            {"CAPI_SetKeySpec", {"1"}, N, "||0||0||", "||0||0||"},
            {"CAPI_SetGenKeyFlags", {"1"}, N, "||0||0||", "||0||0||"},
            {"CAPI_SetHashAlgorithm", {"sha256"}, N, "||0||0||", "||0||0||"},
            {"SymEncrypt", {kPlain, kKey}, T, kEmpty},
            {"SymEncrypt2", {kKey, kPlain, kIv}, T, kEmpty},
            {"SymDecrypt", {"AAAAAAAAAAA=", kKey}, T, kEmpty},
            {"SymDecrypt2", {kKey, "AAAAAAAAAAA=", kIv}, T, kEmpty},
            {"CertEncryptPkcs7", {kPlain, certB64}, T, kEmpty},
            {"retry", {}, T},
        };
    }

    // Calls every row, checking frame and kind; past the challenge the
    // challenge rows answer a real one. The answers by name.
    std::map<std::string, std::string> callAll(bool authenticated)
    {
        std::map<std::string, std::string> answers;
        std::string previous;
        std::string challenge;
        for (Row row : vocabulary()) {
            if (authenticated && row.name == "VerifyServerResponse")
                row.params = {orvane::test::responseTo(orvane::test::kText, challenge)};
            const std::string body = page->call(row.name, row.params);
            SCOPED_TRACE(row.name + " answered " + body);
            answers[row.name] = body;
            if (row.name == "GetServerAuth")
                challenge = resultOf(body);
            EXPECT_NE(body, "||-1||Unknown Error!||");
            EXPECT_EQ(body.rfind("||0||", 0), 0u);
            EXPECT_TRUE(body.size() >= 7 && body.compare(body.size() - 2, 2, "||") == 0);
            if (row.kind == Kind::Number) {
                EXPECT_TRUE(isNumber(resultOf(body)));
            }
            const std::optional<std::string>& expected = authenticated ? row.after : row.before;
            if (expected) {
                EXPECT_EQ(body, *expected);
            }
            if (row.name == "retry") {
                EXPECT_EQ(body, previous);
            }
            previous = body;
        }
        return answers;
    }

    orvane::test::IssuedCert signer;
    std::string pfx;
    std::string folder;
    std::string name;
};

TEST_F(CapiVocabularyAgentTest, EveryNameBeforeAndAfterTheChallenge)
{
    // A fresh session: "retry" has nothing kept yet, twice; an unknown name
    // is kept like any answer; names differ by case.
    EXPECT_EQ(page->call("retry"), kEmpty);
    EXPECT_EQ(page->call("retry"), kEmpty);
    EXPECT_EQ(page->call("geterrorcode"), "||-1||Unknown Error!||");
    EXPECT_EQ(page->call("retry"), "||-1||Unknown Error!||");

    callAll(false);
    ASSERT_EQ(vocabulary().size(), 75u);

    const std::map<std::string, std::string> answers = callAll(true);
    for (const char* text : {"CreatePKCS10", "CAPI_CreatePKCS10", "GetCsrForSign", "SignPkcs1", "SignPkcs1Hashed",
                             "SignPkcs7", "IFXSign", "SymEncrypt", "SymEncrypt2", "CertEncryptPkcs7", "GetCertFinger"})
        EXPECT_NE(answers.at(text), kEmpty) << text;
    EXPECT_EQ(answers.at("GetCsrForSign"), answers.at("CAPI_CreatePKCS10"));
    EXPECT_EQ(answers.at("HashFile"),
              "||0||" + base64(openssl({"dgst", "-sha256", "-binary"}, orvane::test::readFile(pfx))) + "||");

    // The password change took: the copy opens with the new password only.
    const auto opensWith = [&](const std::string& password) {
        return orvane::test::runCommand({"openssl", "pkcs12", "-legacy", "-in", folder + "/change.pfx", "-passin",
                                         "pass:" + password, "-noout"})
                   .exitCode == 0;
    };
    EXPECT_TRUE(opensWith(kNewPassword));
    EXPECT_FALSE(opensWith(kPassword));

    // The ignored settings leave the last error as it was.
    EXPECT_EQ(page->call("HashFile", {file("missing"), "3"}), kEmpty);
    EXPECT_EQ(page->call("CAPI_SetKeySpec", {"2", "x"}), "||0||0||");
    EXPECT_EQ(page->call("GetErrorCode"), "||0||8002||");
    EXPECT_EQ(page->call("getErrorCode"), "||0||8002||");

    // None of the page's secrets stands in the log files.
    const std::string log = agent->log();
    ASSERT_NE(log.find("SelectSignerEx"), std::string::npos) << "no log kept";
    for (const std::string& secret : {kPassword, kNewPassword, kKey, kPlain})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A subject value that is not UTF-8 (a T61String of Latin-1 bytes) has no
// text form: the page receives "(null)" in its place.
TEST_F(CapiVocabularyAgentTest, ASubjectThatIsNotUtf8AnswersNull)
{
    orvane::test::writeFile(file("latin1.cnf"),
                            "[req]\ndistinguished_name = dn\nstring_mask = default\nprompt = no\n"
                            "[dn]\nC = TW\nCN = Caf\xe9\n");
    openssl({"req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", file("latin1.key"), "-config",
             file("latin1.cnf"), "-days", "2", "-out", file("latin1.crt")});
    openssl({"pkcs12", "-export", "-inkey", file("latin1.key"), "-in", file("latin1.crt"), "-passout",
             "pass:" + kPassword, "-out", file("latin1.pfx")});
    ASSERT_EQ(page->authenticate(), "||0||0||");
    ASSERT_EQ(page->call("SelectSignerEx", {"//S_C=TW//", home.path(), "latin1.pfx", kPassword, "", "0"}), "||0||0||");
    EXPECT_EQ(page->call("GetCertSubject"), "||0||(null)||");
    EXPECT_EQ(page->call("GetCertIssuer"), "||0||(null)||");
    EXPECT_EQ(page->call("GetCertSerial").rfind("||0||", 0), 0u);
}

} // namespace
