// The PFX worker in the test process on the real certificate library: the
// method table's conversions and framing, "retry", the rows that choose the
// signer first (with the scripted signer window), and the log masking of
// its secret parameters.
#include <gtest/gtest.h>

#include <map>

#include "CapiTestSupport.h"
#include "HttpReqInfo.h"
#include "SensitiveParameters.h"
#include "WorkerObjectCAPI.h"

namespace {

using orvane::test::kPassword;

// Drives the worker through processRequest with hand-built requests, so the answers checked are
// the framed texts a page would receive. The state lives in the worker between calls: the
// challenge result, the chosen signer, the encoding, the last error and the last answer. A new
// worker is made for each test, so tests that need the gate open call authenticate first, and
// those that need a certificate call chooseSigner after it.
class CapiWorkerTest : public orvane::test::CapiBackEndTest {
protected:
    void SetUp() override
    {
        CapiBackEndTest::SetUp();
        worker = std::make_unique<WorkerObjectCAPI>("token", 437, ZELA_LIBRARY);
    }

    void TearDown() override
    {
        // ClosingReleasesTheBackEnd has already closed the worker when this runs, so closeWorker
        // must accept a second call.
        worker->closeWorker();
        CapiBackEndTest::TearDown();
    }

    std::string call(const std::string& method, const std::vector<std::string>& params = {})
    {
        HttpReqInfo request;
        request.setRequestServiceName(method);
        HttpReqInfo::Dictionary dictionary;
        // Names count from 1: params[0] travels as "Param1". The indexes in the masking test count
        // the same way, so SelectSignerEx's password, fourth in the list, is index 4.
        for (std::size_t i = 0; i < params.size(); ++i)
            dictionary["Param" + std::to_string(i + 1)] = params[i];
        request.setRequestParameter(dictionary);
        return worker->processRequest(&request);
    }

    // GetServerAuth hands out the challenge, and the response is computed from that challenge and
    // the shared text. A failed ASSERT here only leaves this helper, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void authenticate()
    {
        const std::string challenge = orvane::test::resultOf(call("GetServerAuth"));
        ASSERT_EQ(call("VerifyServerResponse", {orvane::test::responseTo(orvane::test::kText, challenge)}), "||0||0||");
    }

    // Passing the folder, file name and password chooses the signer without a scripted window. The
    // challenge must have been passed first.
    void chooseSigner()
    {
        ASSERT_EQ(call("SelectSignerEx", {"//S_C=TW//", folderOf(pfxPath), nameOf(pfxPath), kPassword, "", "0"}),
                  "||0||0||");
    }

    // Computes the expected SHA-256 outside the worker. The Base64 step runs the openssl command
    // with -A, which keeps the text on one line as the answers have it; file "d" is overwritten on
    // each call.
    std::string hashOf(const std::string& bytes)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        orvane::test::writeFile(home.file("d"), std::string(reinterpret_cast<char*>(digest), length));
        return orvane::test::runChecked({"openssl", "base64", "-A", "-in", home.file("d")});
    }

    std::unique_ptr<WorkerObjectCAPI> worker;
};

TEST_F(CapiWorkerTest, FramingRetryAndNames)
{
    EXPECT_EQ(call("retry"), "||0||||");
    EXPECT_EQ(call("retry"), "||0||||");
    EXPECT_EQ(call("GetDllVersion"), "||0||4.3.1.6||");
    // Method names are case-sensitive, and the answer to an unknown name is kept too, so the next
    // "retry" repeats it.
    EXPECT_EQ(call("getdllversion"), "||-1||Unknown Error!||");
    EXPECT_EQ(call("retry"), "||-1||Unknown Error!||");
    // "CreatePKCS10" takes any third parameter as none.
    EXPECT_EQ(call("CreatePKCS10", {"name", "2048", "7"}), "||0||||");
    // A refused text method answers an empty text, so the reason is found only by asking for the
    // last error; 3001 means here that no challenge has been answered yet.
    EXPECT_EQ(call("GetErrorCode"), "||0||3001||");

    EXPECT_EQ(call("Hash", {"abc", "3"}), "||0||||");
    for (const char* name : {"GetErrorCode", "getErrorCode", "GetCapiErrorCode"})
        EXPECT_EQ(call(name), "||0||3001||") << name;
    // The setting answers 0 but does not clear the last error: the 3001 left by Hash is still
    // there on the next call.
    EXPECT_EQ(call("CAPI_SetKeySpec", {"1", "2"}), "||0||0||");
    EXPECT_EQ(call("GetErrorCode"), "||0||3001||");
    EXPECT_EQ(call("GetOSName"), "||0||MacOS||");
    EXPECT_EQ(call("GetCertKeyUsage"), "||0||0||");
    EXPECT_EQ(call("CreatePKCS10Pair", {"n", "2048", "1"}), "||0||5004||");
    EXPECT_EQ(call("RegWriteHKCUInt", {"k", "1"}), "||0||-1||");
    EXPECT_EQ(call("SetEncoding", {"3"}), "||0||0||");
    // The value 3 is answered with 0, yet the back-end's encoding reads 0. The next test shows
    // that 3 also ends an earlier setting of 2.
    EXPECT_EQ(worker->backEnd()->GetEncoding(), 0);
}

TEST_F(CapiWorkerTest, ParametersAreConvertedAsTheRowsSay)
{
    ASSERT_NO_FATAL_FAILURE(authenticate());
    // Hash: the text's own bytes with 0x10 in the flags, else UTF-16LE.
    const std::string text = "abc";
    EXPECT_EQ(call("Hash", {text, "19"}), "||0||" + hashOf(text) + "||");
    // 19 is 0x13, while 3 is 0x03, 35 is 0x23 and 51 is 0x33. The last one carries 0x10 as well,
    // but with 0x20 beside it the text is still hashed as UTF-16LE.
    for (const char* flags : {"3", "35", "51"})
        EXPECT_EQ(call("Hash", {text, flags}), "||0||" + hashOf(orvane::test::utf16le(text)) + "||") << flags;

    // HashFile reads the file only after the challenge; a missing one is 8002.
    EXPECT_EQ(call("HashFile", {home.file("missing"), "3"}), "||0||||");
    EXPECT_EQ(call("GetErrorCode"), "||0||8002||");
    orvane::test::writeFile(home.file("present"), text);
    EXPECT_EQ(call("HashFile", {home.file("present"), "19"}), "||0||" + hashOf(text) + "||");
    // A name is never cut at a NUL byte to reach another file.
    const std::string nul(1, '\0');
    // The part before the NUL names a file that exists, so a name cut there would give a hash
    // instead of 8002. The PFX name below is built the same way and would otherwise answer 0.
    EXPECT_EQ(call("HashFile", {home.file("present") + nul + "x", "19"}), "||0||||");
    EXPECT_EQ(call("GetErrorCode"), "||0||8002||");
    EXPECT_EQ(
        call("SelectSignerEx", {"//S_C=TW//", folderOf(pfxPath), nameOf(pfxPath) + nul + "x", kPassword, "", "0"}),
        "||0||5005||");

    ASSERT_NO_FATAL_FAILURE(chooseSigner());
    // Data "by encoding": C-string bytes after SetEncoding 2, UTF-16LE otherwise.
    const std::string key(48, 'A');
    const std::string iv(16, '0');
    EXPECT_EQ(call("SetEncoding", {"2"}), "||0||0||");
    const std::string asText = orvane::test::resultOf(call("SymEncrypt2", {key, text, iv}));
    EXPECT_EQ(call("SetEncoding", {"3"}), "||0||0||");
    const std::string asUtf16 = orvane::test::resultOf(call("SymEncrypt2", {key, text, iv}));
    // Both decryptions run under encoding 3, yet the first returns the 3 bytes of "abc" and the
    // second its 6 UTF-16LE bytes: the setting shapes what is encrypted, not what comes back.
    const std::string plainText = orvane::test::resultOf(call("SymDecrypt2", {key, asText, iv}));
    const std::string plainUtf16 = orvane::test::resultOf(call("SymDecrypt2", {key, asUtf16, iv}));
    EXPECT_EQ(orvane::test::base64Decode(plainText, home), text);
    EXPECT_EQ(orvane::test::base64Decode(plainUtf16, home), orvane::test::utf16le(text));
    // A decrypted answer is secret.
    EXPECT_TRUE(worker->lastAnswerIsSecret());
    EXPECT_TRUE(worker->isSecretAnswer("SymDecrypt"));

    // A Base64 digest holding a line break passes no bytes.
    const std::string digest = hashOf("x");
    // The unbroken digest signs first, so the 5005 that follows can only come from the line break.
    EXPECT_NE(orvane::test::resultOf(call("SignPkcs1Hashed", {digest})), "");
    EXPECT_EQ(call("SignPkcs1Hashed", {digest.substr(0, 10) + "\n" + digest.substr(10)}), "||0||||");
    EXPECT_EQ(call("GetErrorCode"), "||0||5005||");
}

TEST_F(CapiWorkerTest, CertificateTextsForThePage)
{
    ASSERT_NO_FATAL_FAILURE(authenticate());
    ASSERT_NO_FATAL_FAILURE(chooseSigner());
    EXPECT_EQ(call("GetCertSubject"), "||0||CN=Orvane Signer, C=TW, O=Orvane Bank||");
    EXPECT_EQ(call("CAPI_CertGetIssuer"), "||0||CN=Orvane Test CA||");
    EXPECT_EQ(call("GetCertSubjectCN"), "||0||Orvane Signer||");
    EXPECT_EQ(call("GetSignerPfxFileName"), "||0||" + nameOf(pfxPath) + "||");
}

TEST_F(CapiWorkerTest, SigningRowsChooseTheSignerInTheWindowFirst)
{
    ASSERT_NO_FATAL_FAILURE(authenticate());
    // With false as the last argument the choice ends in the cancel code 5070, which the row
    // answers in place of a signature.
    whenSignerWindow(pfxPath, kPassword, false);
    EXPECT_EQ(call("CAPI_PFXSign", {"", "", "data"}), "||0||5070||");
    EXPECT_EQ(call("retry"), "||0||5070||");

    whenSignerWindow(pfxPath, kPassword);
    const std::string signature = orvane::test::resultOf(call("CAPI_PFXSign", {"", "", "data"}));
    EXPECT_NE(signature, "");
    orvane::test::writeFile(home.file("p7"), orvane::test::base64Decode(signature, home));
    // No separate content is passed, so the signature must carry its own; -binary keeps openssl
    // from translating its bytes. No encoding was set, so "data" comes out as 8 bytes of UTF-16LE.
    orvane::test::runChecked({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", home.file("p7"),
                              "-CAfile", pki.ca().certPem, "-out", home.file("content")});
    EXPECT_EQ(orvane::test::readFile(home.file("content")), orvane::test::utf16le("data"));

    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IFX><XferAddRq Id=\"b\">x</XferAddRq></IFX>\n";
    // A signer was already chosen by CAPI_PFXSign above, but cancelling still gives 5070: the row
    // asks again and does not fall back on the earlier choice.
    whenSignerWindow(pfxPath, kPassword, false);
    EXPECT_EQ(call("XMLCAPI_IFXSign", {xml, "sig", "b", "0"}), "||0||5070||");
    whenSignerWindow(pfxPath, kPassword);
    EXPECT_NE(orvane::test::resultOf(call("XMLCAPI_IFXSign", {xml, "sig", "b", "0"})).find("SignatureValue"),
              std::string::npos);
}

TEST_F(CapiWorkerTest, SecretParametersAreMaskedInTheLog)
{
    registerPfxMethodSecrets();
    // Walking the method table covers rows added later. The fixed checks after the loop still fail
    // if a row loses its secret indexes, which the loop alone would not notice.
    for (const PfxMethod& method : pfxMethods())
        for (int index : method.secretParams())
            EXPECT_TRUE(isSensitiveParameter(method.name, index)) << method.name << " Param" << index;
    EXPECT_TRUE(isSensitiveParameter("SelectSignerEx", 4));
    EXPECT_TRUE(isSensitiveParameter("SymEncrypt", 2));
    EXPECT_TRUE(isSensitiveParameter("SymDecrypt", 2));
    EXPECT_TRUE(isSensitiveParameter("SymDecrypt2", 1));
}

TEST_F(CapiWorkerTest, ClosingReleasesTheBackEnd)
{
    worker->closeWorker();
    EXPECT_EQ(worker->backEnd(), nullptr);
    // GetDllVersion needs no challenge, so this answer comes from the missing back-end and not
    // from the gate.
    EXPECT_EQ(call("GetDllVersion"), "||-1||Unknown Error!||");
}

} // namespace
