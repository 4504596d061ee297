// PKCS#12 build from an issued certificate and the request's key, load and
// password change, cross-checked with `openssl pkcs12` and a real JVM's
// keytool.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <optional>
#include <string>

#include "orvane/OpenSslPtr.h"
#include "pfx_test_util.h"
#include "support/greedy_pkcs12.h"

namespace orvane::test {
namespace {

// Takes a request of the library through issue to a PFX: requestAndIssue leaves the request's key
// in the process and in a key file under keyFolder_, a test builds the PFX from the certificate,
// and userSubject reads the result back with openssl. opensslPfx and loadFile go the other way,
// from files made by openssl into the library. The library keeps its last request, PFX and error
// between calls, so the order of calls within a test matters.
class PfxBuildTest : public PfxTest {
protected:
    // A request of the library issued by the intermediate CA; returns the
    // certificate file (PEM).
    std::string requestAndIssue(const std::string &name, const std::string &cn)
    {
        EXPECT_EQ(0, PFX_MakePKCS102(cn.c_str(), 2048, keyFolder_.c_str()));
        const std::string request = pki_.requestFile(PFX_getBase64PKCS10(), name);
        IssueSpec spec;
        // The CN repeats the request's, because the build looks for the user's certificate in a
        // chain by that CN.
        spec.subject = "/C=TW/O=Orvane Test/CN=" + cn;
        return pki_.issue(pki_.intermediate(), request, name, spec);
    }

    // Replaces the last four characters, so the name must end in a three-letter extension:
    // "user.pem" gives "user.der".
    std::string derOf(const std::string &pemFile) { return pemFile.substr(0, pemFile.size() - 4) + ".der"; }

    std::string pfxFile(const std::string &name) { return home_.file(name + ".pfx"); }

    // The PFX's certificate with its key: the subject, and whether the key
    // belongs to the certificate (openssl's modulus of both).
    std::string userSubject(const std::string &pfx, const std::string &password)
    {
        const std::string pass = "pass:" + password;
        const std::string cert = home_.file("out-cert.pem");
        const std::string key = home_.file("out-key.pem");
        // The library's PFX encrypts its certificates with 40-bit RC2, which OpenSSL 3 reads only
        // with -legacy. -clcerts leaves out CA certificates, so the subject read below is the
        // user's.
        runChecked({"openssl", "pkcs12", "-legacy", "-in", pfx, "-passin", pass, "-clcerts", "-nokeys", "-out", cert});
        // -nodes writes the key unencrypted, so that the rsa command below needs no password.
        runChecked({"openssl", "pkcs12", "-legacy", "-in", pfx, "-passin", pass, "-nocerts", "-nodes", "-out", key});
        const std::string certModulus = runChecked({"openssl", "x509", "-in", cert, "-noout", "-modulus"});
        const std::string keyModulus = runChecked({"openssl", "rsa", "-in", key, "-noout", "-modulus"});
        // An RSA key belongs to a certificate when both have the same modulus; the two commands
        // print it in the same form, so the texts can be compared.
        EXPECT_EQ(certModulus, keyModulus);
        // These name options print UTF-8 unescaped and put a bare comma between the parts. The
        // newline openssl adds stays in the result, so expected subjects end in "\n".
        return runChecked({"openssl", "x509", "-in", cert, "-noout", "-subject", "-nameopt", "utf8,sep_comma_plus"});
    }

    // Checks only the returned code; the caller then asks the library's getters what the load left
    // behind. A null filter puts no condition on the subject.
    void loadFile(const std::string &pfx, const std::string &password, int expected, const char *filter = nullptr)
    {
        const std::string der = readFile(pfx);
        EXPECT_EQ(expected, PFX_LoadDerPfx(reinterpret_cast<const unsigned char *>(der.data()),
                                           static_cast<int>(der.size()), password.c_str(), filter));
    }

    // Issues a certificate for a new key and has openssl pack the two under the fixed password
    // "secret". The key and certificate files stay in the PKI's folder under the given name, where
    // some tests read them again.
    std::string opensslPfx(const std::string &name, const std::string &subject, bool legacy)
    {
        IssueSpec spec;
        spec.subject = subject;
        const std::string cert = pki_.issueNew(pki_.intermediate(), name, spec);
        const std::string pfx = pfxFile(name);
        std::vector<std::string> argv = {"openssl", "pkcs12", "-export",  "-inkey",      pki_.dir().file(name + ".key"),
                                         "-in",     cert,     "-passout", "pass:secret", "-out",
                                         pfx};
        // With -legacy OpenSSL 3 writes the older SHA-1 based encryption with RC2 and triple DES,
        // without it PBES2 with AES.
        if (legacy)
            argv.push_back("-legacy");
        runChecked(argv);
        return pfx;
    }

    PfxPki pki_;
};

TEST_F(PfxBuildTest, ChainInAnyOrderGivesTheUserCertificateAndKey)
{
    const std::string root = pki_.root().cert;
    const std::string inter = pki_.intermediate().cert;
    // Indexes into files below: 0 is the user, 1 the intermediate, 2 the root. {2, 0, 1} gives
    // root, user, intermediate, so over the three orders the user's certificate stands first, in
    // the middle and last.
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    for (const auto &order : orders) {
        // Each turn needs a new request, because the successful build at the end of the turn
        // before removed the key file.
        const std::string user = requestAndIssue("user", "王小明");
        const std::string files[] = {user, inter, root};
        const std::string chain = pki_.chain({files[order[0]], files[order[1]], files[order[2]]}, "chain");
        const std::string keyFile = keyFileOf(user, false);
        ASSERT_TRUE(fileExists(keyFile));

        // Form 2 means that the text is a PKCS#7 message; form 1, used further down, means a
        // single certificate.
        ASSERT_EQ(0, PFX_CreateDerPfx2(chain.c_str(), 2, "pfx-pass", keyFolder_.c_str(), pfxFile("user").c_str()));
        EXPECT_EQ(0, PFX_getErrorCode());
        EXPECT_STREQ("", PFX_getErrorMsg());
        EXPECT_EQ("subject=C=TW,O=Orvane Test,CN=王小明\n", userSubject(pfxFile("user"), "pfx-pass"));
        EXPECT_EQ(0600u, modeOf(pfxFile("user")));
        EXPECT_FALSE(fileExists(keyFile));
        // The file written and the library's copy are the same PFX.
        EXPECT_EQ(readFile(pfxFile("user")),
                  std::string(reinterpret_cast<const char *>(PFX_getPfx()), PFX_getPfxSize()));
    }
}

TEST_F(PfxBuildTest, FileUsesTheLegacyAlgorithmsReadByOpensslAndJava)
{
    const std::string user = requestAndIssue("user", "Algorithm User");
    // The intermediate that issued the user's certificate is absent, so the build has to work
    // without a complete path to the root.
    const std::string chain = pki_.chain({pki_.root().cert, user}, "chain");
    ASSERT_EQ(0, PFX_CreateDerPfx2(chain.c_str(), 2, "pfx-pass", keyFolder_.c_str(), pfxFile("user").c_str()));

    const std::string info = runChecked(
        {"openssl", "pkcs12", "-info", "-legacy", "-in", pfxFile("user"), "-passin", "pass:pfx-pass", "-nodes"});
    for (const char *expected :
         {"MAC: sha1, Iteration 1", "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048",
          "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048", "friendlyName: ZELA"})
        EXPECT_NE(std::string::npos, info.find(expected)) << expected << "\n" << info;

    // localKeyID is the certificate's SHA-1 fingerprint.
    std::string fingerprint = runChecked({"openssl", "x509", "-in", user, "-noout", "-fingerprint", "-sha1"});
    // Turns "...Fingerprint=AB:CD:...\n" into "ABCD...", the form that localKeyID takes below once
    // its spaces are removed.
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), '\n'), fingerprint.end());
    // 12 is the length of "localKeyID: ". The first one in the listing is taken, up to the end of
    // its line.
    std::string localKeyId = info.substr(info.find("localKeyID: ") + 12);
    localKeyId = localKeyId.substr(0, localKeyId.find('\n'));
    localKeyId.erase(std::remove(localKeyId.begin(), localKeyId.end(), ' '), localKeyId.end());
    EXPECT_EQ(fingerprint, localKeyId);

    const std::string listing = runChecked(
        {"keytool", "-list", "-storetype", "PKCS12", "-keystore", pfxFile("user"), "-storepass", "pfx-pass"});
    // PrivateKeyEntry shows that Java joined the key with its certificate; a count of one shows
    // that the root did not become an entry of its own.
    EXPECT_NE(std::string::npos, listing.find("PrivateKeyEntry")) << listing;
    EXPECT_NE(std::string::npos, listing.find("1 entry")) << listing;
}

TEST_F(PfxBuildTest, BareCertificateFindsItsKeyFileAfterLaterRequests)
{
    const std::string user = requestAndIssue("user", "Restart User");
    const std::string keyFile = keyFileOf(user, false);
    // A later request replaces the key the process holds.
    ASSERT_EQ(0, PFX_MakePKCS10("Later", 2048));

    // The process now holds the key of "Later", which does not fit this certificate. Success
    // therefore means that the key came from the file in keyFolder_, found through the certificate
    // itself.
    ASSERT_EQ(0, PFX_CreateDerPfx2(fileBase64(derOf(user)).c_str(), 1, "pfx-pass", keyFolder_.c_str(),
                                   pfxFile("user").c_str()));
    EXPECT_EQ("subject=C=TW,O=Orvane Test,CN=Restart User\n", userSubject(pfxFile("user"), "pfx-pass"));
    EXPECT_TRUE(fileExists(keyFile)); // a bare certificate keeps the key file
}

TEST_F(PfxBuildTest, UnwritablePfxPathKeepsTheKeyFileForARetry)
{
    const std::string user = requestAndIssue("user", "Retry User");
    const std::string chain = pki_.chain({user, pki_.root().cert}, "chain");
    const std::string keyFile = keyFileOf(user, false);

    // The folder does not exist, so the PFX cannot be written. The key file has to survive this,
    // because the second build below takes the key from it.
    EXPECT_EQ(3009,
              PFX_CreateDerPfx2(chain.c_str(), 2, "pfx-pass", keyFolder_.c_str(), "/nonexistent/folder/user.pfx"));
    EXPECT_STREQ("ZELA_CreateDerPfx_Error write pfxPath", PFX_getErrorMsg());
    EXPECT_TRUE(fileExists(keyFile));

    // An existing file is replaced by the whole new one.
    writeFile(pfxFile("user"), "old contents");
    ASSERT_EQ(0, PFX_CreateDerPfx2(chain.c_str(), 2, "pfx-pass", keyFolder_.c_str(), pfxFile("user").c_str()));
    EXPECT_EQ("subject=C=TW,O=Orvane Test,CN=Retry User\n", userSubject(pfxFile("user"), "pfx-pass"));
    // The key file goes only after the PFX has been written.
    EXPECT_FALSE(fileExists(keyFile));
}

TEST_F(PfxBuildTest, CreateDerPfxPicksTheRequestCnOrTheLastCertificate)
{
    const std::string user = requestAndIssue("user", "Picked User");
    // The user's certificate is found by its CN wherever it stands.
    ASSERT_EQ(0, PFX_CreateDerPfx(pki_.chain({user, pki_.intermediate().cert, pki_.root().cert}, "a").c_str(), 2,
                                  "pfx-pass"));
    // PFX_CreateDerPfx takes no path, so the library's copy is saved here for openssl to read.
    const std::string pfx = pfxFile("picked");
    writeFile(pfx, std::string(reinterpret_cast<const char *>(PFX_getPfx()), PFX_getPfxSize()));
    EXPECT_EQ("subject=C=TW,O=Orvane Test,CN=Picked User\n", userSubject(pfx, "pfx-pass"));

    // No CN matches: the last certificate is taken, and it is not the key's.
    IssueSpec other;
    other.subject = "/CN=Someone Else";
    const std::string stranger = pki_.issueNew(pki_.intermediate(), "stranger", other);
    // The root is last in this chain, so it is the certificate compared with the request's key,
    // and the two do not match.
    EXPECT_EQ(3007, PFX_CreateDerPfx(pki_.chain({stranger, pki_.root().cert}, "b").c_str(), 2, "pfx-pass"));
    // The refusal has not dropped the request's key: the right certificate still builds.
    EXPECT_EQ(0, PFX_CreateDerPfx(fileBase64(derOf(user)).c_str(), 1, "pfx-pass"));
}

TEST_F(PfxBuildTest, BadInputsAreRefused)
{
    // The cases need a request key in the process; without one even a good certificate ends in
    // 3003, as the last call of this test shows.
    const std::string user = requestAndIssue("user", "Refused User");
    IssueSpec other;
    other.subject = "/CN=Other";
    const std::string stranger = pki_.issueNew(pki_.intermediate(), "stranger", other);

    // A PKCS#7 of content type data, and a SignedData without certificates.
    orvane::OsslPtr<PKCS7, PKCS7_free> data(PKCS7_new());
    ASSERT_EQ(1, PKCS7_set_type(data.get(), NID_pkcs7_data));
    unsigned char *der = nullptr;
    // With der null, i2d_PKCS7 allocates the buffer itself; the caller has to release it with
    // OPENSSL_free, after the Base64 text is made.
    const int length = i2d_PKCS7(data.get(), &der);
    const std::string dataMessage = base64Of(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    const std::string empty = pki_.chain({}, "empty");

    // Named strings, because the table keeps just their c_str() pointers.
    const std::string userCert = fileBase64(derOf(user));
    const std::string strangerCert = fileBase64(derOf(stranger));
    const struct {
        const char *name;
        const char *text;
        int form;
        const char *password;
        int code;
    } cases[] = {
        {"no text", nullptr, 1, "p", 3001},
        {"no password", userCert.c_str(), 1, nullptr, 3002},
        {"not a certificate", "bm90IGEgY2VydGlmaWNhdGU=", 1, "p", 3004},
        {"not a PKCS#7", userCert.c_str(), 2, "p", 3005},
        {"not SignedData", dataMessage.c_str(), 2, "p", 3005},
        {"no certificate", empty.c_str(), 2, "p", 3006},
        {"another certificate", strangerCert.c_str(), 1, "p", 3007},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused build must leave the previous PFX, possibly an empty one, as it was. The bytes
        // are copied because the getter's pointer leads into the library's own memory.
        const std::vector<unsigned char> before(PFX_getPfx(), PFX_getPfx() + PFX_getPfxSize());
        EXPECT_EQ(c.code, PFX_CreateDerPfx(c.text, c.form, c.password));
        EXPECT_EQ(c.code, PFX_getErrorCode());
        EXPECT_EQ(before, std::vector<unsigned char>(PFX_getPfx(), PFX_getPfx() + PFX_getPfxSize()));
    }

    // The key file gone: the PKCS#7 form cannot find the key.
    const std::string keyFile = keyFileOf(user, false);
    runChecked({"rm", keyFile});
    const std::string chain = pki_.chain({user}, "c");
    EXPECT_EQ(3003, PFX_CreateDerPfx2(chain.c_str(), 2, "p", keyFolder_.c_str(), nullptr));
    EXPECT_STREQ("ZELA_CreateDerPfx_Error Cert no match Key", PFX_getErrorMsg());
    // A named pipe in its place is no key file either, and is refused
    // without waiting for a writer (in a child, under a deadline).
    ASSERT_EQ(0, ::mkfifo(keyFile.c_str(), 0600));
    // The child answers 0 for the right code and 1 for another. An open that waited for a writer
    // would run into the deadline and give no value, which also fails the comparison.
    EXPECT_EQ(std::optional<int>(0), runInChild([&] {
                  return PFX_CreateDerPfx2(chain.c_str(), 2, "p", keyFolder_.c_str(), nullptr) == 3003 ? 0 : 1;
              }));
    // ... and no request key is left.
    EXPECT_EQ(3003, PFX_CreateDerPfx(userCert.c_str(), 1, "p"));
    // Two failures share code 3003 and differ in their message: no matching key file above, no
    // request in the process here. The key was dropped by the refused PFX_CreateDerPfx2 call in
    // this process; the child's call changed only the child's memory.
    EXPECT_STREQ("ZELA_CreateDerPfx_Error para PKCS10CN,PKCS10Key,No run MakePKCS10", PFX_getErrorMsg());
}

TEST_F(PfxBuildTest, LoadsOpensslFilesOfBothGenerations)
{
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "default");
        const std::string pfx = opensslPfx(legacy ? "old" : "new", "/C=TW/O=Orvane Test/CN=Loaded", legacy);
        loadFile(pfx, "secret", 0);
        EXPECT_STREQ("/C=TW/O=Orvane Test/CN=Loaded", PFX_getX509Subject());
        EXPECT_NE(nullptr, PFX_getX509Cert());
        EXPECT_EQ(0, PFX_getErrorCode());
        EXPECT_STREQ("", PFX_getErrorMsg());
    }
}

TEST_F(PfxBuildTest, LoadRefusals)
{
    const std::string pfx = opensslPfx("user", "/C=TW/O=Orvane Test/CN=Filtered", false);
    loadFile(pfx, "secret", 0);

    // A file was loaded just before, so the next checks show that a failed load also drops the PFX
    // held until then.
    loadFile(pfx, "wrong", 4004);
    EXPECT_STREQ("ZELA_LoadDerPfx_Error PKCS12_parse Pwd ?", PFX_getErrorMsg());
    EXPECT_EQ(nullptr, PFX_getX509Cert());
    EXPECT_EQ(5002, PFX_ChangePfxPwd("new"));

    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(4001, PFX_LoadDerPfx(nullptr, 5, "secret", nullptr));
    EXPECT_EQ(4001, PFX_LoadDerPfx(junk, 0, "secret", nullptr));
    // The junk does not parse either, yet the answer is 4002: the password is checked before the
    // data is read.
    EXPECT_EQ(4002, PFX_LoadDerPfx(junk, 5, nullptr, nullptr));
    EXPECT_EQ(4003, PFX_LoadDerPfx(junk, 5, "secret", nullptr));
    EXPECT_STREQ("ZELA_LoadDerPfx_Error d2i_PKCS12", PFX_getErrorMsg());

    // A file with a key and no certificate: nothing to show or sign with.
    const std::string keyOnly = pfxFile("key-only");
    runChecked({"openssl", "pkcs12", "-export", "-nocerts", "-inkey", pki_.dir().file("user.key"), "-passout",
                "pass:secret", "-out", keyOnly});
    loadFile(keyOnly, "secret", 7001);
    EXPECT_STREQ("input base64X509 data error!!", PFX_getErrorMsg());
    // The subject is still that of the last successful load, so a subject alone does not mean that
    // a PFX is loaded.
    EXPECT_STREQ("/C=TW/O=Orvane Test/CN=Filtered", PFX_getX509Subject());
    EXPECT_EQ(5002, PFX_ChangePfxPwd("new"));

    // The subject filter: every pair must be in the subject. A pair whose
    // value OpenSSL refuses for its key (a three-letter country, an empty
    // CN) cannot be tested, so the filter matches nothing.
    const struct {
        // Pairs may come in any order and an empty filter accepts the file. A pair with an unknown
        // key is passed over: "CN=Filtered,unknownKey=x" loads.
        const char *filter;
        int code;
    } filters[] = {
        {"CN=Filtered,O=Orvane Test", 0}, {"O=Orvane Test,CN=Filtered", 0}, {"", 0},
        {"CN=Filtered,O=Other", 4005},    {"CN=Filtered,unknownKey=x", 0},  {"CN=Someone", 4005},
        {"C=XYZ,CN=Filtered", 4005},      {"C=TW,CN=Filtered", 0},          {"CN=", 4005},
        {"CN=Filtered,O=", 4005},
    };
    for (const auto &f : filters) {
        SCOPED_TRACE(f.filter);
        loadFile(pfx, "secret", f.code, f.filter);
        EXPECT_EQ(f.code == 0, PFX_getX509Cert() != nullptr);
    }
}

// A PFX whose MAC or key bag names 2^31 - 1 iterations is refused as
// malformed before any iteration runs (each would hold the caller for
// minutes): the load runs in a child under a deadline.
TEST_F(PfxBuildTest, FilesDemandingHugeIterationCountsAreRefusedAtOnce)
{
    // This call also issues the certificate whose greedy.der is read on the next line, so it has
    // to come first.
    const std::string pfx = readFile(opensslPfx("greedy", "/CN=Greedy", false));
    const std::string cert = readFile(pki_.dir().file("greedy.der"));
    constexpr long kHuge = 2147483647;
    for (const std::string &file : {withMacIterations(pfx, kHuge), withKeyBagIterations(cert, "secret", kHuge)}) {
        // The message is compared inside the child, because the parent's copy of the library never
        // sees this load.
        const std::optional<int> answered = runInChild([&] {
            const int code = PFX_LoadDerPfx(reinterpret_cast<const unsigned char *>(file.data()),
                                            static_cast<int>(file.size()), "secret", nullptr);
            return code == 4003 && std::string(PFX_getErrorMsg()) == "ZELA_LoadDerPfx_Error d2i_PKCS12" ? 0 : 1;
        });
        ASSERT_TRUE(answered.has_value()) << "the load did not answer in time";
        EXPECT_EQ(0, *answered);
    }
}

TEST_F(PfxBuildTest, ChangedPasswordProtectsTheNewFile)
{
    const std::string pfx = opensslPfx("user", "/CN=Changing", true);
    loadFile(pfx, "secret", 0);
    ASSERT_EQ(0, PFX_ChangePfxPwd("renewed"));
    // The refused null password leaves the change before it in force: the PFX saved below opens
    // with "renewed".
    EXPECT_EQ(5001, PFX_ChangePfxPwd(nullptr));
    const std::string changed = pfxFile("changed");
    writeFile(changed, std::string(reinterpret_cast<const char *>(PFX_getPfx()), PFX_getPfxSize()));

    EXPECT_EQ("subject=CN=Changing\n", userSubject(changed, "renewed"));
    loadFile(changed, "secret", 4004);
    loadFile(changed, "renewed", 0);
    EXPECT_STREQ("/CN=Changing", PFX_getX509Subject());
}

} // namespace
} // namespace orvane::test
