// The token worker's hashing, triple DES, enveloping, PKCS#7 verification and
// id-bound signing, called over HTTPS on the OrvaneAgent program with the
// real token library and a SoftHSM2 token; every result is checked with
// openssl.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>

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

// "Data 中文" and the UTF-16LE bytes the page's text becomes.
const std::string kData = "Data \xe4\xb8\xad\xe6\x96\x87";
// The length must be given, since the zero bytes would otherwise end the string after "D". Seven
// characters of two bytes each make 14, low byte first: U+4E2D becomes 2d 4e.
const std::string kDataUtf16le = std::string("D\0a\0t\0a\0 \0\x2d\x4e\x87\x65", 14);
// 48 hex digits are 24 bytes, the three 8-byte keys of triple DES. The log is searched for this
// exact spelling.
const std::string kKey = "0123456789ABCDEFFEDCBA9876543210A1B2C3D4E5F60718";
// 16 hex digits are 8 bytes, one DES block.
const std::string kIv = "1122334455667788";
const std::string kZeroIv = "0000000000000000";

// Gives the expected ciphertext for kKey. With -K openssl takes the key as it is and writes no
// salt header, so the result can be compared directly. Padding fills the last block: the 14 bytes
// of kDataUtf16le become 16, or 24 Base64 characters.
std::string tripleDes(const std::string& iv, const std::string& plain)
{
    return base64(openssl({"enc", "-des-ede3-cbc", "-K", kKey, "-iv", iv}, plain));
}

// The tests start the agent first, make a call that must answer 3001 while the page has not passed
// the challenge, and only then call signIn(). Operations answer just a code; their result is
// fetched with a separate getter.
class TokenCryptoAgentTest : public orvane::test::TokenPageTest {
protected:
    // A page past the challenge, logged in, with the signing certificate
    // selected.
    void signIn()
    {
        // Without this wrapper a failed login would only leave logIn(), and SelectCert would then
        // fail with a misleading second message.
        ASSERT_NO_FATAL_FAILURE(logIn());
        ASSERT_EQ(page->call("SelectCert", {"1"}), "||0||0||");
    }
};

TEST_F(TokenCryptoAgentTest, HashesMatchOpensslDgst)
{
    startWithToken();
    EXPECT_EQ(page->call("Hash", {kData, "1"}), "||0||3001||");
    signIn();
    // Hash converts the page's text to UTF-16LE before hashing, while HashFile takes the bytes of
    // the file as they are. Writing the converted bytes to the file makes both give the same
    // digest.
    orvane::test::writeFile(file("data.bin"), kDataUtf16le);
    struct HashCase {
        std::string algorithm;
        std::string digest;
    };
    // "1" selects SHA-1 and "2" SHA-256; "0" and an empty parameter also give SHA-256.
    const HashCase cases[] = {{"1", "-sha1"}, {"2", "-sha256"}, {"0", "-sha256"}, {"", "-sha256"}};
    for (const HashCase& c : cases) {
        SCOPED_TRACE(c.algorithm);
        const std::string expected = base64(openssl({"dgst", c.digest, "-binary"}, kDataUtf16le));
        EXPECT_EQ(page->call("Hash", {kData, c.algorithm}), "||0||0||");
        EXPECT_EQ(resultOf(page->call("GetHashedData")), expected);
        EXPECT_EQ(page->call("HashFile", {file("data.bin"), c.algorithm}), "||0||0||");
        EXPECT_EQ(resultOf(page->call("GetHashedData")), expected);
    }
    // Empty text is refused with 8000, and the digest of the previous call must be gone
    // afterwards, so that a page cannot take it for the new result.
    EXPECT_EQ(page->call("Hash", {"", "2"}), "||0||8000||");
    EXPECT_EQ(page->call("GetHashedData"), "||0||||");
    EXPECT_EQ(page->call("HashFile", {file("missing.bin"), "2"}), "||0||8002||");
}

TEST_F(TokenCryptoAgentTest, TripleDesMatchesOpensslEncAndKeepsKeysAndPlaintextOutOfTheLog)
{
    startWithToken();
    EXPECT_EQ(page->call("SymEncrypt", {kKey, kData}), "||0||3001||");
    signIn();

    // Without IV (8 zero bytes) and with one; each result decrypts back, and
    // both stay readable.
    EXPECT_EQ(page->call("SymEncrypt", {kKey, kData}), "||0||0||");
    const std::string cipher = resultOf(page->call("GetSymEncryptedData"));
    EXPECT_EQ(cipher, tripleDes(kZeroIv, kDataUtf16le));
    EXPECT_EQ(page->call("SymDecrypt", {kKey, cipher}), "||0||0||");
    // The decrypted bytes are answered in Base64 without being turned back from UTF-16LE into
    // text.
    EXPECT_EQ(unbase64(resultOf(page->call("GetSymDecryptedData"))), kDataUtf16le);
    EXPECT_EQ(resultOf(page->call("GetSymEncryptedData")), cipher);

    EXPECT_EQ(page->call("SymEncrypt2", {kKey, kData, kIv}), "||0||0||");
    const std::string cipherIv = resultOf(page->call("GetSymEncryptedData"));
    EXPECT_EQ(cipherIv, tripleDes(kIv, kDataUtf16le));
    // These 12 bytes of plain ASCII were never converted to UTF-16LE, so getting them back
    // unchanged shows that decryption does not interpret its result.
    const std::string opensslCipher = tripleDes(kIv, "from openssl");
    EXPECT_EQ(page->call("SymDecrypt2", {kKey, opensslCipher, kIv}), "||0||0||");
    EXPECT_EQ(unbase64(resultOf(page->call("GetSymDecryptedData"))), "from openssl");
    // Asked again, the kept answer is just as secret.
    EXPECT_EQ(unbase64(resultOf(page->call("retry"))), "from openssl");

    // A library failure leaves its text; the next refusal answers its own.
    EXPECT_NE(page->call("Login", {"000000"}), "||0||0||");
    // Keys and IVs of another length or with other characters: refused
    // without a call, and the earlier results are gone.
    const std::string badHex = "0123456789ABCDEFFEDCBA9876543210A1B2C3D4E5F6071G";
    // The getter names the result that the refused call must have emptied.
    struct BadCase {
        std::string method;
        std::vector<std::string> params;
        std::string getter;
    };
    // The keys are wrong in different ways: 46 digits are 23 bytes, 50 are 25, 47 leave half a
    // byte, and 32 digits would be a two-key triple DES key, which is refused as well. SymEncrypt2
    // without its third parameter is refused too and does not fall back to the zero IV of
    // SymEncrypt.
    const BadCase cases[] = {
        {"SymEncrypt", {kKey.substr(0, 46), kData}, "GetSymEncryptedData"},
        {"SymEncrypt", {kKey + "00", kData}, "GetSymEncryptedData"},
        {"SymEncrypt", {kKey.substr(0, 47), kData}, "GetSymEncryptedData"},
        {"SymEncrypt", {badHex, kData}, "GetSymEncryptedData"},
        {"SymEncrypt", {"", kData}, "GetSymEncryptedData"},
        {"SymEncrypt2", {kKey, kData, kIv.substr(0, 14)}, "GetSymEncryptedData"},
        {"SymEncrypt2", {kKey, kData, "11223344556677G8"}, "GetSymEncryptedData"},
        {"SymEncrypt2", {kKey, kData}, "GetSymEncryptedData"},
        {"SymDecrypt", {kKey.substr(0, 32), cipher}, "GetSymDecryptedData"},
        {"SymDecrypt2", {kKey, cipherIv, kIv + "00"}, "GetSymDecryptedData"},
        {"SymDecrypt2", {badHex, cipherIv, kIv}, "GetSymDecryptedData"},
    };
    // The first case for each getter finds a result left by the successful calls above: cipherIv
    // for encryption and "from openssl" for decryption. Later cases show that it stays empty.
    for (const BadCase& c : cases) {
        // Not all cases have a third parameter, so its presence is checked before it is added to
        // the trace.
        SCOPED_TRACE(c.method + " " + c.params[0] + (c.params.size() > 2 ? " " + c.params[2] : ""));
        EXPECT_EQ(page->call(c.method, c.params), "||0||5005||");
        EXPECT_EQ(page->call("GetErrorMsg"), "||0||Wrong parameters||");
        EXPECT_EQ(page->call(c.getter), "||0||||");
    }

    // No log line shows a decrypted text (the worker's nor the server's
    // answer line), only its length; keys are masked.
    const std::string log = agent->log();
    EXPECT_EQ(log.find(kKey), std::string::npos);
    // Decrypted text leaves the worker in Base64, so that is the form to look for in the log.
    EXPECT_EQ(log.find(base64(kDataUtf16le)), std::string::npos) << log;
    EXPECT_EQ(log.find(base64("from openssl")), std::string::npos) << log;
    // The 12 bytes of "from openssl" are 16 characters in Base64, so the expected line reads
    // "function return = (16 bytes)".
    EXPECT_NE(log.find("function return = (" + std::to_string(base64("from openssl").size()) + " bytes)"),
              std::string::npos)
        << log;
}

TEST_F(TokenCryptoAgentTest, VerifiesASignatureAndEnvelopesForACertificate)
{
    startWithToken();
    // GetVerifiedCertB64 is compared with this string as a whole, so both sides must encode the
    // DER bytes identically, including the absence or presence of line breaks.
    const std::string signerB64 = base64(orvane::test::readFile(signer.certDer));
    EXPECT_EQ(page->call("CertEncrypt", {signerB64, kData}), "||0||3001||");
    EXPECT_EQ(page->call("VerifyPKCS7", {"MA=="}), "||0||3001||");
    signIn();

    // The token's own signature, checked by VerifyPKCS7 against openssl's
    // reading of the signer.
    ASSERT_EQ(page->call("SignPKCS7", {kData}), "||0||0||");
    const std::string signature = resultOf(page->call("GetPKCS7Data"));
    EXPECT_EQ(page->call("VerifyPKCS7", {signature}), "||0||0||");
    // VerifyPKCS7 is given the signature alone, so the signed content must be embedded in it, in
    // the UTF-16LE form that SignPKCS7 made of the text.
    EXPECT_EQ(unbase64(resultOf(page->call("GetVerifiedContent"))), kDataUtf16le);
    EXPECT_EQ(resultOf(page->call("GetVerifiedCertB64")), signerB64);
    const std::string subject = resultOf(page->call("GetVerifiedCertSubject"));
    EXPECT_NE(subject.find("CN=Signer"), std::string::npos) << subject;
    // The subject comes in the comma form and not in the slash form openssl uses.
    EXPECT_EQ(subject.find('/'), std::string::npos) << subject;
    EXPECT_NE(resultOf(page->call("GetVerifiedCertIssuer")), "");
    const std::string serial = openssl({"x509", "-noout", "-serial", "-in", signer.certPem});
    std::string verifiedSerial = resultOf(page->call("GetVerifiedCertSerial"));
    // openssl prints the serial in capital letters, so the answer is raised to match. The cast to
    // unsigned char is needed because toupper is undefined for negative values.
    for (char& c : verifiedSerial)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Takes what stands between '=' and the line end. In "serial=1005\n" these are at 6 and 11, so
    // 11 - 6 - 1 = 4 characters are taken from position 7.
    EXPECT_EQ(verifiedSerial, serial.substr(serial.find('=') + 1, serial.find('\n') - serial.find('=') - 1));
    EXPECT_EQ(resultOf(page->call("GetVerifiedCertNotBefore")).size(), 14u);
    EXPECT_EQ(resultOf(page->call("GetVerifiedCertNotAfter")).size(), 14u);

    // One altered byte of the content: refused, and all seven fields empty.
    std::string der = unbase64(signature);
    // The content stands in the DER encoding as one unbroken run of bytes, so it can be found by a
    // plain search.
    const std::size_t at = der.find(kDataUtf16le);
    ASSERT_NE(at, std::string::npos);
    // Flipping the lowest bit turns the first byte from 'D' into 'E'. The length and the structure
    // stay intact, so the refusal comes from the signature check and not from parsing.
    der[at] ^= 1;
    EXPECT_NE(page->call("VerifyPKCS7", {base64(der)}), "||0||0||");
    for (const char* getter :
         {"GetVerifiedContent", "GetVerifiedCertB64", "GetVerifiedCertSubject", "GetVerifiedCertIssuer",
          "GetVerifiedCertSerial", "GetVerifiedCertNotBefore", "GetVerifiedCertNotAfter"})
        EXPECT_EQ(page->call(getter), "||0||||") << getter;

    // Enveloped to the signer's certificate, opened by openssl with its key.
    EXPECT_EQ(page->call("CertEncrypt", {signerB64, kData}), "||0||0||");
    orvane::test::writeFile(file("env.der"), unbase64(resultOf(page->call("GetCertEncryptedData"))));
    const CommandResult opened = runCommand({"openssl", "smime", "-decrypt", "-inform", "DER", "-in", file("env.der"),
                                             "-recip", signer.certPem, "-inkey", signer.keyPem});
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_EQ(opened.out, kDataUtf16le);
    // A refused certificate must also clear the envelope left by the successful call above.
    EXPECT_NE(page->call("CertEncrypt", {"bm90IGEgY2VydGlmaWNhdGU=", kData}), "||0||0||");
    EXPECT_EQ(page->call("GetCertEncryptedData"), "||0||||");
}

// The identity attributes of a national-PKI certificate: its type, the
// tail of the citizen number and the organisation id (subject directory
// attributes), as an openssl extension section.
std::string identityExtension(const std::string& typeOid, const std::string& tail, const std::string& organisation)
{
    std::string text = "[ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,nonRepudiation\n";
    // Without a type the certificate gets no attribute extension at all, which is different from
    // one with empty values.
    if (typeOid.empty())
        return text;
    text +=
        "2.5.29.9 = ASN1:SEQUENCE:attributes\n"
        "[attributes]\ntype = SEQUENCE:typeAttribute\ntail = SEQUENCE:tailAttribute\n"
        "organisation = SEQUENCE:organisationAttribute\n"
        "[typeAttribute]\noid = OID:2.16.886.1.100.2.1\nvalues = SET:typeValue\n"
        "[typeValue]\nvalue = OID:" +
        typeOid +
        "\n"
        "[tailAttribute]\noid = OID:2.16.886.1.100.2.51\nvalues = SET:tailValue\n"
        "[tailValue]\nvalue = PRINTABLESTRING:" +
        tail +
        "\n"
        "[organisationAttribute]\noid = OID:2.16.886.1.100.2.101\nvalues = SET:organisationValue\n"
        "[organisationValue]\nvalue = UTF8String:" +
        organisation + "\n";
    return text;
}

// The fields other than commonName and idHex go into the certificate's attributes; an empty
// typeOid leaves all of them out.
struct IdentityCert {
    std::string commonName;
    std::string typeOid;
    std::string tail;
    std::string organisation;
    // The key id on the token, also used as the base name of the certificate's files.
    std::string idHex;
};

// The tail is compared with the end of the id: A123456789 ends in 6789 and is signed, A123450000
// is not.
const IdentityCert kCitizen{"Citizen Signer", "2.16.886.1.100.3.1.1", "6789", "", "0b01"};
// A company is matched by its whole organisation id, so 12345679 is refused for its last digit.
const IdentityCert kCompany{"Company Signer", "2.16.886.1.100.3.2.2.1.1", "", "12345678", "0b02"};
// Holds both a matching tail and a matching organisation id, so the 5004 it gets for either shows
// that its type decides before the id is compared.
const IdentityCert kMedical{"Medical Signer", "2.16.886.1.100.3.1.7", "6789", "12345678", "0b03"};
const IdentityCert kPlain{"Plain Signer", "", "", "", "0b04"};

// These tests fill their own token in place of startWithToken(), so prepareIdentityToken() has to
// run before startAgent().
class SignForIdAgentTest : public TokenCryptoAgentTest {
protected:
    // A token holding the four certificates, each issued by the test CA
    // with its identity attributes.
    void prepareIdentityToken()
    {
        const orvane::test::Token card = hsm.initToken("Orvane Card", kPin);
        // Raised before use, so the four certificates get 4101 to 4104. Certificates of one CA
        // need different serials.
        int serial = 4100;
        for (const IdentityCert* cert : {&kCitizen, &kCompany, &kMedical, &kPlain}) {
            const std::string name = cert->idHex;
            orvane::test::writeFile(file(name + ".ext"),
                                    identityExtension(cert->typeOid, cert->tail, cert->organisation));
            openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", file(name + ".key")});
            openssl({"req", "-new", "-key", file(name + ".key"), "-subj", "/C=TW/O=Orvane/CN=" + cert->commonName,
                     "-out", file(name + ".csr")});
            // The request carries no extensions, so they come from the file written above;
            // -extensions picks its [ext] section.
            openssl({"x509", "-req", "-in", file(name + ".csr"), "-CA", pki.ca().certPem, "-CAkey", pki.ca().keyPem,
                     "-set_serial", std::to_string(++serial), "-days", "365", "-extfile", file(name + ".ext"),
                     "-extensions", "ext", "-out", file(name + ".pem")});
            openssl({"x509", "-in", file(name + ".pem"), "-outform", "DER", "-out", file(name + ".der")});
            // Key and certificate are stored under the same id and label, which is what ties them
            // together on the token.
            hsm.importKey(card, file(name + ".key"), cert->idHex, cert->commonName);
            hsm.writeCertificate(card, file(name + ".der"), cert->idHex, cert->commonName);
        }
        writeSetting("pkcs11-modules", hsm.vendorModule(orvane::test::kZELAModule) + "\n");
    }

    void select(const IdentityCert& cert)
    {
        // The certificate is looked up by its common name in capitals, for example "CITIZEN
        // SIGNER", and the check below confirms by the original name that the intended one was
        // selected.
        std::string id = cert.commonName;
        for (char& c : id)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_EQ(page->call("SelectCertID", {"0", id}), "||0||0||");
        ASSERT_EQ(page->call("GetSelectedCertCN"), "||0||" + cert.commonName + "||");
    }

    // Signs a text for its id first, so that a refusal is seen to clear it.
    void signSomethingFirst() { ASSERT_EQ(page->call("SignPKCS7", {kData}), "||0||0||"); }

    // The content of a Base64 SignedData, checked against the signer by openssl.
    std::string signedContent(const std::string& signatureB64)
    {
        orvane::test::writeFile(file("id.der"), unbase64(signatureB64));
        // -noverify leaves out only the check of the certificate chain. The signature over the
        // content is still verified, with the certificate contained in the data.
        const CommandResult verified =
            runCommand({"openssl", "smime", "-verify", "-noverify", "-inform", "DER", "-in", file("id.der")});
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        return verified.out;
    }
};

TEST_F(SignForIdAgentTest, SignsTheJsonTextOnlyForTheCertificatesOwnId)
{
    prepareIdentityToken();
    startAgent();
    // The amount holds a character outside ASCII, so a conversion such as the one SignPKCS7 makes
    // to UTF-16LE would show up in the signed bytes.
    const std::string citizenJson = "{\"id\":\"A123456789\",\"amount\":\"1 000 \xe5\x85\x83\"}";
    EXPECT_EQ(page->call("SignPKCS7ForID", {citizenJson}), "||0||3001||");
    // Only a login is needed here, as each case selects its own certificate.
    ASSERT_NO_FATAL_FAILURE(logIn());

    struct IdCase {
        const IdentityCert* cert;
        std::string json;
        std::string answer;
    };
    // 5005 stands for a text that is not accepted as it is: broken JSON, no object, a missing,
    // repeated or non-string id, or A12345678, one character short. 5058 stands for an id that is
    // not the certificate's. An empty id answers 5058 even for the plain certificate, so an empty
    // value never matches absent attributes.
    const IdCase cases[] = {
        {&kCitizen, citizenJson, "||0||0||"},
        {&kCitizen, "{\"id\":\"A123450000\"}", "||0||5058||"},
        {&kCitizen, "{\"id\":\"A12345678\"}", "||0||5005||"},
        {&kCitizen, "{\"name\":\"A123456789\"}", "||0||5005||"},
        {&kCitizen, "[\"A123456789\"]", "||0||5005||"},
        {&kCitizen, "{\"id\":6789}", "||0||5005||"},
        {&kCitizen, "{\"id\":\"A123456789\"", "||0||5005||"},
        {&kCitizen, "", "||0||5005||"},
        {&kCitizen, "{\"id\":\"\"}", "||0||5058||"},
        {&kCitizen, "{\"id\":\"B000000000\",\"id\":\"A123456789\"}", "||0||5005||"},
        {&kCompany, "{\"id\":\"12345678\"}", "||0||0||"},
        {&kCompany, "{\"id\":\"12345679\"}", "||0||5058||"},
        {&kCompany, "{\"id\":\"A123456789\"}", "||0||5058||"},
        {&kMedical, "{\"id\":\"A123456789\"}", "||0||5004||"},
        {&kMedical, "{\"id\":\"12345678\"}", "||0||5004||"},
        {&kPlain, "{\"id\":\"\"}", "||0||5058||"},
        {&kPlain, "{\"id\":\"12345678\"}", "||0||5058||"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.cert->commonName + " " + c.json);
        select(*c.cert);
        // Puts a signature in place before each case, so the empty GetPKCS7Data after a refusal
        // shows that the old one was cleared.
        signSomethingFirst();
        EXPECT_EQ(page->call("SignPKCS7ForID", {c.json}), c.answer);
        const std::string signature = resultOf(page->call("GetPKCS7Data"));
        if (c.answer != "||0||0||") {
            EXPECT_EQ(signature, "");
            continue;
        }
        // The JSON text's own bytes, as the page sent them, signed by the
        // selected certificate.
        EXPECT_EQ(signedContent(signature), c.json);
        EXPECT_EQ(page->call("VerifyPKCS7", {signature}), "||0||0||");
        EXPECT_EQ(unbase64(resultOf(page->call("GetVerifiedCertB64"))),
                  orvane::test::readFile(file(c.cert->idHex + ".der")));
    }

    // The refusals of the back-end answer their own codes and texts.
    select(kCitizen);
    EXPECT_EQ(page->call("SignPKCS7ForID", {"{\"id\":\"A12345678\"}"}), "||0||5005||");
    EXPECT_EQ(page->call("GetErrorMsg"), "||0||Wrong parameters||");
    // A success between two refusals shows that the earlier 5005 does not linger. The next id ends
    // in 6780 and not 6789, so it answers 5058.
    EXPECT_EQ(page->call("SignPKCS7ForID", {"{\"id\":\"A123456789\"}"}), "||0||0||");
    EXPECT_EQ(page->call("SignPKCS7ForID", {"{\"id\":\"A123456780\"}"}), "||0||5058||");
    EXPECT_EQ(page->call("GetErrorCode"), "||0||5058||");
}

} // namespace
