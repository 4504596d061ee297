// Certificate requests made on SoftHSM2 tokens (under the vendors' module
// names), issued by a test CA with the openssl command line, imported back
// and used for signing; failures through the forwarding module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/shim_control.h"
#include "support/softhsm.h"
#include "support/test_pki.h"
#include "zela_cert_util.h"
#include "zela_test_util.h"

namespace orvane::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Signed in full by expectSigns(). The checks that expect a refusal pass length 4, so they offer
// just "requ".
const std::string kData = "request, issue, import, sign";

// Extensions the CA writes into an end-entity certificate.
const std::string kSigningExt = "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,nonRepudiation\n";
// Goes with usage 2: the request is made for usage 2 and the issued certificate is later looked up
// in the list of usage 2.
const std::string kEnciphermentExt =
    "basicConstraints = CA:FALSE\nkeyUsage = critical,keyEncipherment,dataEncipherment\n";
// Without basicConstraints the certificate says neither that it is an authority nor that it is
// none, which is the case the chain import has to decide by position.
const std::string kNoConstraintsExt = "keyUsage = critical,digitalSignature,nonRepudiation\n";
// CA:TRUE with keyCertSign lets the intermediate issue certificates of its own.
const std::string kAuthorityExt = "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n";

// EVP_DecodeBlock turns each 4 characters into 3 bytes and counts the padding as zero bytes, so
// one byte is taken off for each trailing '='. "AQIDBAUGBwg=" has 12 characters: 9 bytes come
// back, one '=' is found, 8 bytes remain.
Bytes fromBase64(const std::string &text)
{
    // One byte per character is more than the decoder writes, which is 3 for 4 characters; the
    // resize below cuts the rest.
    Bytes raw(text.size());
    const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                  static_cast<int>(text.size()));
    std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --length;
    raw.resize(length);
    return raw;
}

Bytes readBytes(const std::string &file)
{
    const std::string bytes = readFile(file);
    return Bytes(bytes.begin(), bytes.end());
}

// The last 8 bytes of the request key's modulus, as base64.
std::string modulusTail(X509_REQ *req)
{
    // With a null pointer going in, EVP_PKEY_get_bn_param allocates the number, and the caller has
    // to free it.
    BIGNUM *n = nullptr;
    EVP_PKEY_get_bn_param(X509_REQ_get0_pubkey(req), OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
    // BN_bn2bin writes the most significant byte first, so the tail is the low end of the modulus.
    // For a 1024-bit key that is bytes 120 to 127 of 128.
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    return base64Of(modulus.data() + modulus.size() - 8, 8);
}

// Googletest builds a new fixture for each test, so a test starts with a newly initialised token,
// its own PKI directory and serial numbers from the start. The usual path is openCard(),
// request(), issue(), ZELA_ImportCert and then expectSigns(); storedValue(), keyLabels() and
// certificateCount() look at the token from outside the library.
class ZelaCsrTest : public ZelaTokenTest {
protected:
    void SetUp() override { token = hsm.initToken("Card"); }

    std::string moduleNamed(const std::string &fileName)
    {
        // The vendor names lead to SoftHSM2 as well; what changes is the file name, by which the
        // tests expect the library to choose its behaviour.
        return fileName.empty() ? SoftHsm::kModulePath : hsm.vendorModule(fileName);
    }

    // Selects the module and logs in, in that order. It returns void because the ASSERT macros
    // need that. To change modules within a test, call ZELA_Logout first, as the tests below do.
    void openCard(const std::string &fileName = "")
    {
        ASSERT_EQ(0, selectWith(moduleNamed(fileName)));
        ASSERT_EQ(0, ZELA_Login("1234", ""));
    }

    // The files of a test share one directory, so using a name again overwrites the earlier file.
    // Requests and certificates that must live side by side need different names.
    std::string file(const std::string &name) const { return pki.dir().file(name); }

    std::string write(const std::string &name, const Bytes &bytes)
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the path is handed to a program that reads the file.
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file(name);
    }

    // A request made on the token, as a DER file.
    std::string request(const std::string &name, int bits = 1024, int usage = 1)
    {
        // EXPECT and not ASSERT, since the function returns a value. The key pair made here stays
        // on the token, and its private key never passes through a file of the test.
        EXPECT_EQ(0, ZELA_MakePKCS10(usage, bits, name.c_str())) << ZELA_GetErrorMsg();
        return write(name + ".csr.der", fromBase64(ZELA_GetBase64CSR()));
    }

    // The request issued by a CA (the test CA unless given): PEM and DER files.
    IssuedCert issue(const std::string &csrDer, const std::string &name, const std::string &ext = kSigningExt,
                     const IssuedCert *ca = nullptr)
    {
        // The default cannot be written in the signature because the test CA belongs to the
        // fixture object.
        if (ca == nullptr)
            ca = &pki.ca();
        // The section name must match the -extensions argument below. The temporary stream closes
        // the file before openssl reads it.
        std::ofstream(file(name + ".ext")) << "[ext]\n" << ext;
        // keyPem is not filled in, as the key of a request lives on the token; intermediate() sets
        // it for the one key that is a file.
        IssuedCert cert;
        cert.certPem = file(name + ".pem");
        cert.certDer = file(name + ".der");
        // The extensions come from the file alone, as the requests carry no attributes. The serial
        // is raised before use, so the first certificate gets 101. A new serial each time also
        // makes two certificates from one request differ in their bytes, which expectSigns()
        // relies on to tell them apart.
        runChecked({"openssl",
                    "x509",
                    "-req",
                    "-inform",
                    "DER",
                    "-in",
                    csrDer,
                    "-CA",
                    ca->certPem,
                    "-CAkey",
                    ca->keyPem,
                    "-set_serial",
                    std::to_string(++serial_),
                    "-days",
                    "30",
                    "-sha256",
                    "-extfile",
                    file(name + ".ext"),
                    "-extensions",
                    "ext",
                    "-out",
                    cert.certPem});
        // The DER form is what fileBase64() turns into the import text and what the stored value
        // is compared with; the PEM form serves openssl and chainText().
        runChecked({"openssl", "x509", "-in", cert.certPem, "-outform", "DER", "-out", cert.certDer});
        return cert;
    }

    // An intermediate authority under the test CA.
    IssuedCert intermediate()
    {
        // This key is a file and not a token key, because openssl must sign with it when the
        // intermediate is passed to issue() as the authority.
        const std::string key = file("inter.key");
        runChecked({"openssl", "genpkey", "-algorithm", "RSA", "-out", key});
        runChecked({"openssl", "req", "-new", "-key", key, "-subj", "/CN=Orvane Intermediate", "-outform", "DER",
                    "-out", file("inter.csr.der")});
        IssuedCert cert = issue(file("inter.csr.der"), "inter", kAuthorityExt);
        // With the key path set, the result can be given to issue() as its ca argument.
        cert.keyPem = key;
        return cert;
    }

    // Base64 (with line breaks, as pages send it) of a PKCS#7 holding the
    // certificates in this order.
    std::string chainText(const std::vector<std::string> &pems)
    {
        std::ofstream chain(file("chain.pem"));
        for (const std::string &pem : pems)
            chain << std::ifstream(pem).rdbuf();
        // The stream is a named variable and would otherwise stay open until the function returns;
        // closing it here puts the whole chain on disk before openssl reads it.
        chain.close();
        // With -nocrl the PKCS#7 carries certificates and no revocation list.
        runChecked({"openssl", "crl2pkcs7", "-nocrl", "-certfile", file("chain.pem"), "-outform", "DER", "-out",
                    file("chain.p7b")});
        return runChecked({"openssl", "base64", "-in", file("chain.p7b")});
    }

    // Selects the certificate among the listed ones of the usage, signs with
    // it and checks the signature with openssl against the certificate's key.
    void expectSigns(const IssuedCert &cert, int usage = 1)
    {
        // SelectCertAll fills the list that the count and the indexes below refer to, so it has to
        // come first.
        ASSERT_EQ(0, SelectCertAll(usage));
        // The whole certificate is compared and not its key or name, as several certificates on
        // the token may belong to one key.
        const std::string wanted = fileBase64(cert.certDer);
        int index = -1;
        // getCert(i) makes entry i the one whose text ZELA_GetSelectedCertB64 returns. The loop
        // ends at the first match; without one, index stays -1 and the assertion below reports it.
        for (int i = 0; i < ZELA_GetCardCertCount() && index < 0; ++i)
            if (getCert(i) == 0 && wanted == ZELA_GetSelectedCertB64())
                index = i;
        ASSERT_LE(0, index) << "not listed";
        // The search has its own call, getCert; setCert is what picks the entry for signing.
        ASSERT_EQ(0, setCert(index));
        ASSERT_EQ(
            0, ZELA_SignPKCS1(reinterpret_cast<const unsigned char *>(kData.data()), static_cast<int>(kData.size())));
        // The public key is taken from the certificate, so a good signature also proves that the
        // certificate was paired with the right private key on the token.
        runChecked({"openssl", "x509", "-in", cert.certPem, "-pubkey", "-noout", "-out", file("signer.pub")});
        // runProcess hands back the status, so a signature that does not verify is reported
        // together with what openssl printed.
        const ProcessResult verified = runProcess({"openssl", "dgst", "-sha256", "-verify", file("signer.pub"),
                                                   "-signature", write("sig.bin", fromBase64(ZELA_GetPKCS1Data())),
                                                   write("data.bin", Bytes(kData.begin(), kData.end()))});
        EXPECT_EQ(0, verified.status) << verified.output;
    }

    // The value the token keeps for the certificate under the label.
    Bytes storedValue(const std::string &label)
    {
        // Read with a separate tool and not through the library, so that bytes kept after the
        // certificate's DER are seen too.
        runChecked({"pkcs11-tool", "--module", SoftHsm::kModulePath, "--slot", std::to_string(token.slotId),
                    "--read-object", "--type", "cert", "--label", label, "--output-file", file("stored.der")});
        return readBytes(file("stored.der"));
    }

    // Labels of the key objects on the token, from pkcs11-tool's listing.
    std::vector<std::string> keyLabels()
    {
        std::istringstream lines(hsm.listObjects(token));
        std::vector<std::string> labels;
        bool inKey = false;
        for (std::string line; std::getline(lines, line);) {
            // A line with "Object;" starts a new object, and the flag holds until the next such
            // line. This keeps the labels of certificates out of the result.
            if (line.find("Object;") != std::string::npos)
                inKey = line.find("Key Object;") != std::string::npos;
            const std::size_t at = line.find("label:");
            if (inKey && at != std::string::npos) {
                // The text after the 6 characters of "label:" is read up to the first blank, which
                // drops the padding. A label containing a space would be cut at it. A key pair
                // gives two entries, one for each of its halves.
                std::istringstream rest(line.substr(at + 6));
                labels.emplace_back();
                rest >> labels.back();
            }
        }
        return labels;
    }

    int certificateCount()
    {
        const std::string objects = hsm.listObjects(token);
        int count = 0;
        // Searching again from at + 1 steps past the match just counted.
        for (std::size_t at = objects.find("Certificate Object"); at != std::string::npos;
             at = objects.find("Certificate Object", at + 1))
            ++count;
        return count;
    }

    // Checks the outcome the library recorded for its latest operation, so call it before starting
    // another one. Successful calls are checked as well: the code is then 0, but the message need
    // not be empty, as the import shows.
    void expectError(int code, const std::string &message)
    {
        EXPECT_EQ(code, ZELA_GetErrorCode());
        EXPECT_EQ(message, ZELA_GetErrorMsg());
    }

    TestPki pki;
    Token token;

private:
    // Raised before each use by issue(); it must not repeat within a test.
    int serial_ = 100;
};

// One run of the whole flow. bits, usage and name go into the request, while ext is what the CA
// writes, so usage and ext have to agree.
struct RequestCase {
    std::string module; // file name of the module; empty: SoftHSM's own
    int bits;
    int usage;
    std::string name;
    std::string ext;
};

// The names are found by position and must stay in the order of the cases below; a new case needs
// a name here. The common names of the cases cannot serve, because googletest allows no spaces in
// a test name.
std::string caseName(const ::testing::TestParamInfo<RequestCase> &info)
{
    static const char *const kNames[] = {"SoftHsm", "Maker", "EToken", "GTTkn"};
    return kNames[info.index];
}

// The fixture is already a googletest class through ZelaCsrTest, so just the parameter interface
// is added; TestWithParam would bring in the Test base a second time.
class ZelaCsrFlowTest : public ZelaCsrTest, public ::testing::WithParamInterface<RequestCase> {};

// The 50 letters are the longest common name accepted: RefusedRequestsKeepTheEarlierTexts shows
// that 51 are refused.
INSTANTIATE_TEST_SUITE_P(Modules, ZelaCsrFlowTest,
                         ::testing::Values(RequestCase{"", 1024, 1, "Test", kSigningExt},
                                           RequestCase{kZELAModule, 2048, 1, std::string(50, 'Z'), kSigningExt},
                                           RequestCase{kETokenModule, 1024, 2, "Encipher", kEnciphermentExt},
                                           RequestCase{kGTTknModule, 2048, 1, "GoTrust User", kSigningExt}),
                         caseName);

TEST_P(ZelaCsrFlowTest, RequestIsIssuedImportedAndSigns)
{
    const RequestCase &c = GetParam();
    openCard(c.module);

    const std::string csr = request(c.name, c.bits, c.usage);
    expectError(0, "");
    // A request is signed with its own key, so this check shows that the token's private key
    // belongs to the public key inside.
    const ProcessResult verified = runProcess({"openssl", "req", "-verify", "-noout", "-inform", "DER", "-in", csr});
    EXPECT_EQ(0, verified.status) << verified.output;

    // Version 0, one CN, the new key, no attributes, SHA-256 with RSA.
    const Bytes der = readBytes(csr);
    // d2i_X509_REQ moves the pointer it is given, so it gets a copy and the buffer's own start is
    // left alone.
    const unsigned char *p = der.data();
    std::unique_ptr<X509_REQ, void (*)(X509_REQ *)> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())),
                                                        X509_REQ_free);
    ASSERT_TRUE(req);
    EXPECT_EQ(0, X509_REQ_get_version(req.get()));
    const X509_NAME *subject = X509_REQ_get_subject_name(req.get());
    ASSERT_EQ(1, X509_NAME_entry_count(subject));
    const X509_NAME_ENTRY *cn = X509_NAME_get_entry(subject, 0);
    EXPECT_EQ(NID_commonName, OBJ_obj2nid(X509_NAME_ENTRY_get_object(cn)));
    const ASN1_STRING *value = X509_NAME_ENTRY_get_data(cn);
    // Compared by data and length, as an ASN1_STRING need not be used as a null-terminated text.
    EXPECT_EQ(c.name, std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                                  static_cast<std::size_t>(ASN1_STRING_length(value))));
    EXPECT_EQ(0, X509_REQ_get_attr_count(req.get()));
    EXPECT_EQ(NID_sha256WithRSAEncryption, X509_REQ_get_signature_nid(req.get()));
    EXPECT_EQ(c.bits, EVP_PKEY_get_bits(X509_REQ_get0_pubkey(req.get())));

    // The check value: the modulus's last 8 bytes (also on the maker's module
    // name, as SoftHSM keeps no CKA_VALUE on an RSA key).
    EXPECT_EQ(12U, std::string(ZELA_GetBase64MAC()).size());
    EXPECT_EQ(modulusTail(req.get()), ZELA_GetBase64MAC());
    const std::vector<std::string> labels = keyLabels();
    // The public and the private key are two objects under one generated label of 36 hex digits,
    // which is not the common name.
    ASSERT_EQ(2U, labels.size());
    EXPECT_THAT(labels[0], ::testing::MatchesRegex("[0-9A-F]{36}"));
    EXPECT_EQ(labels[0], labels[1]);

    const IssuedCert cert = issue(csr, "issued", c.ext);
    ASSERT_EQ(0, ZELA_ImportCert(fileBase64(cert.certDer).c_str(), ""));
    // The message is set on success too. The name ending in 2 is the one reported when no second
    // text is given.
    expectError(0, "ImportCert PKCS11_store_certificate2 Error=0");
    // The import leaves nothing selected.
    EXPECT_EQ(0x8001, ZELA_SignPKCS7(reinterpret_cast<const unsigned char *>(kData.data()), 4));
    EXPECT_STREQ("No Cert or No PriveateKey!!", ZELA_GetErrorMsg());
    expectSigns(cert, c.usage == 1 ? 1 : 2);

    // A new request empties the selection too; the first key stays usable.
    request("Second");
    EXPECT_EQ(0x9025, ZELA_SignPKCS1(reinterpret_cast<const unsigned char *>(kData.data()), 4));
    EXPECT_STREQ("No Cert or No PriveateKey!!", ZELA_GetErrorMsg());
    expectSigns(cert, c.usage == 1 ? 1 : 2);
}

TEST_F(ZelaCsrTest, StoredValueFollowsTheModuleAndTheSecondText)
{
    // Without a second text, the maker's module name adds 8 zero bytes and SoftHSM's own name adds
    // none. A second text supplies the bytes itself: "CQgHBgUEAwIBAA==" decodes to the 10 bytes 9
    // down to 0, of which 9 to 2 are kept.
    const struct {
        std::string module;
        std::string second;
        Bytes tail; // bytes the token keeps after the certificate's DER
        std::string message;
    } cases[] = {
        {"", "", {}, "ImportCert PKCS11_store_certificate2 Error=0"},
        {kZELAModule, "", Bytes(8, 0), "ImportCert PKCS11_store_certificate2 Error=0"},
        {"", "AQIDBAUGBwg=", {1, 2, 3, 4, 5, 6, 7, 8}, "ImportCert PKCS11_store_certificate Error=0"},
        // Decoding to more than 8 bytes: the first 8 are kept.
        {kZELAModule, "CQgHBgUEAwIBAA==", {9, 8, 7, 6, 5, 4, 3, 2}, "ImportCert PKCS11_store_certificate Error=0"},
        // Three characters or fewer count as no second text.
        {"", "AQI", {}, "ImportCert PKCS11_store_certificate2 Error=0"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module + " " + c.second);
        // The cases use different modules, so the session of the case before is ended first.
        ZELA_Logout();
        openCard(c.module);
        // Taken before the request, so that the label not in this list is the one of the new key
        // pair. Keys from earlier cases are still on the token.
        const std::vector<std::string> before = keyLabels();
        const std::string name = "Stored" + std::to_string(++n);
        const IssuedCert cert = issue(request(name), name);
        std::string label;
        for (const std::string &l : keyLabels())
            if (std::find(before.begin(), before.end(), l) == before.end())
                label = l;

        ASSERT_EQ(0, ZELA_ImportCert(fileBase64(cert.certDer).c_str(), c.second.c_str()));
        expectError(0, c.message);
        // Stored under the new key's label, the bytes after the DER included.
        Bytes want = readBytes(cert.certDer);
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(want, storedValue(label));
        // The lookup compares with the DER without the tail, so this also shows that the library
        // gives back the certificate without the extra bytes and can still sign with it.
        expectSigns(cert);
    }
}

TEST_F(ZelaCsrTest, ChainImportStoresTheEndEntityCertificate)
{
    openCard();
    const std::string csr = request("Chained");
    // The intermediate's key is not on the token. In the last chain below, where it stands at the
    // end, the import would therefore fail if position decided.
    const IssuedCert inter = intermediate();
    const IssuedCert endEntity = issue(csr, "ee", kSigningExt, &inter);
    const IssuedCert bare = issue(csr, "bare", kNoConstraintsExt, &inter);
    const std::string root = pki.ca().certPem;

    // No certificate says it is no authority: the last one is taken, here
    // the root, whose key is not on the token...
    EXPECT_EQ(0x8002, ZELA_ImportCert(chainText({bare.certPem, root}).c_str(), ""));
    expectError(0x8002, "ImportCert Find PrivateKey Error!!");
    EXPECT_EQ(0, certificateCount());
    // ... and here the one without basic constraints.
    ASSERT_EQ(0, ZELA_ImportCert(chainText({root, bare.certPem}).c_str(), ""));
    // The first that says so is taken, wherever it stands.
    ASSERT_EQ(0, ZELA_ImportCert(chainText({root, endEntity.certPem, inter.certPem}).c_str(), ""));
    // Both certificates belong to the same key and both stay, as this is not the eToken module
    // name.
    EXPECT_EQ(2, certificateCount());
    expectSigns(endEntity);
    expectSigns(bare);
}

TEST_F(ZelaCsrTest, ETokenReplacesTheCertificatesOfTheSameKey)
{
    openCard();
    const std::string csr = request("Renewed");
    // This request makes a second key pair, whose certificate shows that the replacement below is
    // limited to one key.
    const IssuedCert other = issue(request("Other"), "other");
    ASSERT_EQ(0, ZELA_ImportCert(fileBase64(other.certDer).c_str(), ""));
    // Elsewhere certificates of one key add up.
    for (const std::string name : {"first", "second"})
        ASSERT_EQ(0, ZELA_ImportCert(fileBase64(issue(csr, name).certDer).c_str(), ""));
    // One certificate of the other key and two of the renewed one.
    EXPECT_EQ(3, certificateCount());

    // On an eToken the key's older certificates go first; the other key's stays.
    ZELA_Logout();
    // It is the same token, now reached under the eToken module's file name, so the three
    // certificates are still there.
    openCard(kETokenModule);
    const IssuedCert renewed = issue(csr, "renewed");
    ASSERT_EQ(0, ZELA_ImportCert(fileBase64(renewed.certDer).c_str(), ""));
    // Of the three, the two older ones of this key are gone and the renewed one is added: 3 - 2 +
    // 1 = 2.
    EXPECT_EQ(2, certificateCount());
    expectSigns(renewed);
    expectSigns(other);
}

// A key that came to the token with an identifier other than its label
// keeps its pairing: after the import the tidying of the token finds the
// certificate and its key together and removes neither.
TEST_F(ZelaCsrTest, ImportKeepsTheKeysOwnIdentifier)
{
    const IssuedCert held = pki.issue("held", certSpec("/CN=Held", "digitalSignature"));
    // The key is made outside the token and brought in with an identifier and a label that are
    // chosen separately, unlike the keys the library generates.
    hsm.importKey(token, held.keyPem, kSignId, "Held");
    openCard();
    ASSERT_EQ(0, ZELA_ImportCert(fileBase64(held.certDer).c_str(), ""));
    // This is the tidying: a certificate stored under an identifier that does not match its key
    // would be at risk here.
    ASSERT_EQ(0, ClearExpiedCert());
    EXPECT_EQ(1, certificateCount());
    expectSigns(held);
}

TEST_F(ZelaCsrTest, RefusedRequestsKeepTheEarlierTexts)
{
    openCard();
    request("Earlier");
    // Copied into strings before the refused calls, so that the end of the test can compare them
    // with what the library then returns.
    const std::string csr = ZELA_GetBase64CSR();
    const std::string mac = ZELA_GetBase64MAC();
    const std::string longName(51, 'n');
    const struct {
        int bits;
        const char *name;
        std::string message;
    } cases[] = {
        {4096, "Test", "MakePkcs10 KeySize Error!!"},
        {512, "Test", "MakePkcs10 KeySize Error!!"},
        {1024, longName.c_str(), "MakePkcs10 CN Error!!"},
        {1024, nullptr, "MakePkcs10 CN Error!!"},
        {1024, "", "MakePkcs10 CN Error!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(0x9024, ZELA_MakePKCS10(1, c.bits, c.name));
        expectError(0x9024, c.message);
    }
    // The two are the halves of the "Earlier" pair: size and name are checked before a key is
    // generated.
    EXPECT_EQ(2U, keyLabels().size()); // no key pair made for them

    // Without login the module refuses the key pair.
    ZELA_Logout();
    // The module is selected but ZELA_Login is left out. Error 257 is 0x101, the PKCS#11 code
    // CKR_USER_NOT_LOGGED_IN.
    ASSERT_EQ(0, selectWith(SoftHsm::kModulePath));
    EXPECT_EQ(0x9030, ZELA_MakePKCS10(1, 1024, "Test"));
    expectError(0x9030, "MakePkcs10 PKCS11_generateRSAKey Error=257");
    // Without a token.
    ZELA_Logout();
    EXPECT_EQ(0x9022, ZELA_MakePKCS10(1, 1024, "Test"));
    expectError(0x9022, "No Slot Error!!");
    // The missing slot is reported before the text is looked at: "AAAA" is no certificate, yet the
    // code is not the 0x9023 of a bad one.
    EXPECT_EQ(0x9022, ZELA_ImportCert("AAAA", ""));
    expectError(0x9022, "no slot Error!!");

    // Neither the refusals by argument nor those by module or slot have touched the texts of the
    // last good request.
    EXPECT_EQ(csr, ZELA_GetBase64CSR());
    EXPECT_EQ(mac, ZELA_GetBase64MAC());
}

TEST_F(ZelaCsrTest, ModuleFailuresDuringTheRequest)
{
    ShimControl shim(SoftHsm::kModulePath);
    ASSERT_EQ(0, selectWith(ShimControl::module()));
    ASSERT_EQ(0, ZELA_Login("1234", ""));

    // The message prints the module's code as a signed 32-bit number: 0x80006608 is 2147509768,
    // and less 4294967296 that gives -2147457528.
    shim.fail("C_GenerateKeyPair", 0x80006608);
    EXPECT_EQ(0x9030, ZELA_MakePKCS10(1, 1024, "Test"));
    expectError(0x9030, "MakePkcs10 PKCS11_generateRSAKey Error=-2147457528");
    EXPECT_TRUE(keyLabels().empty());

    // Signing fails on the token: the new key pair stays there.
    shim.clear();
    // The earlier fault is cleared first, since the key pair must now be generated for the signing
    // step to be reached.
    shim.fail("C_Sign", CKR_DEVICE_ERROR);
    EXPECT_EQ(0x9030, ZELA_MakePKCS10(1, 1024, "Test"));
    expectError(0x9030, "MakePkcs10 X509_REQ_sign Error");
    EXPECT_EQ(2U, keyLabels().size());
}

TEST_F(ZelaCsrTest, RefusedImports)
{
    openCard();
    // Puts a key on the token, so the foreign certificate is refused because no key matches it and
    // not because the token is empty.
    request("Holder");
    const IssuedCert foreign = pki.issue("foreign", certSpec("/CN=Foreign", "digitalSignature"));
    // A certificate followed by more than the 4096 bytes of room.
    Bytes oversized = readBytes(foreign.certDer);
    // 4097 is one byte over the limit. The certificate at the front is still complete, followed by
    // zero bytes.
    oversized.resize(4097, 0);
    // A well-formed PKCS#7 with no certificate in it.
    runChecked({"openssl", "crl2pkcs7", "-nocrl", "-outform", "DER", "-out", file("empty.p7b")});
    const std::string emptyChain = fileBase64(file("empty.p7b"));
    const std::string notDer = base64Of(reinterpret_cast<const unsigned char *>("hello"), 5);
    // The texts are kept in named strings because the table below stores bare pointers into them.
    const std::string foreignText = fileBase64(foreign.certDer);
    const std::string oversizedText = base64Of(oversized.data(), oversized.size());

    // A null text has a code of its own, 0x9024, while texts that yield no certificate share
    // 0x9023. The foreign certificate gets past the parsing and fails later, at the search for its
    // key.
    const struct {
        const char *text;
        int code;
        std::string message;
    } cases[] = {
        {nullptr, 0x9024, "no base64X509 Error!!"},
        {"", 0x9023, "importCert X509Cert Error!!"},
        {"not base64 at all!", 0x9023, "importCert X509Cert Error!!"},
        {notDer.c_str(), 0x9023, "importCert X509Cert Error!!"},
        {emptyChain.c_str(), 0x9023, "importCert X509Cert Error!!"},
        {oversizedText.c_str(), 0x9023, "importCert X509Cert Error!!"},
        {foreignText.c_str(), 0x8002, "ImportCert Find PrivateKey Error!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.code, ZELA_ImportCert(c.text, ""));
        expectError(c.code, c.message);
    }
    EXPECT_EQ(0, certificateCount());
}

TEST_F(ZelaCsrTest, ModuleResultsOfTheStore)
{
    ShimControl shim(SoftHsm::kModulePath);
    ASSERT_EQ(0, selectWith(ShimControl::module()));
    ASSERT_EQ(0, ZELA_Login("1234", ""));
    // One certificate serves all the cases, since none of the imports below succeeds.
    const std::string text = fileBase64(issue(request("Refused"), "refused").certDer);

    // The module's result decides the code, and the second text decides which function the message
    // names: 0x80006608 gives 0x9052 with and without it. CKR_DEVICE_MEMORY is 0x31 and so prints
    // as 49.
    const struct {
        CK_RV rv;
        const char *second;
        int code;
        std::string message;
    } cases[] = {
        {0x80006608, "", 0x9052, "ImportCert PKCS11_store_certificate2 Error=-2147457528"},
        {0x80006620, "", 0x9053, "ImportCert PKCS11_store_certificate2 Error=-2147457504"},
        {CKR_DEVICE_MEMORY, "", 0x9031, "ImportCert PKCS11_store_certificate2 Error=49"},
        {0x80006608, "AQIDBAUGBwg=", 0x9052, "ImportCert PKCS11_store_certificate Error=-2147457528"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        shim.clear();
        shim.fail("C_CreateObject", c.rv);
        EXPECT_EQ(c.code, ZELA_ImportCert(text.c_str(), c.second));
        expectError(c.code, c.message);
    }
    shim.clear();
    // Here the search for objects fails, so the import stops with another code before it gets to
    // storing anything.
    shim.fail("C_FindObjectsInit", CKR_DEVICE_ERROR);
    EXPECT_EQ(0x9023, ZELA_ImportCert(text.c_str(), ""));
    expectError(0x9023, "importCert enumerate_certs Error!!");
    shim.clear();
    EXPECT_EQ(0, certificateCount());
}

} // namespace
} // namespace orvane::test
