// libZELACrypto's native methods driven from a real JVM: a Java program
// (jni/orvane/test/JniDriver.java) calls them on SoftHSM2 tokens and prints
// key=value lines; the results are cross-checked with the openssl command
// line. Every JVM runs with -Xcheck:jni, which reports misused JNI calls and
// leaked local references on its output.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pfx_test_util.h"
#include "support/encoding.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/softhsm.h"
#include "support/test_pki.h"

namespace orvane::test {
namespace {

// The same texts as the Java driver's, as UTF-16LE bytes and UTF-8.
const std::u16string kSignedText = u"\u7c3d\u7ae0 &+\U0001F600 data";
const std::string kCommonName = "\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e\xf0\x9f\x98\x80";
const std::string kTdesKey = "0123456789abcdefFEDCBA98";

std::string utf16le(const std::u16string &text)
{
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The code of a "code|message" result.
std::string codeOf(const std::string &result)
{
    return result.substr(0, result.find('|'));
}

struct JavaRun {
    ProcessResult process;
    std::map<std::string, std::string> values;

    const std::string &operator[](const std::string &key) const
    {
        static const std::string missing = "<missing>";
        const auto found = values.find(key);
        return found == values.end() ? missing : found->second;
    }
};

// Runs the driver in a JVM of its own (the library keeps one state per
// process). A sanitizer build preloads the sanitizer's runtime, which must
// come first, and leaves SIGSEGV to the JVM, which uses it itself.
JavaRun runDriver(const std::string &library, const std::vector<std::string> &args,
                  const std::vector<std::string> &jvmOptions = {})
{
    std::vector<std::string> argv = {ZELA_JAVA, "-Xcheck:jni", "-cp", ZELA_JNI_JAR};
    argv.insert(argv.end(), jvmOptions.begin(), jvmOptions.end());
    argv.push_back("orvane.test.JniDriver");
    argv.push_back(library);
    argv.insert(argv.end(), args.begin(), args.end());

    const std::string preload = ZELA_SANITIZER_RUNTIME;
    JavaRun run;
    if (preload.empty()) {
        run.process = runProcess(argv);
    } else {
        const ScopedEnv ldPreload("LD_PRELOAD", preload);
        const ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:halt_on_error=1");
        run.process = runProcess(argv);
    }
    std::istringstream lines(run.process.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            run.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return run;
}

// Ended normally, with every scenario done and nothing said by -Xcheck:jni
// or the JVM on the way.
void expectCleanRun(const JavaRun &run)
{
    EXPECT_EQ(0, run.process.status) << run.process.output;
    EXPECT_EQ("1", run["done"]) << run.process.output;
    for (const char *noise : {"WARNING", "FATAL", "Exception", "ERROR"})
        EXPECT_EQ(std::string::npos, run.process.output.find(noise)) << run.process.output;
}

class JniTest : public SoftHsmTest {
protected:
    void SetUp() override
    {
        token = hsm.initToken("Card");
        module = hsm.vendorModule(kZELAModule);
    }

    std::string file(const std::string &name) const { return pki.dir().file(name); }

    // base64 text to a file of its bytes.
    std::string decoded(const std::string &base64, const std::string &name)
    {
        writeFile(file(name + ".b64"), base64);
        runChecked({"openssl", "base64", "-d", "-A", "-in", file(name + ".b64"), "-out", file(name)});
        return file(name);
    }

    std::string written(const std::string &bytes, const std::string &name)
    {
        writeFile(file(name), bytes);
        return file(name);
    }

    // A signing certificate whose UTF8String common name holds Chinese and a
    // character beyond U+FFFF, with its key on the token.
    IssuedCert putSigningCert()
    {
        IssuedCert cert;
        cert.keyPem = file("signer.key");
        cert.certPem = file("signer.pem");
        cert.certDer = file("signer.der");
        runChecked(
            {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", cert.keyPem});
        runChecked({"openssl", "req", "-new", "-utf8", "-key", cert.keyPem, "-subj",
                    "/C=TW/O=Example/CN=" + kCommonName, "-out", file("signer.csr")});
        writeFile(file("signer.ext"), "[ext]\nkeyUsage = critical,digitalSignature,nonRepudiation\n");
        runChecked({"openssl",
                    "x509",
                    "-req",
                    "-in",
                    file("signer.csr"),
                    "-CA",
                    pki.ca().certPem,
                    "-CAkey",
                    pki.ca().keyPem,
                    "-set_serial",
                    "4660",
                    "-days",
                    "30",
                    "-sha256",
                    "-extfile",
                    file("signer.ext"),
                    "-extensions",
                    "ext",
                    "-out",
                    cert.certPem});
        runChecked({"openssl", "x509", "-in", cert.certPem, "-outform", "DER", "-out", cert.certDer});
        hsm.importKey(token, cert.keyPem, kSignId, "signer");
        hsm.writeCertificate(token, cert.certDer, kSignId, "signer");
        return cert;
    }

    TestPki pki;
    Token token;
    std::string module;
};

TEST_F(JniTest, TokenPathAnswersAsTheLibraryAndSignaturesVerifyWithOpenssl)
{
    const IssuedCert cert = putSigningCert();
    const JavaRun run = runDriver(ZELA_LIBRARY, {"token", module, token.userPin});
    // Ending while logged in, without Logout, still exits cleanly.
    expectCleanRun(run);

    // Before anything else: the version, no verified content, no crypto.
    EXPECT_EQ("2.0.0.1", run["version"]);
    EXPECT_EQ("<null>", run["verified_content_initial"]);
    EXPECT_EQ("36898|No init crypto!!", run["sym_noinit"]);

    // Login and its errors.
    const std::map<std::string, std::string> login = {
        {"settype", "0|"},
        {"status", "0"},
        {"cardtype", "2"},
        {"login_noslot", "36898|no slot!!"},
        {"login_empty", "36900|no para login pwd!!"},
        {"login_null", "36900|no para login pwd!!"},
        {"login_wrong", "36897|PINCode Error!!"},
        {"login", "0|"},
        {"select", "0|"},
        {"login_after_logout", "36898|no slot!!"},
        {"login_old_pin", "36897|PINCode Error!!"},
        {"login_new_pin", "0|"},
        {"change_pin", "0|"},
        {"logout", "0|"},
        {"status_again", "0"},
        {"error_code", "0"},
    };
    for (const auto &[key, want] : login)
        EXPECT_EQ(want, want.back() == '|' ? codeOf(run[key]) + "|" : run[key]) << key;

    // The selected certificate, its common name as the Java string.
    EXPECT_EQ(fileBase64(cert.certDer), run["cert_b64"]);
    EXPECT_EQ("1", run["cert_count"]);
    EXPECT_EQ("true", run["cert_cn_equal"]) << run["cert_cn"];
    EXPECT_EQ("\\u738b\\u5c0f\\u660e\\ud83d\\ude00", run["cert_cn"]);
    EXPECT_EQ(opensslTexts(cert.certDer).fingerprint, run["cert_finger"]);

    // PKCS#7: the content is the string's UTF-16LE bytes, the emoji as its
    // surrogate pair; the library's own verification agrees.
    ASSERT_EQ("0", codeOf(run["pkcs7"]));
    const std::string p7 = decoded(run["pkcs7_data"], "signed.p7");
    runChecked({"openssl", "cms", "-verify", "-inform", "DER", "-in", p7, "-CAfile", pki.ca().certPem, "-out",
                file("content")});
    EXPECT_EQ(hexOf(utf16le(kSignedText)), hexOf(readFile(file("content"))));
    EXPECT_EQ("0", codeOf(run["verify"]));
    EXPECT_EQ(hexOf(utf16le(kSignedText)), hexOf(readFile(decoded(run["verified_content"], "verified"))));
    EXPECT_EQ("true", run["verified_cert_equal"]);
    EXPECT_NE("0", codeOf(run["verify_bad"]));

    // PKCS#1 over 61 00 62 00 63 00.
    ASSERT_EQ("0", codeOf(run["pkcs1"]));
    runChecked({"openssl", "x509", "-in", cert.certPem, "-pubkey", "-noout", "-out", file("signer.pub")});
    runChecked({"openssl", "dgst", "-sha256", "-verify", file("signer.pub"), "-signature",
                decoded(run["pkcs1_data"], "pkcs1.sig"), written(utf16le(u"abc"), "abc")});
    EXPECT_EQ("36900", codeOf(run["pkcs1_empty"]));

    // Digests of the UTF-16LE bytes, a U+0000 inside included.
    const auto digest = [&](const char *algorithm, const std::string &path) {
        return runChecked({"openssl", "dgst", algorithm, "-binary", path});
    };
    EXPECT_EQ(digest("-sha1", file("abc")), readFile(decoded(run["hash1_data"], "h1")));
    EXPECT_EQ(digest("-sha256", file("abc")), readFile(decoded(run["hash2_data"], "h2")));
    const std::string withNul = written(utf16le(std::u16string(u"a\0b", 3)), "nul");
    EXPECT_EQ(digest("-sha256", withNul), readFile(decoded(run["hash_nul_data"], "h3")));
    EXPECT_EQ("36900|no hash data!!", run["hash_empty"]);
    EXPECT_EQ("36900|no hash data!!", run["hash_null"]);
    // HashFile does nothing and answers the last call's code.
    EXPECT_EQ("36900", run["hash_file"]);

    // Triple DES with the key string's 24 bytes; shorter keys are refused,
    // longer ones cut to 24 bytes.
    ASSERT_EQ("0", codeOf(run["sym_enc"]));
    runChecked({"openssl", "enc", "-d", "-des-ede3-cbc", "-K", hexOf(kTdesKey), "-iv", "0000000000000000", "-in",
                decoded(run["sym_enc_data"], "tdes"), "-out", file("tdes.plain")});
    EXPECT_EQ(utf16le(kSignedText), readFile(file("tdes.plain")));
    EXPECT_EQ("0", codeOf(run["sym_dec"]));
    EXPECT_EQ(utf16le(kSignedText), readFile(decoded(run["sym_dec_data"], "tdes.dec")));
    EXPECT_EQ("36900|input para error!!", run["sym_short_key"]);
    EXPECT_EQ("36900|input para error!!", run["sym_short_dec"]);
    EXPECT_EQ("0", codeOf(run["sym_long_key"]));
    EXPECT_EQ("true", run["sym_long_equal"]);

    // The envelope opens with the certificate's key.
    ASSERT_EQ("0", codeOf(run["cert_encrypt"]));
    runChecked({"openssl", "smime", "-decrypt", "-inform", "DER", "-in", decoded(run["cert_encrypt_data"], "envelope"),
                "-inkey", cert.keyPem, "-out", file("opened")});
    EXPECT_EQ(utf16le(kSignedText), readFile(file("opened")));
}

TEST_F(JniTest, RequestPassesOpensslAndTheIssuedCertificateIsImported)
{
    const JavaRun request = runDriver(ZELA_LIBRARY, {"request", module});
    expectCleanRun(request);
    ASSERT_EQ("0", codeOf(request["request"]));
    EXPECT_NE("", request["mac"]);
    const std::string csr = decoded(request["csr"], "request.der");
    runChecked({"openssl", "req", "-verify", "-inform", "DER", "-in", csr, "-noout"});

    writeFile(file("issued.ext"), "[ext]\nkeyUsage = critical,digitalSignature,nonRepudiation\n");
    runChecked({"openssl",     "x509",          "-req",
                "-inform",     "DER",           "-in",
                csr,           "-CA",           pki.ca().certPem,
                "-CAkey",      pki.ca().keyPem, "-set_serial",
                "77",          "-days",         "30",
                "-sha256",     "-extfile",      file("issued.ext"),
                "-extensions", "ext",           "-outform",
                "DER",         "-out",          file("issued.der")});
    const std::string issued = fileBase64(file("issued.der"));

    const JavaRun import = runDriver(ZELA_LIBRARY, {"import", module, issued});
    expectCleanRun(import);
    EXPECT_EQ("0", codeOf(import["import"]));
    EXPECT_EQ("0", codeOf(import["select"]));
    EXPECT_EQ(issued, import["cert_b64"]);
    EXPECT_NE(std::string::npos, hsm.listObjects(token).find("Certificate Object"));
}

TEST_F(JniTest, Pkcs12TypeNeverOpensAFileFromJava)
{
    const JavaRun run = runDriver(ZELA_LIBRARY, {"pkcs12"});
    expectCleanRun(run);
    EXPECT_EQ("2", run["status"]);
    EXPECT_EQ("32868|PKCS12 File Path Error!", run["login"]);
    EXPECT_EQ("32877|no pkcs12Cert_NoCert!!", run["pkcs7"]);
}

// Every method with null and "" for its Strings, on a fresh library and on
// an open token: no exception, no crash, nothing from -Xcheck:jni.
TEST_F(JniTest, EveryMethodBindsAndTakesNullAndEmptyStrings)
{
    putSigningCert();
    const JavaRun run = runDriver(ZELA_LIBRARY, {"sweep", module});
    expectCleanRun(run);
    EXPECT_EQ("52", run["sweep_fresh"]);
    EXPECT_EQ("52", run["sweep_open"]);
}

TEST_F(JniTest, UnserialisedThreadsReadWholeResults)
{
    const JavaRun run = runDriver(ZELA_LIBRARY, {"threads"});
    expectCleanRun(run);
    EXPECT_EQ("0", run["threads_wrong"]);
}

// Card type 3, so that the card number is read from the token each round.
TEST_F(JniTest, ResidentSizeStaysFlatOverManyCalls)
{
    const JavaRun run = runDriver(ZELA_LIBRARY, {"memory", SoftHsm::kModulePath, "300000"},
                                  {"-Xms64m", "-Xmx64m", "-XX:+AlwaysPreTouch"});
    expectCleanRun(run);
    EXPECT_EQ("3", run["cardtype"]);
    EXPECT_EQ("0", run["memory_failed"]);
    const double before = std::stod(run["rss_before_kb"]);
    const double after = std::stod(run["rss_after_kb"]);
    EXPECT_LE(after / before, 1.05) << before << " kB -> " << after << " kB";
}

// The test build of the bridge throws inside a method body on request: the
// method answers its failure value and the JVM carries on.
TEST_F(JniTest, ExceptionInAMethodBodyAnswersTheFailureValue)
{
    const JavaRun run = runDriver(ZELA_HOOKED_LIBRARY, {"hooks"});
    expectCleanRun(run);
    for (const char *kind : {"0", "1", "2"}) {
        EXPECT_EQ("-1", run[std::string("hook_hash_") + kind]) << kind;
        EXPECT_EQ("<null>", run[std::string("hook_version_") + kind]) << kind;
        EXPECT_EQ("-1", run[std::string("hook_login_") + kind]) << kind;
    }
    EXPECT_EQ("2.0.0.1", run["after_version"]);
    EXPECT_EQ("0", run["after_hash"]);
}

} // namespace
} // namespace orvane::test
