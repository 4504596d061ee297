#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "toolkit/QZCryptASN1.h"
#include "toolkit/QZDer.h"
#include "toolkit/QZXCryptInternal.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;
using orvane::test::writeFile;

const unsigned char* bytesOf(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}
uint32_t size32(const std::string& text)
{
    return static_cast<uint32_t>(text.size());
}

// Objects of every type, made with the openssl command line.
class ToolkitObjects : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QZXCryptInitialize();
        orvane::test::Traces::take();
        dir_ = new orvane::test::TempDir("toolkit-objects");
        opensslSays({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", f("rsa.key")});
        opensslSays({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f("ec.key")});
        opensslSays({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", f("leaf.key")});
        for (const std::string key : {"rsa", "ec", "leaf"}) {
            opensslSays({"pkey", "-in", f(key + ".key"), "-pubout", "-out", f(key + ".pub")});
            opensslSays(
                {"pkey", "-in", f(key + ".key"), "-traditional", "-outform", "DER", "-out", f(key + ".key.der")});
        }
        // Two CAs of one name, one per key type.
        opensslSays({"req", "-x509", "-new", "-key", f("rsa.key"), "-subj", "/CN=Toolkit CA", "-days", "30", "-out",
                     f("ca.pem")});
        opensslSays({"req", "-x509", "-new", "-key", f("ec.key"), "-subj", "/CN=Toolkit CA", "-days", "30", "-out",
                     f("ecca.pem")});
        opensslSays({"req", "-new", "-key", f("leaf.key"), "-subj", "/CN=Leaf", "-out", f("leaf.csr")});
        opensslSays({"x509", "-req", "-in", f("leaf.csr"), "-CA", f("ca.pem"), "-CAkey", f("rsa.key"), "-set_serial",
                     "5", "-days", "20", "-out", f("leaf.pem")});
        opensslSays({"req", "-new", "-key", f("rsa.key"), "-subj", "/CN=Request", "-out", f("req.pem")});
        opensslSays({"req", "-new", "-key", f("ec.key"), "-subj", "/CN=EC Request", "-out", f("ecreq.pem")});
        writeFile(f("index.txt"), "");
        writeFile(f("crlnumber"), "01\n");
        writeFile(f("ca.cnf"), "[ca]\ndefault_ca = here\n[here]\ndatabase = " + f("index.txt") + "\ncrlnumber = " +
                                   f("crlnumber") + "\ndefault_md = sha256\ndefault_crl_days = 30\n");
        opensslSays({"ca", "-config", f("ca.cnf"), "-gencrl", "-keyfile", f("rsa.key"), "-cert", f("ca.pem"), "-out",
                     f("crl.pem")});
        writeFile(f("message"), "signed text\n");
        opensslSays({"smime", "-sign", "-in", f("message"), "-signer", f("leaf.pem"), "-inkey", f("leaf.key"),
                     "-outform", "DER", "-nodetach", "-out", f("p7.der")});
        opensslSays({"crl2pkcs7", "-nocrl", "-certfile", f("ca.pem"), "-outform", "DER", "-out", f("certs.p7b")});
        const std::vector<std::string> ocsp{"ocsp", "-issuer", f("ca.pem"), "-cert", f("leaf.pem"), "-no_nonce"};
        auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> args = ocsp;
            args.insert(args.end(), extra.begin(), extra.end());
            return args;
        };
        opensslSays(with({"-reqout", f("ocspreq-plain.der")}));
        opensslSays(with({"-reqout", f("ocspreq.der"), "-signer", f("leaf.pem"), "-signkey", f("leaf.key")}));
        opensslSays(with(
            {"-reqout", f("ocspreq-nocerts.der"), "-signer", f("leaf.pem"), "-signkey", f("leaf.key"), "-no_certs"}));
        opensslSays({"ocsp", "-index", f("index.txt"), "-rsigner", f("ca.pem"), "-rkey", f("rsa.key"), "-CA",
                     f("ca.pem"), "-reqin", f("ocspreq-plain.der"), "-respout", f("ocspresp.der"), "-ndays", "1"});
        opensslSays({"pkcs12", "-export", "-in", f("leaf.pem"), "-inkey", f("leaf.key"), "-passout", "pass:pw", "-out",
                     f("p.p12")});
        opensslSays({"pkcs8", "-topk8", "-nocrypt", "-in", f("rsa.key"), "-outform", "DER", "-out", f("p8info.der")});
        opensslSays(
            {"pkcs8", "-topk8", "-in", f("rsa.key"), "-passout", "pass:pw", "-outform", "DER", "-out", f("p8.der")});
        for (const char* name : {"ca", "ecca", "leaf"})
            opensslSays({"x509", "-in", f(std::string(name) + ".pem"), "-outform", "DER", "-out",
                         f(std::string(name) + ".der")});
        for (const char* name : {"req", "ecreq"})
            opensslSays({"req", "-in", f(std::string(name) + ".pem"), "-outform", "DER", "-out",
                         f(std::string(name) + ".der")});
        opensslSays({"crl", "-in", f("crl.pem"), "-outform", "DER", "-out", f("crl.der")});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string f(const std::string& name) { return dir_->file(name); }
    static std::string file(const std::string& name) { return readFileOrThrow(f(name)); }

    static orvane::test::TempDir* dir_;
};

orvane::test::TempDir* ToolkitObjects::dir_ = nullptr;

// A handle freed with the test.
struct Handle {
    CryptHandle* h = nullptr;
    Handle() = default;
    Handle(Handle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { QZXCryptFreeHandle(h); }
    CryptHandle** operator&() { return &h; }
    operator CryptHandle*() const { return h; }
    CryptHandle* operator->() const { return h; }
};

using Decoder = uint32_t (*)(CryptHandle**, const unsigned char*, uint32_t, int, void*);

std::string encoded(CryptHandle* handle, int flags = 0, void* option = nullptr)
{
    OwnedBlob out;
    EXPECT_EQ(handle->asn1->encode(handle, &out, flags, option), QZX_OK);
    return out.str();
}

TEST_F(ToolkitObjects, EveryTypeRoundTrips)
{
    // A SignerInfo taken out of the signed message.
    const std::string p7 = file("p7.der");
    const unsigned char* cursor = bytesOf(p7);
    PKCS7* message = d2i_PKCS7(nullptr, &cursor, static_cast<long>(p7.size()));
    ASSERT_NE(message, nullptr);
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(message), 0);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7_SIGNER_INFO(signer, &der);
    const std::string signerInfo(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    PKCS7_free(message);

    const struct {
        const char* what;
        std::string der;
        Decoder decode;
        int kind;
        bool pem;
    } cases[] = {
        {"certificate", file("leaf.der"), qzxCrypt_ASN1_DecodeCertificate, 1, true},
        {"request", file("req.der"), qzxCrypt_ASN1_DecodeCertRequest, 2, true},
        {"CRL", file("crl.der"), qzxCrypt_ASN1_DecodeCRL, 3, true},
        {"PKCS#7 signed", p7, qzxCrypt_ASN1_DecodePKCS7, 4, true},
        {"PKCS#7 certificates", file("certs.p7b"), qzxCrypt_ASN1_DecodePKCS7, 4, true},
        {"SignerInfo", signerInfo, qzxCrypt_ASN1_DecodeSignerInfo, 5, true},
        {"OCSP request", file("ocspreq.der"), qzxCrypt_ASN1_DecodeOCSPRequest, 10, true},
        {"OCSP response", file("ocspresp.der"), qzxCrypt_ASN1_DecodeOCSPResponse, 11, true},
        {"PKCS#12", file("p.p12"), qzxCrypt_ASN1_DecodePKCS12, 11, false},
        {"PKCS#8 encrypted", file("p8.der"), qzxCrypt_ASN1_DecodePKCS8, 12, true},
        {"PKCS#8 plain", file("p8info.der"), qzxCrypt_ASN1_DecodePKCS8Info, 13, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handle handle;
        ASSERT_EQ(c.decode(&handle, bytesOf(c.der), size32(c.der), 0, nullptr), QZX_OK);
        EXPECT_EQ(handle->kind, c.kind);
        EXPECT_EQ(encoded(handle), c.der);
        int armour = 1;
        const std::string pem = encoded(handle, QZX_PEM_OUT, &armour);
        Handle again;
        ASSERT_EQ(c.decode(&again, bytesOf(pem), size32(pem), c.pem ? QZX_PEM_IN : 0, nullptr), QZX_OK);
        EXPECT_EQ(encoded(again), c.der);
        if (c.kind != 10 && c.kind != 11) {
            Handle viaPublic;
            ASSERT_EQ(QZXCrypt_DecodeObject(&viaPublic, c.kind, bytesOf(c.der), size32(c.der), 0, nullptr), QZX_OK);
            OwnedBlob out;
            ASSERT_EQ(QZXCrypt_EncodeObject(viaPublic, c.kind, &out, 0, nullptr), QZX_OK);
            EXPECT_EQ(out.str(), c.der);
        }
    }
}

TEST_F(ToolkitObjects, PemLabelsFollowTheOption)
{
    Handle certificate;
    const std::string der = file("ca.der");
    ASSERT_EQ(QZXCrypt_DecodeObject(&certificate, 1, bytesOf(der), size32(der), 0, nullptr), QZX_OK);
    int one = 1, zero = 0, two = 2;
    EXPECT_EQ(encoded(certificate, QZX_PEM_OUT, &one), file("ca.pem")); // openssl's own PEM
    const std::string bare = encoded(certificate, QZX_PEM_OUT, &zero);
    EXPECT_EQ(bare.find('-'), std::string::npos);
    EXPECT_EQ(encoded(certificate, QZX_PEM_OUT, nullptr), bare);

    Handle request;
    const std::string reqDer = file("req.der");
    ASSERT_EQ(QZXCrypt_DecodeObject(&request, 2, bytesOf(reqDer), size32(reqDer), 0, nullptr), QZX_OK);
    EXPECT_EQ(encoded(request, QZX_PEM_OUT, &two).rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\n", 0), 0u);
    EXPECT_EQ(encoded(request, QZX_PEM_OUT, &one).rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);

    Handle p12;
    const std::string p12Der = file("p.p12");
    ASSERT_EQ(QZXCrypt_DecodeObject(&p12, 11, bytesOf(p12Der), size32(p12Der), QZX_PEM_IN, nullptr), QZX_OK);
    EXPECT_EQ(encoded(p12, QZX_PEM_OUT, &one), p12Der);

    Handle p8;
    const std::string p8Der = file("p8.der");
    ASSERT_EQ(QZXCrypt_DecodeObject(&p8, 12, bytesOf(p8Der), size32(p8Der), 0, nullptr), QZX_OK);
    EXPECT_EQ(encoded(p8, QZX_PEM_OUT, &zero).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(encoded(p8, QZX_PEM_OUT, nullptr).find('-'), std::string::npos);

    // The CRL's PEM is openssl's.
    Handle crl;
    const std::string crlDer = file("crl.der");
    ASSERT_EQ(QZXCrypt_DecodeObject(&crl, 3, bytesOf(crlDer), size32(crlDer), 0, nullptr), QZX_OK);
    EXPECT_EQ(encoded(crl, QZX_PEM_OUT, &one), file("crl.pem"));
}

TEST_F(ToolkitObjects, DecodeAndEncodeRefusals)
{
    Handle none;
    const std::string req = file("req.der");
    EXPECT_EQ(QZXCrypt_DecodeObject(&none, 1, bytesOf(req), size32(req), 0, nullptr), QZX_BAD_CERTIFICATE);
    EXPECT_EQ(none.h, nullptr);
    EXPECT_EQ(QZXCrypt_DecodeObject(&none, 2, bytesOf(std::string("junk")), 4, 0, nullptr), QZX_BAD_REQUEST);
    EXPECT_EQ(QZXCrypt_DecodeObject(&none, 3, bytesOf(req), size32(req), 0, nullptr), QZX_BAD_CRL);
    EXPECT_EQ(QZXCrypt_DecodeObject(&none, 4, bytesOf(req), size32(req), 0, nullptr), QZX_BAD_PKCS7);
    EXPECT_EQ(QZXCrypt_DecodeObject(&none, 11, bytesOf(req), size32(req), 0, nullptr), QZX_BAD_PKCS12);
    EXPECT_EQ(QZXCrypt_DecodeObject(&none, 10, bytesOf(req), size32(req), 0, nullptr), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_DecodeObject(nullptr, 1, bytesOf(req), size32(req), 0, nullptr), QZX_BAD_ARGUMENT);
    const std::string pem = file("req.pem");
    EXPECT_EQ(QZXCrypt_DecodeObject(&none, 1, bytesOf(pem), size32(pem), QZX_PEM_IN, nullptr), QZX_BAD_BASE64);
    EXPECT_EQ(none.h, nullptr);

    orvane::test::Traces::take();
    Handle request;
    ASSERT_EQ(QZXCrypt_DecodeObject(&request, 2, bytesOf(req), size32(req), 0, nullptr), QZX_OK);
    OwnedBlob out;
    EXPECT_EQ(QZXCrypt_EncodeObject(request, 1, &out, 0, nullptr), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_EncodeObject(nullptr, 1, &out, 0, nullptr), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_EncodeObject(request, 2, nullptr, 0, nullptr), QZX_BAD_ARGUMENT);
    const std::string traces = orvane::test::Traces::take();
    EXPECT_NE(traces.find(" QZXCrypt_EncodeObject pHandle type mismatch\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find(" QZXCrypt_EncodeObject pHandle is NULL\n"), std::string::npos) << traces;

    CryptHandle* store = nullptr;
    ASSERT_EQ(qzxCryptCreateHandle(&store, QZX_KIND_STORE, X509_STORE_new(), nullptr, nullptr), QZX_OK);
    EXPECT_EQ(QZXCrypt_EncodeObject(store, QZX_KIND_STORE, &out, 0, nullptr), QZX_KIND_MISMATCH);
    QZXCryptFreeHandle(store);

    // A too small buffer learns the DER's size.
    unsigned char small[10];
    CryptBlob tooSmall{sizeof small, small};
    EXPECT_EQ(QZXCrypt_EncodeObject(request, 2, &tooSmall, 0, nullptr), QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.length, req.size());
}

// A writer of n patterned bytes, to armour objects of exact sizes.
std::size_t gSize = 0;
int patterned(const void*, unsigned char** out)
{
    if (out != nullptr) {
        for (std::size_t i = 0; i < gSize; ++i)
            (*out)[i] = static_cast<unsigned char>(i * 7);
        *out += gSize;
    }
    return static_cast<int>(gSize);
}

TEST_F(ToolkitObjects, WorkAreaAndBlockArmourAlike)
{
    for (std::size_t size : {10239u, 10240u, 30000u}) {
        SCOPED_TRACE(size);
        gSize = size;
        OwnedBlob pem;
        int object = 0;
        ASSERT_EQ(qzxCrypt_ASN1_Encode(&object, patterned, true, "X", &pem), QZX_OK);
        std::string raw(size, '\0');
        unsigned char* cursor = reinterpret_cast<unsigned char*>(raw.data());
        patterned(nullptr, &cursor);
        OwnedBlob direct;
        ASSERT_EQ(QZXCrypt_Encode(bytesOf(raw), raw.size(), &direct, "X"), QZX_OK);
        EXPECT_EQ(pem.str(), direct.str());
    }
}

TEST_F(ToolkitObjects, PrivateKeysInEveryForm)
{
    const struct {
        const char* name;
        const char* algorithm;
        const char* option;
    } more[] = {{"rsa1024", "RSA", "rsa_keygen_bits:1024"},
                {"rsa4096", "RSA", "rsa_keygen_bits:4096"},
                {"p384", "EC", "ec_paramgen_curve:P-384"},
                {"p521", "EC", "ec_paramgen_curve:P-521"}};
    for (const auto& key : more)
        opensslSays({"genpkey", "-algorithm", key.algorithm, "-pkeyopt", key.option, "-out",
                     f(std::string(key.name) + ".key")});
    for (const char* key : {"rsa", "ec", "rsa1024", "rsa4096", "p384", "p521"}) {
        SCOPED_TRACE(key);
        const std::string source = f(std::string(key) + ".key");
        opensslSays({"pkey", "-in", source, "-traditional", "-outform", "DER", "-out", f("trad.der")});
        opensslSays({"pkey", "-in", source, "-outform", "DER", "-out", f("pkcs8.der")});
        opensslSays({"pkey", "-in", source, "-traditional", "-out", f("trad.pem")});
        opensslSays({"pkey", "-in", source, "-traditional", "-des3", "-passout", "pass:pw", "-out", f("trad-enc.pem")});
        opensslSays({"pkey", "-in", source, "-aes256", "-passout", "pass:pw", "-out", f("pkcs8-enc.pem")});
        char pw[] = "pw";
        char wrong[] = "nope";
        const struct {
            const char* file;
            int flags;
            char* pass;
            uint32_t result;
        } cases[] = {
            {"trad.der", 0, nullptr, QZX_OK},          {"pkcs8.der", 0, nullptr, QZX_OK},
            {"trad.pem", QZX_PEM_IN, nullptr, QZX_OK}, {"trad-enc.pem", QZX_PEM_IN, pw, QZX_OK},
            {"pkcs8-enc.pem", QZX_PEM_IN, pw, QZX_OK}, {"trad-enc.pem", QZX_PEM_IN, wrong, QZX_BAD_KEY},
            {"trad.pem", 0, nullptr, QZX_BAD_KEY},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            const std::string bytes = file(c.file);
            Handle handle;
            ASSERT_EQ(QZXCrypt_DecodeObject(&handle, 6, bytesOf(bytes), size32(bytes), c.flags, c.pass), c.result);
            if (c.result != QZX_OK)
                continue;
            EXPECT_EQ(handle->extra, qzxCryptRSAPriMethod());
            EXPECT_EQ(encoded(handle), file("trad.der"));
        }

        Handle handle;
        const std::string der = file("trad.der");
        ASSERT_EQ(QZXCrypt_DecodeObject(&handle, 6, bytesOf(der), size32(der), 0, nullptr), QZX_OK);
        char secret[] = "secret";
        const std::string locked = encoded(handle, QZX_PEM_OUT, secret);
        EXPECT_NE(locked.find("ENCRYPTED"), std::string::npos);
        writeFile(f("locked.pem"), locked);
        opensslSays({"pkey", "-in", f("locked.pem"), "-passin", "pass:secret", "-traditional", "-outform", "DER",
                     "-out", f("opened.der")});
        EXPECT_EQ(file("opened.der"), der);
        char empty[] = "";
        const std::string open = encoded(handle, QZX_PEM_OUT, empty);
        const std::string label = std::string(key).rfind("rsa", 0) == 0 ? "RSA" : "EC";
        EXPECT_EQ(open.rfind("-----BEGIN " + label + " PRIVATE KEY-----\n", 0), 0u) << open;
        writeFile(f("open.pem"), open);
        opensslSays({"pkey", "-in", f("open.pem"), "-traditional", "-outform", "DER", "-out", f("opened.der")});
        EXPECT_EQ(file("opened.der"), der);
    }
}

TEST_F(ToolkitObjects, PublicKeysAsInfoOrBareRsa)
{
    opensslSays({"pkey", "-pubin", "-in", f("rsa.pub"), "-outform", "DER", "-out", f("spki.der")});
    opensslSays({"rsa", "-pubin", "-in", f("rsa.pub"), "-RSAPublicKey_out", "-outform", "DER", "-out", f("bare.der")});
    const std::string spki = file("spki.der");
    for (const char* name : {"spki.der", "bare.der"}) {
        SCOPED_TRACE(name);
        const std::string der = file(name);
        Handle handle;
        ASSERT_EQ(QZXCrypt_DecodeObject(&handle, 7, bytesOf(der), size32(der), 0, nullptr), QZX_OK);
        EXPECT_EQ(handle->extra, qzxCryptRSAPubMethod());
        EXPECT_EQ(encoded(handle), spki);
    }
    Handle none;
    EXPECT_EQ(QZXCrypt_DecodeObject(&none, 7, bytesOf(std::string("junk")), 4, 0, nullptr), QZX_BAD_KEY);
    const std::string pem = file("rsa.pub");
    Handle fromPem;
    ASSERT_EQ(QZXCrypt_DecodeObject(&fromPem, 7, bytesOf(pem), size32(pem), QZX_PEM_IN, nullptr), QZX_OK);
    int one = 1;
    EXPECT_EQ(encoded(fromPem, QZX_PEM_OUT, &one), pem);
}

// A key handle: a private key from its traditional DER beside the PEM
// file, a public key from the PEM file.
Handle keyHandle(const std::string& pemPath, int kind)
{
    const bool privateKey = kind == QZX_KIND_PRIVATE_KEY;
    const std::string bytes = readFileOrThrow(privateKey ? pemPath + ".der" : pemPath);
    Handle handle;
    EXPECT_EQ(QZXCrypt_DecodeObject(&handle, kind, bytesOf(bytes), size32(bytes), privateKey ? 0 : QZX_PEM_IN, nullptr),
              QZX_OK);
    return handle;
}

// Every algorithm identifier asn1parse shows for a signature carries NULL.
void expectNullParameters(const std::string& derPath)
{
    std::istringstream lines(opensslSays({"asn1parse", "-inform", "DER", "-in", derPath}));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    int identifiers = 0;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].find("WithRSAEncryption") == std::string::npos && all[i].find(":ecdsa-with") == std::string::npos)
            continue;
        ++identifiers;
        EXPECT_NE(all[i + 1].find("NULL"), std::string::npos) << all[i];
    }
    EXPECT_GT(identifiers, 0);
}

struct SignCase {
    const char* key;
    const char* publicKey;
    int selector;
};

std::vector<SignCase> signCases()
{
    std::vector<SignCase> cases;
    for (int selector = 0; selector <= 6; ++selector)
        cases.push_back({"rsa.key", "rsa.pub", selector});
    for (int selector = 2; selector <= 6; ++selector)
        cases.push_back({"ec.key", "ec.pub", selector});
    return cases;
}

const char* digestName(int selector)
{
    static const char* names[] = {"sha1", "md5", "sha1", "sha224", "sha256", "sha384", "sha512"};
    return names[selector];
}

TEST_F(ToolkitObjects, SignedCertificatesPassOpensslVerify)
{
    for (const SignCase& c : signCases()) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.selector));
        const bool ec = std::string(c.key) == "ec.key";
        const std::string der = file(ec ? "ecca.der" : "ca.der");
        Handle certificate, key = keyHandle(f(c.key), 6), publicKey = keyHandle(f(c.publicKey), 7);
        ASSERT_EQ(QZXCrypt_DecodeObject(&certificate, 1, bytesOf(der), size32(der), 0, nullptr), QZX_OK);
        ASSERT_EQ(certificate->asn1->sign(certificate, key, c.selector), QZX_OK);
        EXPECT_EQ(certificate->asn1->verify(certificate, publicKey), QZX_OK);
        writeFile(f("resigned.der"), encoded(certificate));
        opensslSays({"x509", "-inform", "DER", "-in", f("resigned.der"), "-out", f("resigned.pem")});
        const std::string said =
            opensslSays({"verify", "-check_ss_sig", "-CAfile", f("resigned.pem"), f("resigned.pem")});
        EXPECT_NE(said.find(": OK"), std::string::npos) << said;
        if (c.selector == 4)
            expectNullParameters(f("resigned.der"));
    }
}

TEST_F(ToolkitObjects, SignedRequestsAndCrlsPassOpenssl)
{
    for (const SignCase& c : signCases()) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.selector));
        const bool ec = std::string(c.key) == "ec.key";
        Handle key = keyHandle(f(c.key), 6), publicKey = keyHandle(f(c.publicKey), 7);

        const std::string reqDer = file(ec ? "ecreq.der" : "req.der");
        Handle request;
        ASSERT_EQ(QZXCrypt_DecodeObject(&request, 2, bytesOf(reqDer), size32(reqDer), 0, nullptr), QZX_OK);
        ASSERT_EQ(request->asn1->sign(request, key, c.selector), QZX_OK);
        EXPECT_EQ(request->asn1->verify(request, publicKey), QZX_OK);
        writeFile(f("req-signed.der"), encoded(request));
        const std::string reqSaid =
            opensslSays({"req", "-inform", "DER", "-in", f("req-signed.der"), "-verify", "-noout"});
        EXPECT_NE(reqSaid.find("verify OK"), std::string::npos) << reqSaid;

        const std::string crlDer = file("crl.der");
        Handle crl;
        ASSERT_EQ(QZXCrypt_DecodeObject(&crl, 3, bytesOf(crlDer), size32(crlDer), 0, nullptr), QZX_OK);
        ASSERT_EQ(crl->asn1->sign(crl, key, c.selector), QZX_OK);
        EXPECT_EQ(crl->asn1->verify(crl, publicKey), QZX_OK);
        writeFile(f("crl-signed.der"), encoded(crl));
        const std::string crlSaid = opensslSays(
            {"crl", "-inform", "DER", "-in", f("crl-signed.der"), "-CAfile", f(ec ? "ecca.pem" : "ca.pem"), "-noout"});
        EXPECT_NE(crlSaid.find("verify OK"), std::string::npos) << crlSaid;
        if (c.selector == 4)
            expectNullParameters(f("crl-signed.der"));
    }
    // MD5 has no ECDSA form.
    Handle key = keyHandle(f("ec.key"), 6), request;
    const std::string reqDer = file("ecreq.der");
    ASSERT_EQ(QZXCrypt_DecodeObject(&request, 2, bytesOf(reqDer), size32(reqDer), 0, nullptr), QZX_OK);
    EXPECT_EQ(request->asn1->sign(request, key, 1), QZX_SIGN_FAILED);
    EXPECT_EQ(request->asn1->sign(request, key, 7), QZX_SIGN_FAILED);
    EXPECT_EQ(encoded(request), reqDer);
}

// The tbsRequest and signature bits of a signed OCSP request.
void ocspParts(const std::string& der, std::string& tbs, std::string& signature)
{
    const qzder::Bytes bytes(der.begin(), der.end());
    const auto outer = qzder::readElement(bytes, 0, bytes.size());
    const auto parts = qzder::children(bytes, *outer);
    const qzder::Bytes body = qzder::slice(bytes, parts[0]);
    tbs.assign(body.begin(), body.end());
    const auto sequence = qzder::readElement(bytes, parts[1].content, parts[1].end);
    const auto inner = qzder::children(bytes, *sequence);
    // BIT STRING content after its unused-bits byte.
    signature.assign(bytes.begin() + static_cast<std::ptrdiff_t>(inner[1].content) + 1,
                     bytes.begin() + static_cast<std::ptrdiff_t>(inner[1].end));
}

std::string flippedInside(std::string der, const std::string& part)
{
    const std::size_t at = der.find(part);
    der[at + part.size() / 2] ^= 0x01;
    return der;
}

TEST_F(ToolkitObjects, SignedOcspRequestsVerify)
{
    for (const SignCase& c : signCases()) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.selector));
        Handle key = keyHandle(f(c.key), 6), publicKey = keyHandle(f(c.publicKey), 7);
        const std::string der = file("ocspreq.der");
        Handle request;
        ASSERT_EQ(qzxCrypt_ASN1_DecodeOCSPRequest(&request, bytesOf(der), size32(der), 0, nullptr), QZX_OK);
        ASSERT_EQ(request->asn1->sign(request, key, c.selector), QZX_OK);
        EXPECT_EQ(request->asn1->verify(request, publicKey), QZX_OK);
        const std::string signedDer = encoded(request);
        std::string tbs, signature;
        ocspParts(signedDer, tbs, signature);
        writeFile(f("tbs"), tbs);
        writeFile(f("sig"), signature);
        const std::string said = opensslSays({"dgst", std::string("-") + digestName(c.selector), "-verify",
                                              f(c.publicKey), "-signature", f("sig"), f("tbs")});
        EXPECT_NE(said.find("Verified OK"), std::string::npos) << said;
        // The old signature's certificates went with it.
        EXPECT_EQ(request->asn1->verify(request, nullptr), QZX_OCSP_NO_SIGNER_CERT);
    }
}

TEST_F(ToolkitObjects, VerifySlotsOnOpensslObjects)
{
    Handle caKey = keyHandle(f("rsa.pub"), 7), leafKey = keyHandle(f("leaf.pub"), 7);
    const struct {
        const char* file;
        int kind;
        CryptHandle* key;
        uint32_t flipped;
    } cases[] = {{"leaf.der", 1, caKey, QZX_SIGNATURE_MISMATCH},
                 {"req.der", 2, caKey, QZX_SIGNATURE_MISMATCH},
                 {"crl.der", 3, caKey, QZX_SIGNATURE_MISMATCH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string der = file(c.file);
        Handle object;
        ASSERT_EQ(QZXCrypt_DecodeObject(&object, c.kind, bytesOf(der), size32(der), 0, nullptr), QZX_OK);
        EXPECT_EQ(object->asn1->verify(object, c.key), QZX_OK);
        std::string bad = der;
        bad[bad.size() - 5] ^= 0x01; // inside the signature at the end
        Handle broken;
        ASSERT_EQ(QZXCrypt_DecodeObject(&broken, c.kind, bytesOf(bad), size32(bad), 0, nullptr), QZX_OK);
        EXPECT_NE(object->asn1->verify(broken, c.key), QZX_OK);
        EXPECT_EQ(object->asn1->verify(broken, c.key), c.flipped);
    }

    auto ocspRequest = [&](const std::string& der) {
        Handle handle;
        EXPECT_EQ(qzxCrypt_ASN1_DecodeOCSPRequest(&handle, bytesOf(der), size32(der), 0, nullptr), QZX_OK);
        return handle;
    };
    const std::string signedReq = file("ocspreq.der");
    std::string tbs, signature;
    ocspParts(signedReq, tbs, signature);
    EXPECT_EQ(qzxCrypt_ASN1_VerifyOCSPRequest(ocspRequest(signedReq), nullptr), QZX_OK);
    EXPECT_EQ(qzxCrypt_ASN1_VerifyOCSPRequest(ocspRequest(flippedInside(signedReq, signature)), nullptr),
              QZX_SIGN_FAILED);
    EXPECT_EQ(qzxCrypt_ASN1_VerifyOCSPRequest(ocspRequest(file("ocspreq-plain.der")), nullptr), QZX_OCSP_NO_SIGNATURE);
    EXPECT_EQ(qzxCrypt_ASN1_VerifyOCSPRequest(ocspRequest(file("ocspreq-nocerts.der")), nullptr),
              QZX_OCSP_NO_SIGNER_CERT);
    EXPECT_EQ(qzxCrypt_ASN1_VerifyOCSPRequest(ocspRequest(file("ocspreq-nocerts.der")), leafKey), QZX_OK);

    const std::string response = file("ocspresp.der");
    Handle good;
    ASSERT_EQ(qzxCrypt_ASN1_DecodeOCSPResponse(&good, bytesOf(response), size32(response), 0, nullptr), QZX_OK);
    EXPECT_EQ(good->asn1->verify(good, nullptr), QZX_OK);
    EXPECT_EQ(good->asn1->verify(good, caKey), QZX_OK);
    EXPECT_EQ(good->asn1->verify(good, leafKey), QZX_SIGN_FAILED);
    OCSP_BASICRESP* basic = nullptr;
    ASSERT_EQ(qzxCrypt_OCSP_get_basicrsp(static_cast<OCSP_RESPONSE*>(good->object), &basic), QZX_OK);
    const ASN1_OCTET_STRING* bits = OCSP_resp_get0_signature(basic);
    const std::string responseSignature(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bits)),
                                        static_cast<std::size_t>(ASN1_STRING_length(bits)));
    OCSP_BASICRESP_free(basic);
    const std::string bad = flippedInside(response, responseSignature);
    Handle broken;
    ASSERT_EQ(qzxCrypt_ASN1_DecodeOCSPResponse(&broken, bytesOf(bad), size32(bad), 0, nullptr), QZX_OK);
    EXPECT_EQ(broken->asn1->verify(broken, nullptr), QZX_SIGN_FAILED);
    EXPECT_EQ(qzxCrypt_ASN1_SignOCSPResponse(), QZX_GENERAL);

    // A response without response bytes (status tryLater).
    const std::string tryLater("\x30\x03\x0a\x01\x03", 5);
    Handle empty;
    ASSERT_EQ(qzxCrypt_ASN1_DecodeOCSPResponse(&empty, bytesOf(tryLater), size32(tryLater), 0, nullptr), QZX_OK);
    EXPECT_EQ(empty->asn1->verify(empty, nullptr), QZX_OCSP_NO_RESPONSE_BYTES);
}

TEST_F(ToolkitObjects, RequestSignedElsewhere)
{
    const std::string der = file("req.der");
    Handle request;
    ASSERT_EQ(QZXCrypt_DecodeObject(&request, 2, bytesOf(der), size32(der), 0, nullptr), QZX_OK);
    OwnedBlob hash;
    ASSERT_EQ(qzxCrypt_ASN1_GetCertRequestHashValue(request, 5, &hash), QZX_OK);
    EXPECT_EQ(hash.blob.length, 48u);
    writeFile(f("hash"), hash.str());
    opensslSays({"pkeyutl", "-sign", "-inkey", f("rsa.key"), "-pkeyopt", "digest:sha384", "-in", f("hash"), "-out",
                 f("hash.sig")});
    const std::string signature = file("hash.sig");
    ASSERT_EQ(qzxCrypt_ASN1_SetCertRequestSignature(request, 0, bytesOf(signature), size32(signature)), QZX_OK);
    writeFile(f("external.der"), encoded(request));
    const std::string said = opensslSays({"req", "-inform", "DER", "-in", f("external.der"), "-verify", "-noout"});
    EXPECT_NE(said.find("verify OK"), std::string::npos) << said;
    OwnedBlob sha1;
    ASSERT_EQ(qzxCrypt_ASN1_GetCertRequestHashValue(request, 0, &sha1), QZX_OK);
    EXPECT_EQ(sha1.blob.length, 20u);
}

TEST_F(ToolkitObjects, HandleChecksOfOperations)
{
    Handle publicKey = keyHandle(f("rsa.pub"), 7), privateKey = keyHandle(f("rsa.key"), 6);
    CryptBlob blob{0, nullptr};
    const unsigned char byte = 0;
    const struct {
        const char* operation;
        const char* name;
        std::function<uint32_t(CryptHandle*)> call;
        CryptHandle* wrongKind;
    } cases[] = {
        {"QZXCrypt_HashUpdate", "hHash", [&](CryptHandle* h) { return QZXCrypt_HashUpdate(h, &byte, 1, 0); },
         publicKey},
        {"QZXCrypt_PublicEncrypt", "hKey",
         [&](CryptHandle* h) { return QZXCrypt_PublicEncrypt(h, &byte, 1, 0, &blob); }, privateKey},
        {"QZXCrypt_PrivateDecrypt", "hKey",
         [&](CryptHandle* h) { return QZXCrypt_PrivateDecrypt(h, &byte, 1, 0, &blob); }, publicKey},
        {"QZXCrypt_PureSign", "hPriKey", [&](CryptHandle* h) { return QZXCrypt_PureSign(h, &byte, 1, 0, &blob); },
         publicKey},
        {"QZXCrypt_PureVerify", "hPubKey",
         [&](CryptHandle* h) { return QZXCrypt_PureVerify(h, &byte, 1, &byte, 1, 0); }, privateKey},
        {"QZXCrypt_EncodeObject", "pHandle",
         [&](CryptHandle* h) { return QZXCrypt_EncodeObject(h, 1, &blob, 0, nullptr); }, publicKey},
        {"qzxCrypt_ASN1_SignCertificate", "hCert",
         [&](CryptHandle* h) { return qzxCrypt_ASN1_SignCertificate(h, privateKey, 4); }, publicKey},
        {"qzxCrypt_ASN1_VerifyCRL", "hCRL", [&](CryptHandle* h) { return qzxCrypt_ASN1_VerifyCRL(h, publicKey); },
         publicKey},
        {"qzxCrypt_ASN1_VerifyOCSPRequest", "hOCSPReq",
         [&](CryptHandle* h) { return qzxCrypt_ASN1_VerifyOCSPRequest(h, publicKey); }, publicKey},
    };
    CryptHandle empty{QZX_KIND_CERTIFICATE, nullptr, nullptr, nullptr};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        orvane::test::Traces::take();
        EXPECT_EQ(c.call(nullptr), QZX_BAD_ARGUMENT);
        EXPECT_EQ(c.call(&empty), QZX_BAD_ARGUMENT);
        EXPECT_EQ(c.call(c.wrongKind), QZX_KIND_MISMATCH);
        const std::string traces = orvane::test::Traces::take();
        const std::string operation = std::string(" ") + c.operation + " " + c.name;
        EXPECT_NE(traces.find(operation + " is NULL\n"), std::string::npos) << traces;
        EXPECT_NE(traces.find(operation + " type mismatch\n"), std::string::npos) << traces;
    }
    EXPECT_EQ(blob.data, nullptr);
}

TEST_F(ToolkitObjects, HooksSeeEveryAllocationReturned)
{
    using orvane::test::CountingHooks;
    {
        CountingHooks hooks;
        Handle key = keyHandle(f("rsa.key"), 6), publicKey = keyHandle(f("rsa.pub"), 7);
        const std::string pem = file("crl.pem");
        Handle crl;
        ASSERT_EQ(QZXCrypt_DecodeObject(&crl, 3, bytesOf(pem), size32(pem), QZX_PEM_IN, nullptr), QZX_OK);
        ASSERT_EQ(crl->asn1->sign(crl, key, 4), QZX_OK);
        ASSERT_EQ(crl->asn1->verify(crl, publicKey), QZX_OK);
        int one = 1;
        EXPECT_FALSE(encoded(crl, QZX_PEM_OUT, &one).empty());
        EXPECT_FALSE(encoded(crl).empty());
        OwnedBlob signature;
        ASSERT_EQ(QZXCrypt_PureSign(key, bytesOf(pem), size32(pem), QZX_HASH_DATA | 4, &signature), QZX_OK);
    }
    EXPECT_GT(CountingHooks::taken, 10);
    EXPECT_EQ(CountingHooks::given, CountingHooks::taken);
}

} // namespace
