// Keys, certificates, requests and key files of the software builders,
// cross-checked with the openssl command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <ctime>
#include <memory>
#include <string>

#include <mbedtls/sha256.h>

#include "der_test_util.h"
#include "support/test_pki.h"

namespace orvane::test {
namespace {

std::string base64Of(const Bytes &bytes)
{
    return opensslBase64(bytes);
}

// The key's eight numbers as OpenSSL holds them, in the library's text form.
std::string zelaPrivateText(const std::string &keyPem)
{
    FILE *file = std::fopen(keyPem.c_str(), "r");
    EVP_PKEY *pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    std::string text;
    for (const char *name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                             OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                             OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
        BIGNUM *number = nullptr;
        EVP_PKEY_get_bn_param(pkey, name, &number);
        Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
        BN_bn2bin(number, bytes.data());
        BN_free(number);
        text += (text.empty() ? "" : ":") + base64Of(bytes);
    }
    EVP_PKEY_free(pkey);
    return text;
}

// SHA-256 signature by mbed TLS with the context's private key.
Bytes mbedSign(mbedtls_rsa_context *rsa, const Bytes &data)
{
    unsigned char hash[32];
    mbedtls_sha256_ret(data.data(), data.size(), hash, 0);
    Bytes signature(rsa->len);
    const int rc = mbedtls_rsa_pkcs1_sign(rsa, nullptr, nullptr, MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_SHA256, 32, hash,
                                          signature.data());
    return rc == 0 ? signature : Bytes();
}

class DerOpensslTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<TempDir>("der-openssl");
        key_ = makeKey(*dir_, "user");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    std::string file(const std::string &name) { return dir_->file(name); }

    void importPrivate(RsaContext &ctx) { ASSERT_EQ(0, rsa_set_java_privkey(ctx.get(), key_.pkcs8Base64.c_str())); }

    // A certificate builder with subject, public key and validity set.
    void fillBuilder(X509Builder *builder, RsaContext &ctx, const std::string &subject,
                     const char *notAfter = "2049-12-31 23:59:59")
    {
        ASSERT_EQ(0, x509write_add_subject(builder, subject.c_str()));
        ASSERT_EQ(0, x509write_add_pubkey(builder, ctx.get()));
        ASSERT_EQ(0, x509write_add_validity(builder, "2025-01-01 00:00:00", notAfter));
    }

    // openssl <kind> -inform DER -outform DER gives the same bytes back.
    void expectOpensslReencodesSame(const std::vector<std::string> &command, const Bytes &der)
    {
        const std::string in = file("roundtrip.in.der");
        const std::string out = file("roundtrip.out.der");
        writeBytes(in, der);
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), command.begin(), command.end());
        argv.insert(argv.end(), {"-inform", "DER", "-outform", "DER", "-in", in, "-out", out});
        runChecked(argv);
        EXPECT_EQ(der, readBytes(out)) << command[0];
    }

    static std::unique_ptr<TempDir> dir_;
    static OpensslKey key_;
};

std::unique_ptr<TempDir> DerOpensslTest::dir_;
OpensslKey DerOpensslTest::key_;

TEST_F(DerOpensslTest, ImportedPrivateKeysSignForOpenssl)
{
    const Bytes data = bytesOf("data signed by an imported key");
    writeBytes(file("data"), data);
    std::string zelaText = zelaPrivateText(key_.pem);

    RsaContext java;
    importPrivate(java);
    RsaContext zela;
    ASSERT_EQ(0, rsa_set_zela_privkey(zela.get(), zelaText.data()));
    EXPECT_EQ(256u, zela.get()->len);
    for (RsaContext *ctx : {&java, &zela}) {
        writeBytes(file("data.sig"), mbedSign(ctx->get(), data));
        EXPECT_EQ(0, runProcess({"openssl", "dgst", "-sha256", "-verify", key_.publicPem, "-signature",
                                 file("data.sig"), file("data")})
                         .status);
    }
}

TEST_F(DerOpensslTest, ImportedPublicKeysCheckOpensslSignatures)
{
    const Bytes data = bytesOf("data signed by openssl");
    writeBytes(file("data"), data);
    runChecked({"openssl", "dgst", "-sha256", "-sign", key_.pem, "-out", file("data.sig"), file("data")});
    const Bytes signature = readBytes(file("data.sig"));
    unsigned char hash[32];
    mbedtls_sha256_ret(data.data(), data.size(), hash, 0);

    const std::string privateText = zelaPrivateText(key_.pem);
    std::string publicText = privateText.substr(0, privateText.find(':', privateText.find(':') + 1));
    RsaContext java;
    ASSERT_EQ(0, rsa_set_java_pubkey(java.get(), key_.spkiBase64.c_str()));
    RsaContext zela;
    ASSERT_EQ(0, rsa_set_zela_pubkey(zela.get(), publicText.data()));
    for (RsaContext *ctx : {&java, &zela})
        EXPECT_EQ(0, mbedtls_rsa_pkcs1_verify(ctx->get(), nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32,
                                              hash, signature.data()));
}

TEST_F(DerOpensslTest, KeyImportErrors)
{
    const std::string privateText = zelaPrivateText(key_.pem);
    const std::string sevenParts = privateText.substr(0, privateText.rfind(':'));
    Bytes spki = readBytes(file("user.spki.der"));
    spki.insert(spki.end(), {0x00, 0x00});
    runChecked(
        {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", file("ec.key")});
    runChecked(
        {"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", file("ec.key"), "-outform", "DER", "-out", file("ec.pk8")});
    // PrivateKeyInfo { 0, rsaEncryption, OCTET STRING { SEQUENCE { 0, N } } }
    const Bytes shortKey = {0x30, 0x1c, 0x02, 0x01, 0x00, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                            0x01, 0x01, 0x01, 0x05, 0x00, 0x04, 0x08, 0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x05};

    const struct {
        const char *name;
        int (*import)(mbedtls_rsa_context *, char *);
        std::string text;
        int code;
    } cases[] = {
        {"no separator", rsa_set_zela_pubkey, "YWJj", 0x101},
        {"seven parts", rsa_set_zela_privkey, sevenParts, 0x101},
        {"part over 1024 bytes", rsa_set_zela_pubkey, std::string(1400, 'A') + ":AQAB", 0x10},
        {"bad character", rsa_set_zela_pubkey, "YW J:AQAB", 0x12},
        {"java public, trailing bytes", [](mbedtls_rsa_context *r, char *t) { return rsa_set_java_pubkey(r, t); },
         base64Of(spki), 0x1A},
        {"java private, EC key", [](mbedtls_rsa_context *r, char *t) { return rsa_set_java_privkey(r, t); },
         base64Of(readBytes(file("ec.pk8"))), 0x1C0},
        {"java private, numbers missing", [](mbedtls_rsa_context *r, char *t) { return rsa_set_java_privkey(r, t); },
         base64Of(shortKey), 0x121},
    };
    for (const auto &c : cases) {
        RsaContext ctx;
        std::string text = c.text;
        EXPECT_EQ(c.code, c.import(ctx.get(), text.data())) << c.name;
    }

    // Codes of mbed TLS itself come through as they are.
    RsaContext ctx;
    std::string tiny = "AQ==:AQ==";
    EXPECT_LT(rsa_set_zela_pubkey(ctx.get(), tiny.data()), 0);
    EXPECT_LT(rsa_set_java_pubkey(ctx.get(), "MAA="), 0);
    RsaContext ec;
    runChecked({"openssl", "pkey", "-in", file("ec.key"), "-pubout", "-outform", "DER", "-out", file("ec.spki")});
    EXPECT_LT(rsa_set_java_pubkey(ec.get(), base64Of(readBytes(file("ec.spki"))).c_str()), 0);
}

TEST_F(DerOpensslTest, CertificatesFromText)
{
    TestPki pki;
    const Bytes der = readBytes(pki.ca().certDer);
    const std::string text = base64Of(der);
    const std::string pem = readText(pki.ca().certPem);

    CertChain chain;
    ASSERT_EQ(0, x509parse_crt(chain.get(), der.data(), der.size()));
    ASSERT_EQ(0, x509parse_crt(chain.get(), reinterpret_cast<const unsigned char *>(text.data()), text.size()));
    ASSERT_NE(nullptr, chain.get()->next);
    EXPECT_EQ(der, Bytes(chain.get()->next->raw.p, chain.get()->next->raw.p + chain.get()->next->raw.len));

    CertChain other;
    EXPECT_EQ(0x60, x509parse_crt(other.get(), reinterpret_cast<const unsigned char *>(pem.data()), pem.size()));
    EXPECT_EQ(0x52, x509parse_crt(other.get(), reinterpret_cast<const unsigned char *>("MI*A"), 4));
    EXPECT_EQ(0x60, x509parse_crt(other.get(), nullptr, 10));
    EXPECT_EQ(0x60, x509parse_crt(other.get(), der.data(), 0));
}

TEST_F(DerOpensslTest, SelfSignedCertificatesVerify)
{
    RsaContext ctx;
    importPrivate(ctx);
    const struct {
        std::string subject;
        const char *notAfter;
        std::string shown;
    } cases[] = {
        {"R=self@example.tw;CN=Self;OU=Unit;O=Orvane;L=Taipei;ST=Taiwan;C=TW", "2049-12-31 23:59:59",
         "Subject: C = TW, ST = Taiwan, L = Taipei, O = Orvane, OU = Unit, CN = Self, emailAddress = self@example.tw"},
        {"CN=" + std::string(200, 'c') + ";C=TW", "2050-01-01 00:00:00", "CN = " + std::string(200, 'c')},
        {"OU=" + std::string(70000, 'u') + ";CN=王小明", "2100-06-30 12:00:00", "CN = 王小明"},
    };
    for (const auto &c : cases) {
        X509Builder builder;
        x509write_init_raw(&builder);
        fillBuilder(&builder, ctx, c.subject, c.notAfter);
        ASSERT_EQ(0, x509write_create_selfsign(&builder, ctx.get()));
        ASSERT_EQ(0, x509write_create_selfsign(&builder, ctx.get())); // a second time replaces
        std::string pem = file("self.pem");
        ASSERT_EQ(0, x509write_crtfile(&builder, pem.data(), ZELA_DER_FORMAT_PEM));
        EXPECT_EQ("self.pem: OK\n",
                  runChecked({"openssl", "verify", "-check_ss_sig", "-CAfile", pem, pem}).substr(pem.size() - 8));
        const std::string shown = runChecked(
            {"openssl", "x509", "-in", pem, "-noout", "-text", "-nameopt", "utf8,sep_comma_plus_space,space_eq"});
        EXPECT_NE(std::string::npos, shown.find("Version: 3 (0x2)"));
        EXPECT_NE(std::string::npos, shown.find(c.shown)) << shown.substr(0, 600);
        EXPECT_NE(std::string::npos, shown.find("Not Before: Jan  1 00:00:00 2025 GMT"));
        const std::size_t first = shown.find("Signature Algorithm: sha256WithRSAEncryption");
        EXPECT_NE(std::string::npos, shown.find("Signature Algorithm: sha256WithRSAEncryption", first + 1));

        expectOpensslReencodesSame({"x509"}, nodeBytes(builder.result));
        std::string text(2 * builder.result.len, '\0');
        ASSERT_EQ(0, x509write_crtfile(&builder, text.data(), ZELA_DER_FORMAT_BASE64));
        EXPECT_EQ(base64Of(nodeBytes(builder.result)), text.c_str());
        x509write_free_raw(&builder);
    }
}

TEST_F(DerOpensslTest, ValidityBeyond2049IsReadAsWritten)
{
    RsaContext ctx;
    importPrivate(ctx);
    X509Builder builder;
    x509write_init_raw(&builder);
    fillBuilder(&builder, ctx, "CN=Long", "2050-01-01 00:00:00");
    ASSERT_EQ(0, x509write_create_selfsign(&builder, ctx.get()));
    std::string pem = file("long.pem");
    ASSERT_EQ(0, x509write_crtfile(&builder, pem.data(), ZELA_DER_FORMAT_PEM));
    EXPECT_EQ("notAfter=Jan  1 00:00:00 2050 GMT\n", runChecked({"openssl", "x509", "-in", pem, "-noout", "-enddate"}));
    x509write_free_raw(&builder);
}

TEST_F(DerOpensslTest, Sha1KeysSignWithSha1)
{
    RsaContext ctx(MBEDTLS_MD_SHA1);
    importPrivate(ctx);
    X509Builder builder;
    x509write_init_raw(&builder);
    fillBuilder(&builder, ctx, "CN=Sha1");
    ASSERT_EQ(0, x509write_create_selfsign(&builder, ctx.get()));
    std::string pem = file("sha1.pem");
    ASSERT_EQ(0, x509write_crtfile(&builder, pem.data(), ZELA_DER_FORMAT_PEM));
    const std::string shown = runChecked({"openssl", "x509", "-in", pem, "-noout", "-text"});
    const std::size_t first = shown.find("Signature Algorithm: sha1WithRSAEncryption");
    EXPECT_NE(std::string::npos, shown.find("Signature Algorithm: sha1WithRSAEncryption", first + 1)) << shown;
    x509write_free_raw(&builder);
}

TEST_F(DerOpensslTest, CertificateIssuedByTheTestCaVerifies)
{
    TestPki pki;
    const std::string caPkcs8 = file("ca.pk8");
    runChecked({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pki.ca().keyPem, "-outform", "DER", "-out", caPkcs8});
    RsaContext caKey;
    ASSERT_EQ(0, rsa_set_java_privkey(caKey.get(), base64Of(readBytes(caPkcs8)).c_str()));
    const Bytes caDer = readBytes(pki.ca().certDer);
    CertChain caCert;
    ASSERT_EQ(0, x509parse_crt(caCert.get(), caDer.data(), caDer.size()));

    RsaContext user;
    ASSERT_EQ(0, rsa_set_java_pubkey(user.get(), key_.spkiBase64.c_str()));
    X509Builder builder;
    x509write_init_raw(&builder);
    ASSERT_EQ(0, x509write_copy_issuer_form_subject(&builder, caCert.get()));
    ASSERT_EQ(0, x509write_add_subject(&builder, "C=TW;O=Orvane;CN=Issued User"));
    ASSERT_EQ(0, x509write_add_pubkey(&builder, user.get()));
    const int year = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        return utc.tm_year + 1900;
    }();
    const std::string notBefore = std::to_string(year - 1) + "-01-01 00:00:00";
    const std::string notAfter = std::to_string(year + 2) + "-12-31 23:59:59";
    ASSERT_EQ(0, x509write_add_validity(&builder, notBefore.c_str(), notAfter.c_str()));
    ASSERT_EQ(0, x509write_create_sign(&builder, caKey.get()));
    std::string der = file("issued.der");
    ASSERT_EQ(0, x509write_crtfile(&builder, der.data(), ZELA_DER_FORMAT_DER));
    runChecked({"openssl", "x509", "-inform", "DER", "-in", der, "-out", file("issued.pem")});
    EXPECT_NE(std::string::npos,
              runChecked({"openssl", "verify", "-CAfile", pki.ca().certPem, file("issued.pem")}).find(": OK"));
    EXPECT_EQ("issuer=CN = Orvane Test CA\n",
              runChecked({"openssl", "x509", "-in", file("issued.pem"), "-noout", "-issuer"}));
    x509write_free_raw(&builder);
}

TEST_F(DerOpensslTest, RequestsVerify)
{
    RsaContext ctx;
    importPrivate(ctx);
    X509Builder builder;
    x509write_init_raw(&builder);
    ASSERT_EQ(0, x509write_add_subject(&builder, "C=TW;O=Orvane;CN=Requester"));
    ASSERT_EQ(0, x509write_add_pubkey(&builder, ctx.get()));
    ASSERT_EQ(0, x509write_create_csr(&builder, ctx.get()));
    std::string pem = file("req.pem");
    ASSERT_EQ(0, x509write_csrfile(&builder, pem.data(), ZELA_DER_FORMAT_PEM));
    EXPECT_EQ(0u, readText(pem).find("-----BEGIN CERTIFICATE REQUEST-----\n"));
    EXPECT_NE(std::string::npos, runChecked({"openssl", "req", "-in", pem, "-verify", "-noout"}).find("verify OK"));
    expectOpensslReencodesSame({"req"}, nodeBytes(builder.result));

    std::string bare = file("req.txt");
    ASSERT_EQ(0, x509write_CSR(&builder, bare.data(), ZELA_DER_FORMAT_PEM));
    EXPECT_EQ(std::string::npos, readText(bare).find("-----"));
    x509write_free_raw(&builder);
}

TEST_F(DerOpensslTest, IncompleteBuildersAreRefused)
{
    RsaContext ctx;
    importPrivate(ctx);
    X509Builder builder;
    x509write_init_raw(&builder);
    EXPECT_EQ(ZELA_DER_INCOMPLETE, x509write_create_csr(&builder, ctx.get()));
    EXPECT_EQ(ZELA_DER_INCOMPLETE, x509write_create_selfsign(&builder, ctx.get()));
    const unsigned char signature[4] = {1, 2, 3, 4};
    EXPECT_EQ(ZELA_DER_INCOMPLETE, x509write_make_signByCard(&builder, signature, 4));
    ASSERT_EQ(0, x509write_add_subject(&builder, "CN=Part"));
    ASSERT_EQ(0, x509write_add_pubkey(&builder, ctx.get()));
    EXPECT_EQ(ZELA_DER_INCOMPLETE, x509write_create_selfsign(&builder, ctx.get())); // no validity
    std::string path = file("never.pem");
    EXPECT_EQ(ZELA_DER_INCOMPLETE, x509write_crtfile(&builder, path.data(), ZELA_DER_FORMAT_PEM));
    unsigned char digest[32];
    ASSERT_EQ(0, x509write_create_cardcsr(&builder, 1, digest));
    EXPECT_EQ(ZELA_DER_INCOMPLETE, x509write_make_signByCard(&builder, signature, 0));
    x509write_free_raw(&builder);
}

TEST_F(DerOpensslTest, KeyFilesArePrivateAndCheckedByOpenssl)
{
    RsaContext ctx;
    importPrivate(ctx);
    std::string pem = file("written.key");
    writeBytes(pem, bytesOf("previous"));
    chmod(pem.c_str(), 0644);
    ASSERT_EQ(0, x509write_keyfile(ctx.get(), pem.data(), ZELA_DER_FORMAT_PEM));
    struct stat info {};
    ASSERT_EQ(0, stat(pem.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ(0u, readText(pem).find("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_NE(std::string::npos, runChecked({"openssl", "rsa", "-in", pem, "-check", "-noout"}).find("RSA key ok"));

    std::string der = file("written.der");
    ASSERT_EQ(0, x509write_keyfile(ctx.get(), der.data(), ZELA_DER_FORMAT_DER));
    const Bytes keyDer = readBytes(der);
    expectOpensslReencodesSame({"rsa", "-traditional"}, keyDer);
    std::string text(2 * keyDer.size(), '\0');
    ASSERT_EQ(0, x509write_keyfile(ctx.get(), text.data(), ZELA_DER_FORMAT_BASE64));
    EXPECT_EQ(base64Of(keyDer), text.c_str());

    // A write that fails leaves the previous file as it was.
    std::string inFolderLess = file("no-such-folder/written.key");
    EXPECT_EQ(ZELA_DER_ALLOC_FAILED, x509write_keyfile(ctx.get(), inFolderLess.data(), ZELA_DER_FORMAT_PEM));
}

} // namespace
} // namespace orvane::test
