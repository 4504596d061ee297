// The PFX back-end on the real certificate library: its state and gate, the
// signer choice (direct and through the scripted signer window), and every
// signature and envelope it makes, checked with the openssl command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CapiTestSupport.h"
#include "ErrorMessages.h"

namespace {

using orvane::test::CapiBackEndTest;
using orvane::test::kPassword;
using orvane::test::runChecked;
using orvane::test::runProcess;

// ---- State, gate and errors ------------------------------------------------------------

TEST_F(CapiBackEndTest, ANewObjectRefusesEveryWorkingOperationUntilTheChallenge)
{
    // With the challenge unanswered the state is 3001 from the start, while the error code stays 0
    // until an operation is refused.
    LibObjectCAPI& c = backEnd(false);
    EXPECT_EQ(c.GetErrorCode(), 0);
    EXPECT_EQ(c.GetAuthenState(), 3001);
    EXPECT_EQ(c.GetEncoding(), 0);
    EXPECT_EQ(c.GetExportedPfxFilePath(), home.path());
    EXPECT_EQ(c.GetUserHomePath(), home.path());
    EXPECT_EQ(c.GetCertKeyUsage(), 0);
    EXPECT_EQ(c.GetVersion(), "4.3.1.6");
    EXPECT_EQ(c.GetOSName(), "MacOS");
    EXPECT_EQ(c.GetMacAddress(), "xx:xx:xx:xx:xx:xx");

    const unsigned char data[] = "abc";
    // Operations that answer a number return the code itself; those that answer text return an
    // empty one, and the page learns the reason from GetErrorCode.
    const std::vector<std::pair<const char*, std::function<void()>>> gated = {
        {"SelectSigner", [&] { EXPECT_EQ(c.SelectSigner("//S_C=TW//", 0, 0), 3001); }},
        {"SelectSignerEx", [&] { EXPECT_EQ(chooseSigner(c), 3001); }},
        {"SignPkcs1", [&] { EXPECT_EQ(c.SignPkcs1(data, 3, 0), ""); }},
        {"SignPkcs7", [&] { EXPECT_EQ(c.SignPkcs7(data, 3, 0), ""); }},
        {"Hash", [&] { EXPECT_EQ(c.Hash("abc", 3), ""); }},
        {"SymEncrypt", [&] { EXPECT_EQ(c.SymEncrypt(data, 3, std::string(48, '1').c_str()), ""); }},
        {"IFXSign", [&] { EXPECT_EQ(c.IFXSign("<a Id=\"x\"/>", "sig", "x", 0), ""); }},
    };
    // The code is read after each call, so an operation that refuses without setting it would show
    // up under its name.
    for (const auto& [name, call] : gated) {
        call();
        EXPECT_EQ(c.GetErrorCode(), 3001) << name;
    }
    EXPECT_EQ(c.GetErrorMsg(), "Not yet authenticate");
    // Asked twice because reading the message must not clear it.
    EXPECT_EQ(c.GetErrorMsg(), "Not yet authenticate");
    // No window was asked for.
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);

    // With 0 as the second argument the same refusal is worded from the 950 messages instead of
    // the 437 ones.
    LibObjectCAPI& traditional = backEnd(false, 0);
    EXPECT_EQ(traditional.SignPkcs7(data, 3, 0), "");
    EXPECT_EQ(traditional.GetErrorMsg(), getErrorMessage(950, 3001));
}

TEST_F(CapiBackEndTest, AWrongAnswerClosesTheGateUntilANewChallengeIsAnswered)
{
    LibObjectCAPI& c = backEnd();
    // The gate was open before this. The refusal of Hash then carries 3003, the wrong answer's own
    // code, and not the 3001 of an object never challenged.
    EXPECT_EQ(c.VerifyServerResponse("0000"), 3003);
    EXPECT_EQ(c.Hash("abc", 3), "");
    EXPECT_EQ(c.GetErrorCode(), 3003);
    orvane::test::passChallenge(c);
    EXPECT_NE(c.Hash("abc", 3), "");
}

TEST_F(CapiBackEndTest, EncodingAndPasswordRange)
{
    LibObjectCAPI& c = backEnd(false);
    // 3 is answered with 0 like the others but leaves the encoding at 0, so the answer does not
    // tell whether the value was taken. The order matters, as each step starts from the value kept
    // before.
    for (const auto& [value, kept] : std::vector<std::pair<int, int>>{{3, 0}, {0, 0}, {2, 2}, {1, 1}}) {
        EXPECT_EQ(c.SetEncoding(value), 0);
        EXPECT_EQ(c.GetEncoding(), kept) << value;
    }
    struct Range {
        int min, max, code, keptMin, keptMax;
    };
    // A minimum below 1 and a reversed pair are refused and leave 1 to 16 in place; equal bounds
    // are allowed. The accepted pair comes last because it changes the range the others expect to
    // find.
    for (const Range& r : {Range{0, 8, 5005, 1, 16}, Range{8, 4, 5005, 1, 16}, Range{4, 4, 0, 4, 4}}) {
        EXPECT_EQ(c.PresetPasswdLengthRange(r.min, r.max), r.code) << r.min << "," << r.max;
        EXPECT_EQ(c.getMinPasswdLength(), r.keptMin);
        EXPECT_EQ(c.getMaxPasswdLength(), r.keptMax);
    }
    // The refusal is both returned and kept for GetErrorCode, unlike the text operations, which
    // can only return an empty text.
    EXPECT_EQ(c.CreatePKCS10Pair("x", 2048, 1), 5004);
    EXPECT_EQ(c.GetErrorCode(), 5004);
}

TEST_F(CapiBackEndTest, EveryFailureSetsItsCodeAndItsTextTogether)
{
    LibObjectCAPI& c = backEnd();
    // A refused algorithm supplies a first code and text, so that the following steps can show the
    // text moving on with each new code.
    EXPECT_EQ(c.Hash("abc", 4), "");
    EXPECT_EQ(c.GetErrorMsg(), getErrorMessage(437, 5004));
    // Neither of these resets the error first, yet the text follows the code.
    c.presetNoFileError();
    EXPECT_EQ(c.GetErrorCode(), 8002);
    EXPECT_EQ(c.GetErrorMsg(), getErrorMessage(437, 8002));
    EXPECT_EQ(c.CreatePKCS10Pair("x", 2048, 1), 5004);
    EXPECT_EQ(c.GetErrorMsg(), getErrorMessage(437, 5004));
}

TEST_F(CapiBackEndTest, WithoutTheLibraryEveryOperationAnswersACode)
{
    // A missing library must not stop the object from being made, nor the challenge from being
    // passed. The 8001 below therefore comes from the library and not from the gate.
    capi = std::make_unique<LibObjectCAPI>(437, (home.path() + "/missing.so").c_str());
    LibObjectCAPI& c = *capi;
    orvane::test::passChallenge(c);
    const unsigned char data[] = "abc";
    EXPECT_EQ(c.SignPkcs7(data, 3, 0), "");
    EXPECT_EQ(c.GetErrorCode(), 8001);
    // The key has a valid length and valid digits, so the refusal cannot be 5005 for a bad key.
    EXPECT_EQ(c.SymEncrypt(data, 3, std::string(48, 'A').c_str()), "");
    EXPECT_EQ(c.GetErrorCode(), 8001);
    EXPECT_EQ(c.IFXSign("<a/>", "s", "x", 0), "");
    EXPECT_EQ(c.GetErrorCode(), 8001);
    EXPECT_EQ(chooseSigner(c), 8001);
    // The getters have no code to return; without a signer they answer empty.
    EXPECT_EQ(c.GetCertSubject(), "");
    EXPECT_EQ(c.GetCertB64(), "");
    // Hashing needs no library.
    EXPECT_NE(c.Hash("abc", 3), "");
}

// ---- Signer choice ----------------------------------------------------------------------

TEST_F(CapiBackEndTest, DirectChoiceRecordsTheSignerWithoutAWindow)
{
    LibObjectCAPI& c = backEnd();
    ASSERT_EQ(chooseSigner(c), 0);
    // The direct choice records the folder without a closing slash; the window's choice, in
    // TheWindowPathAnswersItsOwnCodes, records it with one.
    EXPECT_EQ(c.GetSignerPfxFilePath(), folderOf(pfxPath));
    EXPECT_EQ(c.GetSignerPfxFileName(), nameOf(pfxPath));
    EXPECT_EQ(c.GetCertSubject(), "/CN=Orvane Signer/C=TW/O=Orvane Bank");
    // The fingerprint is the SHA-1 of the whole DER.
    const std::string sha1 = runChecked(
        {"sh", "-c",
         "openssl x509 -in '" + signer.certPem + "' -outform DER | openssl dgst -sha1 -binary | openssl base64 -A"});
    EXPECT_EQ(c.GetCertFinger(), sha1);
}

TEST_F(CapiBackEndTest, AFailedDirectChoiceShowsTheWindowPresetWithWhatThePageGave)
{
    LibObjectCAPI& c = backEnd();
    std::string shownPath;
    std::string shownPassword;
    // The script reads the fields as they were preset and confirms them unchanged. The same wrong
    // password then fails a second time, which gives the 5208 below.
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        shownPath = hands.text("pathField");
        shownPassword = hands.text("mimawdField");
        hands.click("confirmButton");
    });
    EXPECT_EQ(c.SelectSignerEx("//S_C=TW//", folderOf(pfxPath).c_str(), nameOf(pfxPath).c_str(), "wrong", "", 0, 0),
              5208);
    EXPECT_EQ(shownPath, pfxPath);
    EXPECT_EQ(shownPassword, "wrong");
    // A failed choice must leave no signer recorded, although the path itself was readable.
    EXPECT_EQ(c.GetSignerPfxFilePath(), "");
}

TEST_F(CapiBackEndTest, AFileNameHoldingANulIsRefusedNotCut)
{
    LibObjectCAPI& c = backEnd();
    // The name up to the NUL is a readable PFX with the right password.
    const std::string cut = nameOf(pfxPath) + std::string(1, '\0') + "x";
    const std::string folder = folderOf(pfxPath);
    // The names go in as std::string, which carries the NUL along. With c_str(), as in other
    // tests, the text would end at the NUL and the real file would open.
    const std::vector<std::pair<const char*, std::function<int()>>> readers = {
        {"SelectSignerEx", [&] { return c.SelectSignerEx("//S_C=TW//", folder, cut, kPassword.c_str(), "", 0, 0); }},
        {"QueryPfxInfo", [&] { return c.QueryPfxInfo(folder, cut, kPassword.c_str(), 0, 0); }},
        {"ExportMobileFromPfx",
         [&] {
             // This one answers text, so its code is fetched separately to fit the common check of
             // the loop.
             EXPECT_EQ(c.ExportMobileFromPfx(folder, cut, kPassword.c_str(), 0, 0), "");
             return c.GetErrorCode();
         }},
        {"SelectSignerEx (folder)",
         [&] { return c.SelectSignerEx("//S_C=TW//", folder + std::string(1, '\0'), cut, "x", "", 0, 0); }},
    };
    for (const auto& [name, call] : readers) {
        EXPECT_EQ(call(), 5005) << name;
        EXPECT_EQ(c.GetSignerPfxFileName(), "") << name;
    }
    // Nothing was opened and no window was asked for.
    EXPECT_EQ(c.GetCertSubject(), "");
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
}

TEST_F(CapiBackEndTest, TheWindowPathAnswersItsOwnCodes)
{
    LibObjectCAPI& c = backEnd();
    // The script has to be in place before the call, because SelectSigner runs the window and
    // returns only after it has closed.
    whenSignerWindow(pfxPath, kPassword);
    EXPECT_EQ(c.SelectSigner("//S_C=TW//", 0, 0), 0);
    EXPECT_EQ(c.GetSignerPfxFilePath(), folderOf(pfxPath) + "/");
    EXPECT_EQ(c.GetSignerPfxFileName(), nameOf(pfxPath));

    // A wrong password and, below, a file that is no PFX at all give the same 5208, so a page
    // cannot tell the two apart.
    whenSignerWindow(pfxPath, "wrong-password");
    EXPECT_EQ(c.SelectSigner("//S_C=TW//", 0, 0), 5208);

    const std::string notPfx = home.file("not.pfx");
    orvane::test::writeFile(notPfx, "not a PFX file");
    whenSignerWindow(notPfx, kPassword);
    EXPECT_EQ(c.SelectSigner("//S_C=TW//", 0, 0), 5208);

    // The file goes away between the choice and its opening.
    const std::string fleeting = home.file("fleeting.pfx");
    // A copy, because the script deletes it and the fixture's own PFX is still needed further
    // down.
    std::filesystem::copy_file(pfxPath, fleeting);
    toolkit.answerPanel(fleeting);
    // The Browse button takes the panel answer set just before. The file is removed after Confirm
    // but before SelectSigner opens it, so the window accepts a path that then fails with 1101 and
    // not 5208.
    toolkit.whenModal([&](ui::ScriptedWindow& hands) {
        hands.click("browseButton");
        hands.type("mimawdField", kPassword);
        hands.click("confirmButton");
        std::filesystem::remove(fleeting);
    });
    EXPECT_EQ(c.SelectSigner("//S_C=TW//", 0, 0), 1101);

    // File and password are right here; the window simply is not confirmed, which has its own
    // code.
    whenSignerWindow(pfxPath, kPassword, false);
    EXPECT_EQ(c.SelectSigner("//S_C=TW//", 0, 0), 5070);

    // A filter no group of which matches clears the library's signing state.
    whenSignerWindow(pfxPath, kPassword);
    // File and password are right again and only the country differs, JP against the signer's TW,
    // so 5019 is about the filter alone.
    EXPECT_EQ(c.SelectSigner("//S_C=JP//", 0, 0), 5019);
    const unsigned char data[] = "abc";
    // An earlier choice in this test succeeded. Signing must not fall back on that signer after
    // the failed one.
    EXPECT_EQ(c.SignPkcs7(data, 3, 0), "");
    EXPECT_NE(c.GetErrorCode(), 0);
}

TEST_F(CapiBackEndTest, DatesAndValidity)
{
    // Valid from 1 March 2024, so that a date in January of that year lies before its start.
    const orvane::test::IssuedCert later =
        pki.issue("later", certSpec(orvane::test::kSubject, "20240301000000Z", "20340301000000Z"));
    const std::string laterPfx = pki.makePfx("later", later, kPassword);
    LibObjectCAPI& c = backEnd();
    // Each call needs its own window script, since a failed direct choice goes on to the window.
    const auto choose = [&](const char* date, int flags) {
        // The direct choice fails: the window is answered with the same file.
        whenSignerWindowConfirmed();
        return c.SelectSignerEx("//S_C=TW//", folderOf(laterPfx).c_str(), nameOf(laterPfx).c_str(), kPassword.c_str(),
                                date, flags, 0);
    };
    // The given date, 1 January 2024 at noon, is two months before the certificate starts. It is
    // checked although flags is 0.
    EXPECT_EQ(choose("20240101120000", 0), 5012);
    // A date needs all 14 digits: ten are too few, and below, 14 digits followed by a letter are
    // refused rather than cut.
    EXPECT_EQ(choose("2024010112", 0), 5005);
    EXPECT_EQ(choose("2024010112000A", 0), 5005);
    // All three scripts were used up, so every one of the failures, the malformed dates included,
    // went through the window.
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);

    // Ended in 2021. With no date given and flags 4, the check is made against the clock.
    const orvane::test::IssuedCert expired =
        pki.issue("expired", certSpec(orvane::test::kSubject, "20200101000000Z", "20210101000000Z"));
    const std::string expiredPfx = pki.makePfx("expired", expired, kPassword);
    whenSignerWindowConfirmed();
    EXPECT_EQ(c.SelectSignerEx("//S_C=TW//", folderOf(expiredPfx).c_str(), nameOf(expiredPfx).c_str(),
                               kPassword.c_str(), "", 4, 0),
              5011);
    // 00:00:00 UTC is shown as 08:00:00, in UTC+8. The certificate stays readable after the failed
    // choice, while the signer's path and name are not recorded.
    EXPECT_EQ(c.GetCertNotAfter(), "20210101080000");
    EXPECT_EQ(c.GetSignerPfxFilePath(), "");
    EXPECT_EQ(c.GetSignerPfxFileName(), "");

    // Valid until 23:59:59 of a day (UTC+8): at noon that day the check passes.
    const orvane::test::IssuedCert lastDay =
        pki.issue("lastday", certSpec(orvane::test::kSubject, "20240101000000Z", "20300615155959Z"));
    const std::string lastDayPfx = pki.makePfx("lastday", lastDay, kPassword);
    // A fixed clock keeps the result the same whenever the test runs. Noon in UTC+8 is still
    // 11:59:59 before the certificate's end.
    c.setClock([] { return std::time_t{1907726400}; }); // 2030-06-15 04:00:00 UTC
    // No window script is set, so only a direct success can answer 0 here.
    EXPECT_EQ(c.SelectSignerEx("//S_C=TW//", folderOf(lastDayPfx).c_str(), nameOf(lastDayPfx).c_str(),
                               kPassword.c_str(), "", 4, 0),
              0);
}

// ---- Signing, hashing and encryption ---------------------------------------------------------

class CapiCryptoTest : public CapiBackEndTest {
protected:
    // Opens the signer once for every test below and extracts its public key, which pkcs1Verifies
    // and the xmlsec check need. The base part runs first because the signer and its PFX come from
    // there.
    void SetUp() override
    {
        CapiBackEndTest::SetUp();
        ASSERT_EQ(chooseSigner(backEnd()), 0);
        runChecked({"openssl", "x509", "-in", signer.certPem, "-pubkey", "-noout", "-out", work.file("pub.pem")});
    }

    // True when openssl verifies the PKCS#1 signature of data with SHA-256.
    bool pkcs1Verifies(const std::string& data, const std::string& signature)
    {
        orvane::test::writeFile(work.file("data"), data);
        // openssl takes the raw signature bytes, so the base64 answer is decoded into a file
        // first.
        orvane::test::writeFile(work.file("sig"), orvane::test::base64Decode(signature, work));
        // runProcess and not runChecked: a signature that does not verify is an answer for the
        // caller, not a failed command.
        return runProcess({"openssl", "dgst", "-sha256", "-verify", work.file("pub.pem"), "-signature",
                           work.file("sig"), work.file("data")})
                   .status == 0;
    }

    // Scratch files for openssl, kept apart from the fixture's home folder.
    orvane::test::TempDir work{"capiwork"};
};

TEST_F(CapiCryptoTest, Pkcs7SignatureCarriesTheBytesWithTheDigestTheFlagsChoose)
{
    const std::string text = orvane::test::utf16le("Pay 100");
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // 0x4000 chooses SHA-256; without it the signature is made with SHA-1.
    for (const auto& [flags, digest] : std::vector<std::pair<int, std::string>>{{0x4000, "sha256"}, {0, "sha1"}}) {
        // The length counts bytes, not characters: the 7 characters of the text are 14 bytes in
        // UTF-16.
        const std::string signature = capi->SignPkcs7(bytes, static_cast<int>(text.size()), flags);
        ASSERT_NE(signature, "") << capi->GetErrorCode();
        orvane::test::writeFile(work.file("p7.der"), orvane::test::base64Decode(signature, work));
        // With -binary openssl leaves line ends alone, so the content it writes can be compared
        // byte for byte.
        runChecked({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", work.file("p7.der"), "-CAfile",
                    pki.ca().certPem, "-out", work.file("content")});
        EXPECT_EQ(orvane::test::readFile(work.file("content")), text);
        // Verification passes with either digest, so the algorithm is read from the printed
        // structure.
        const std::string printed =
            runChecked({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", work.file("p7.der")});
        EXPECT_NE(printed.find("algorithm: " + digest), std::string::npos) << flags;
    }
}

TEST_F(CapiCryptoTest, Pkcs1SignatureOfDataAndOfItsDigestAgree)
{
    const std::string data = "statement 42";
    const std::string signature =
        capi->SignPkcs1(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), 0x4000);
    ASSERT_NE(signature, "");
    EXPECT_TRUE(pkcs1Verifies(data, signature));

    orvane::test::writeFile(work.file("data"), data);
    runChecked({"openssl", "dgst", "-sha256", "-binary", "-out", work.file("digest"), work.file("data")});
    const std::string digest = orvane::test::readFile(work.file("digest"));
    // PKCS#1 v1.5 signatures hold nothing random, so the same key and digest give the same text.
    // The 32 bytes are taken as a SHA-256 digest even with flags 0.
    EXPECT_EQ(capi->SignPkcs1Hashed(reinterpret_cast<const unsigned char*>(digest.data()), 32, 0), signature);

    // No data is an argument error, not a signature over nothing.
    EXPECT_EQ(capi->SignPkcs1(nullptr, 0, 0), "");
    EXPECT_EQ(capi->GetErrorCode(), 5005);
}

TEST_F(CapiCryptoTest, HashAnswersTheDigestTheFlagsName)
{
    // Hash answers base64 on one line; -A makes openssl print it the same way, without line
    // breaks.
    const auto openssl = [&](const char* algorithm, const std::string& data) {
        orvane::test::writeFile(work.file("h"), data);
        return runChecked(
            {"sh", "-c",
             std::string("openssl dgst -") + algorithm + " -binary '" + work.file("h") + "' | openssl base64 -A"});
    };
    struct Case {
        int flags;
        const char* algorithm;
    };
    // 11 (binary 1011) and 0x13 (binary 10011) end in the same three bits as 3 and give SHA-256
    // like it; the higher bits change nothing here.
    for (const Case& h :
         {Case{1, "md5"}, Case{2, "sha1"}, Case{3, "sha256"}, Case{11, "sha256"}, Case{0x13, "sha256"}}) {
        EXPECT_EQ(capi->Hash("abc", h.flags), openssl(h.algorithm, "abc")) << h.flags;
        EXPECT_EQ(capi->GetErrorCode(), 0);
    }
    EXPECT_EQ(capi->Hash("abc", 4), "");
    EXPECT_EQ(capi->GetErrorCode(), 5004);
    // These answer empty with code 0, and even clear the 5004 left by flag 4. A caller has to look
    // at the text and not only at the code.
    for (int flags : {0, 5, 6, 7}) {
        EXPECT_EQ(capi->Hash("abc", flags), "");
        EXPECT_EQ(capi->GetErrorCode(), 0);
    }
    // An empty text has a digest of its own, but here it is refused.
    EXPECT_EQ(capi->Hash("", 3), "");
    EXPECT_EQ(capi->GetErrorCode(), 5005);
}

TEST_F(CapiCryptoTest, TripleDesAgreesWithOpenssl)
{
    const std::string key = "0123456789ABCDEFFEDCBA987654321000112233445566778";
    // The first 48 of the 49 digits: 24 bytes, the three 8-byte keys of triple DES. The IV is one
    // block, 16 digits for 8 bytes.
    const std::string key48 = key.substr(0, 48);
    const std::string iv = "0102030405060708";
    const std::string data = "triple DES data";
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());

    const std::string encrypted = capi->SymEncrypt2(key48.c_str(), bytes, static_cast<int>(data.size()), iv.c_str());
    ASSERT_NE(encrypted, "") << capi->GetErrorCode();
    orvane::test::writeFile(work.file("ct"), orvane::test::base64Decode(encrypted, work));
    // openssl reads it back with the same key and IV, which shows CBC mode and standard padding:
    // the 15 data bytes fill up to one block pair of 16.
    runChecked({"openssl", "enc", "-d", "-des-ede3-cbc", "-K", key48, "-iv", iv, "-in", work.file("ct"), "-out",
                work.file("pt")});
    EXPECT_EQ(orvane::test::readFile(work.file("pt")), data);

    const std::string decrypted = capi->SymDecrypt2(key48.c_str(), encrypted.c_str(), iv.c_str());
    // Decryption answers base64 too, since the plain bytes need not be text.
    EXPECT_EQ(orvane::test::base64Decode(decrypted, work), data);

    // This pair takes no IV from the caller, so only the round trip is checked.
    const std::string plain = capi->SymEncrypt(bytes, static_cast<int>(data.size()), key48.c_str());
    ASSERT_NE(plain, "");
    EXPECT_EQ(orvane::test::base64Decode(capi->SymDecrypt(plain.c_str(), key48.c_str()), work), data);

    // Keys and IVs of any other length are refused before the library reads them.
    for (const std::string& badKey : {key48.substr(0, 46), key48 + "00", std::string("XY") + key48.substr(2)}) {
        EXPECT_EQ(capi->SymEncrypt2(badKey.c_str(), bytes, 4, iv.c_str()), "");
        EXPECT_EQ(capi->GetErrorCode(), 5005) << badKey;
    }
    // Eight digits are 4 bytes, half an IV; the key and the ciphertext are good, so the IV alone
    // causes the refusal.
    EXPECT_EQ(capi->SymDecrypt2(key48.c_str(), encrypted.c_str(), "01020304"), "");
    EXPECT_EQ(capi->GetErrorCode(), 5005);
}

TEST_F(CapiCryptoTest, EnvelopeForACertificateOpensWithItsKey)
{
    const std::string data = "for the bank only";
    // The signer chosen in SetUp serves as the recipient as well, because the test holds its
    // private key.
    const std::string certB64 = capi->GetCertB64();
    ASSERT_NE(certB64, "");
    const std::string enveloped = capi->CertEncryptPkcs7(reinterpret_cast<const unsigned char*>(data.data()),
                                                         static_cast<int>(data.size()), certB64.c_str());
    ASSERT_NE(enveloped, "") << capi->GetErrorCode();
    orvane::test::writeFile(work.file("env.der"), orvane::test::base64Decode(enveloped, work));
    // Only the private key matching that certificate can open the envelope, so success shows whom
    // it was made for.
    runChecked({"openssl", "smime", "-decrypt", "-binary", "-inform", "DER", "-in", work.file("env.der"), "-recip",
                signer.certPem, "-inkey", signer.keyPem, "-out", work.file("opened")});
    EXPECT_EQ(orvane::test::readFile(work.file("opened")), data);
}

TEST_F(CapiCryptoTest, IfxSignatureVerifiesWithXmlsecAndBreaksWhenAltered)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<IFX><XferAddRq Id=\"xfer\"><Amt>pay 100</Amt></XferAddRq></IFX>\n";
    // "xfer" names the element to sign by its Id attribute.
    const std::string signedXml = capi->IFXSign(xml.c_str(), "sig1", "xfer", 0);
    ASSERT_NE(signedXml, "") << capi->GetErrorCode() << " " << capi->GetErrorMsg();
    orvane::test::writeFile(work.file("signed.xml"), signedXml);
    const auto verifies = [&](const std::string& file) {
        // Without a DTD xmlsec does not know which attribute is an ID, and the signature's
        // reference could not be found; hence the element and attribute are named here.
        return runProcess({"xmlsec1", "--verify", "--pubkey-pem", work.file("pub.pem"), "--enabled-key-data", "rsa",
                           "--id-attr:Id", "XferAddRq", file})
                   .status == 0;
    };
    EXPECT_TRUE(verifies(work.file("signed.xml")));
    std::string altered = signedXml;
    // One digit changes and the length stays the same, so only the digest over the signed element
    // can reveal it.
    altered.replace(altered.find("pay 100"), 7, "pay 900");
    orvane::test::writeFile(work.file("altered.xml"), altered);
    EXPECT_FALSE(verifies(work.file("altered.xml")));

    // A first phase that fails answers empty with its code and that code's
    // text, not a message an earlier operation left in the library.
    const unsigned char data[] = "abc";
    EXPECT_EQ(capi->CertEncryptPkcs7(data, 3, "bm90IGEgY2VydGlmaWNhdGU="), "");
    ASSERT_NE(capi->GetErrorCode(), 0);
    // Kept to show, when a check below fails, which older message must not come back.
    const std::string envelopeMessage = capi->GetErrorMsg();
    struct Failure {
        const char* xml;
        const char* ids;
        int code;
    };
    // The first text cannot be parsed, the second is good XML with no element of the given Id;
    // each has its own code.
    for (const Failure& f : {Failure{"<not xml", "xfer", -11}, Failure{xml.c_str(), "unknown", -14}}) {
        EXPECT_EQ(capi->IFXSign(f.xml, "sig1", f.ids, 0), "") << f.code;
        EXPECT_EQ(capi->GetErrorCode(), f.code);
        EXPECT_EQ(capi->GetErrorMsg(), getErrorMessage(437, f.code)) << "not " << envelopeMessage;
    }
}

} // namespace
