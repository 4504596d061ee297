// The life of a software certificate in the PFX back-end on the real
// certificate library: a request with a new key, the PFX built from the
// issued certificate (directly and through the scripted save window),
// opening, password change and mobile export; every file is checked with
// the openssl command line.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "CapiTestSupport.h"
#include "SystemLog.h"

namespace {

using orvane::test::kPassword;
using orvane::test::readFile;
using orvane::test::runChecked;
using orvane::test::runProcess;
using orvane::test::writeFile;

const std::string kCommonName = "王小明 Test";

class CapiPfxFilesTest : public orvane::test::CapiBackEndTest {
protected:
    // A request with a new key, issued by the test CA: the PEM certificate.
    std::string issuedCertificate(LibObjectCAPI& c)
    {
        const std::string csr = c.CreatePKCS10(kCommonName.c_str(), 2048, 1);
        EXPECT_NE(csr, "") << c.GetErrorCode();
        writeFile(work.file("req.pem"),
                  "-----BEGIN CERTIFICATE REQUEST-----\n" + csr + "\n-----END CERTIFICATE REQUEST-----\n");
        runChecked({"openssl", "req", "-verify", "-noout", "-in", work.file("req.pem")});
        runChecked({"openssl", "x509", "-req", "-in", work.file("req.pem"), "-CA", pki.ca().certPem, "-CAkey",
                    pki.ca().keyPem, "-set_serial", "4660", "-days", "30", "-out", work.file("issued.pem")});
        return readFile(work.file("issued.pem"));
    }

    // True when openssl opens the PFX with the password.
    static bool opens(const std::string& path, const std::string& password)
    {
        return runProcess({"openssl", "pkcs12", "-in", path, "-passin", "pass:" + password, "-noout"}).status == 0 ||
               runProcess({"openssl", "pkcs12", "-legacy", "-in", path, "-passin", "pass:" + password, "-noout"})
                       .status == 0;
    }

    static std::string fingerprint(const std::string& certificatePem)
    {
        return runChecked({"openssl", "x509", "-in", certificatePem, "-noout", "-fingerprint", "-sha256"});
    }

    // The certificate's fingerprint and the key's modulus in a PFX.
    std::pair<std::string, std::string> contentsOf(const std::string& path, const std::string& password)
    {
        const std::string pass = "pass:" + password;
        runChecked({"openssl", "pkcs12", "-legacy", "-in", path, "-passin", pass, "-nokeys", "-clcerts", "-out",
                    work.file("pfx-cert.pem")});
        runChecked({"openssl", "pkcs12", "-legacy", "-in", path, "-passin", pass, "-nocerts", "-nodes", "-out",
                    work.file("pfx-key.pem")});
        const std::string modulus =
            runChecked({"openssl", "rsa", "-in", work.file("pfx-key.pem"), "-noout", "-modulus"});
        std::filesystem::remove(work.file("pfx-key.pem"));
        return {fingerprint(work.file("pfx-cert.pem")), modulus};
    }

    static unsigned modeOf(const std::string& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 0777;
    }

    // The save window answers with the two passwords, or Cancel; it records
    // the path it showed.
    void whenSaveWindow(const std::string& password, const std::string& again, bool confirm = true)
    {
        toolkit.whenModal([this, password, again, confirm](ui::ScriptedWindow& hands) {
            shownPath = hands.text("pathField");
            hands.type("mimawdField", password);
            hands.type("mimawdREField", again);
            hands.click(confirm ? "confirmButton" : "cancelButton");
        });
    }

    orvane::test::TempDir work{"capifiles"};
    std::string shownPath;
};

TEST_F(CapiPfxFilesTest, RequestAcceptOpenAndSignWithoutWindows)
{
    LibObjectCAPI& c = backEnd();
    const std::string issued = issuedCertificate(c);
    // The waiting key file is the owner's only.
    bool keyFileFound = false;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        if (entry.path().extension() == ".p8") {
            keyFileFound = true;
            EXPECT_EQ(modeOf(entry.path().string()), 0600u);
        }
    EXPECT_TRUE(keyFileFound);

    const std::string folder = work.path() + "/F";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(c.AcceptPKCS7_2(folder.c_str(), "my.PFX", kPassword.c_str(), issued.c_str(), 0), 0);
    const std::string written = folder + "/" + kCommonName + "my";
    EXPECT_TRUE(opens(written, kPassword));
    EXPECT_EQ(modeOf(written), 0600u);

    // The chain form builds the same.
    runChecked({"openssl", "crl2pkcs7", "-nocrl", "-certfile", work.file("issued.pem"), "-outform", "DER", "-out",
                work.file("chain.p7b")});
    const std::string chain = runChecked({"openssl", "base64", "-A", "-in", work.file("chain.p7b")});
    ASSERT_EQ(c.AcceptPKCS7_2(folder.c_str(), "chain", kPassword.c_str(), chain.c_str(), 0), 0);
    EXPECT_TRUE(opens(folder + "/" + kCommonName + "chain", kPassword));

    ASSERT_EQ(c.QueryPfxInfo(folder.c_str(), (kCommonName + "my").c_str(), kPassword.c_str(), 0, 0), 0);
    const std::string serial = runChecked({"openssl", "x509", "-in", work.file("issued.pem"), "-noout", "-serial"});
    EXPECT_NE(serial.find(c.GetCertSerial()), std::string::npos) << serial << " vs " << c.GetCertSerial();
    EXPECT_EQ(c.GetSignerPfxFilePath(), folder + "/");
    const std::string text = "signed with the new PFX";
    const std::string signature =
        c.SignPkcs7(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), 0x4000);
    ASSERT_NE(signature, "") << c.GetErrorCode();
    writeFile(work.file("p7.der"), orvane::test::base64Decode(signature, work));
    runChecked({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", work.file("p7.der"), "-CAfile",
                pki.ca().certPem, "-out", work.file("content")});
    EXPECT_EQ(readFile(work.file("content")), text);
    // The signer is the certificate the CA issued for the request.
    runChecked({"openssl", "pkcs7", "-inform", "DER", "-in", work.file("p7.der"), "-print_certs", "-out",
                work.file("signer.pem")});
    EXPECT_EQ(fingerprint(work.file("signer.pem")), fingerprint(work.file("issued.pem")));

    EXPECT_EQ(c.QueryPfxInfo(folder.c_str(), (kCommonName + "my").c_str(), "wrong", 0, 0), 5208);
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
}

TEST_F(CapiPfxFilesTest, AcceptThroughTheSaveWindow)
{
    LibObjectCAPI& c = backEnd();
    const std::string issued = issuedCertificate(c);
    const std::string target = home.path() + "/" + kCommonName + ".pfx";

    whenSaveWindow("pass-one", "pass-two");
    EXPECT_EQ(c.AcceptPKCS7(issued.c_str()), 5072);
    EXPECT_EQ(shownPath, target);
    whenSaveWindow(kPassword, kPassword, false);
    EXPECT_EQ(c.AcceptPKCS7(issued.c_str()), 5070);
    EXPECT_FALSE(std::filesystem::exists(target));

    // An existing file is replaced by the complete new PFX.
    writeFile(target, "old contents");
    whenSaveWindow(kPassword, kPassword);
    ASSERT_EQ(c.AcceptPKCS7(issued.c_str()), 0);
    EXPECT_TRUE(opens(target, kPassword));
    EXPECT_EQ(c.GetExportedPfxFilePath(), home.path() + "/");
    EXPECT_EQ(c.GetExportedPfxFileName(), kCommonName);

    // The bare Base64 form gives the same certificate.
    std::string bare = issued;
    for (const char* marker : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", "\n"})
        for (std::size_t at; (at = bare.find(marker)) != std::string::npos;)
            bare.erase(at, std::strlen(marker));
    const std::string second = home.path() + "/second.pfx";
    writeFile(second, "keep me");
    whenSaveWindow(kPassword, kPassword);
    ASSERT_EQ(c.AcceptPKCS7_2(home.path().c_str(), "second.pfx", "", bare.c_str(), 0), 0);
    EXPECT_TRUE(opens(second, kPassword));
    // Both hold the issued certificate and the request's key.
    const auto fromPem = contentsOf(target, kPassword);
    EXPECT_EQ(fromPem.first, fingerprint(work.file("issued.pem")));
    EXPECT_EQ(contentsOf(second, kPassword), fromPem);
    EXPECT_EQ(runChecked({"openssl", "x509", "-in", work.file("issued.pem"), "-noout", "-modulus"}), fromPem.second);

    EXPECT_EQ(c.AcceptPKCS7(""), 5005);
    EXPECT_EQ(c.AcceptPKCS7("bm90IGEgY2VydA=="), 5040);
}

TEST_F(CapiPfxFilesTest, PasswordChange)
{
    LibObjectCAPI& c = backEnd();
    const std::string folder = folderOf(pfxPath);
    const std::string name = nameOf(pfxPath);
    const std::string original = readFile(pfxPath);

    EXPECT_EQ(c.ChangePfxPasswd(folder.c_str(), name.c_str(), "wrong", "new-pass", 0), 5208);
    EXPECT_EQ(readFile(pfxPath), original);
    ASSERT_EQ(c.ChangePfxPasswd(folder.c_str(), name.c_str(), kPassword.c_str(), "new-pass", 0), 0);
    EXPECT_TRUE(opens(pfxPath, "new-pass"));
    EXPECT_FALSE(opens(pfxPath, kPassword));

    // Through the window: the presets, a mismatch, then the change back.
    for (const auto& [given, ending] : std::vector<std::pair<std::string, std::string>>{
             {"abc", "/abc.pfx"}, {"abc.PFX", "/abc.PFX"}, {"a", "/a.pfx"}}) {
        std::string shown;
        toolkit.whenModal([&shown](ui::ScriptedWindow& hands) {
            shown = hands.text("pathField");
            hands.click("cancelButton");
        });
        EXPECT_EQ(c.ChangePfxPasswd("", given.c_str(), "", "", 0), 5070);
        EXPECT_EQ(shown, home.path() + ending);
    }
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.type("mimawdOriField", "new-pass");
        hands.type("mimawdField", "back-pass");
        hands.type("mimawdREField", "other-pass");
        hands.click("confirmButton");
    });
    EXPECT_EQ(c.ChangePfxPasswd(folder.c_str(), name.c_str(), "", "", 0), 5209);
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.type("mimawdOriField", "new-pass");
        hands.type("mimawdField", "back-pass");
        hands.type("mimawdREField", "back-pass");
        hands.click("confirmButton");
    });
    ASSERT_EQ(c.ChangePfxPasswd(folder.c_str(), name.c_str(), "", "", 0), 0);
    EXPECT_TRUE(opens(pfxPath, "back-pass"));
}

// Mounts the folder read-only in a mount namespace of this process only (the
// calling process must be single-threaded, as a forked child is). Root
// writes through permission bits but not through a read-only mount.
bool mountReadOnly(const std::string& folder)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(::getuid());
        const std::string gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

TEST_F(CapiPfxFilesTest, APasswordChangeThatCannotBeWrittenLeavesTheFile)
{
    LibObjectCAPI& c = backEnd();
    // Browse empties the confirmation: OK right after it is a mismatch.
    toolkit.answerPanel(pfxPath);
    toolkit.whenModal([](ui::ScriptedWindow& hands) {
        hands.type("mimawdOriField", kPassword);
        hands.type("mimawdField", "next-pass");
        hands.type("mimawdREField", "next-pass");
        hands.click("browseButton");
        hands.click("confirmButton");
    });
    EXPECT_EQ(c.ChangePfxPasswd("", "", "", "", 0), 5209);

    const std::string folder = work.path() + "/ro";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/mine.pfx";
    std::filesystem::copy_file(pfxPath, path);
    const std::string original = readFile(path);
    constexpr int kNoNamespace = 99;
    // The child inherits no threads but every lock they held: the system
    // log's writer thread, in the middle of a line, holds the C library's
    // time zone lock, which the change takes again to read the certificate's
    // dates. Once the log is flushed the writer waits holding nothing.
    flushSystemLog();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!mountReadOnly(folder))
            ::_exit(kNoNamespace);
        const int code = c.ChangePfxPasswd(folder.c_str(), "mine.pfx", kPassword.c_str(), "next-pass", 0);
        ::_exit(code == 1103 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no mount namespace for a read-only folder";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the change did not answer 1103";
    EXPECT_EQ(readFile(path), original);
    EXPECT_TRUE(opens(path, kPassword));
}

TEST_F(CapiPfxFilesTest, PathsThatWouldLeadElsewhereAreRefused)
{
    LibObjectCAPI& c = backEnd();
    const std::string issued = issuedCertificate(c);
    const std::string root = work.path();
    struct Case {
        std::string folder;
        std::string name;
    };
    // A NUL byte would cut the path short where the file is opened.
    const std::string nul(1, '\0');
    for (const Case& bad : {Case{root, "../x"}, Case{root, "a/b"}, Case{root, ".."}, Case{"relative", "x"},
                            Case{root + "/..", "x"}, Case{root, "x.pfx" + nul + "y"}, Case{root + nul + "/y", "x"}}) {
        EXPECT_EQ(c.AcceptPKCS7_2(bad.folder, bad.name, kPassword.c_str(), issued.c_str(), 0), 5005)
            << bad.folder << " " << bad.name;
        EXPECT_EQ(c.ChangePfxPasswd(bad.folder, bad.name, kPassword.c_str(), "x-pass", 0), 5005)
            << bad.folder << " " << bad.name;
    }
    EXPECT_EQ(toolkit.scriptsLeft(), 0u);
    std::size_t written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        written += entry.path().extension() != ".pem" ? 1 : 0;
    EXPECT_EQ(written, 0u);
}

TEST_F(CapiPfxFilesTest, MobileExportAlwaysAsksTheUser)
{
    writeFile(home.path() + "/orvane-agent/mobile-key-suffix", "ABCD\n");
    LibObjectCAPI& c = backEnd();
    std::string shown;
    toolkit.whenModal([&shown](ui::ScriptedWindow& hands) {
        shown = hands.text("pathField");
        hands.click("cancelButton");
    });
    EXPECT_EQ(c.ExportMobileFromPfx(folderOf(pfxPath).c_str(), nameOf(pfxPath).c_str(), kPassword.c_str(), 0, 0), "");
    EXPECT_EQ(c.GetErrorCode(), 5070);
    EXPECT_EQ(shown, pfxPath);
    EXPECT_EQ(c.GetExportedPfxFilePath(), "");
    EXPECT_EQ(c.GetExportedPfxFileName(), "");

    whenSignerWindowConfirmed();
    const std::string record =
        c.ExportMobileFromPfx(folderOf(pfxPath).c_str(), nameOf(pfxPath).c_str(), kPassword.c_str(), 0, 0);
    ASSERT_NE(record, "") << c.GetErrorCode() << " " << c.GetErrorMsg();
    EXPECT_EQ(c.GetExportedPfxFilePath(), folderOf(pfxPath) + "/");
    EXPECT_EQ(c.GetExportedPfxFileName(), nameOf(pfxPath));

    // openssl opens the record under SHA-1 of the password and the suffix;
    // it carries the certificate's modulus after "ZELA", bits and exponent.
    const std::string sha1 = runChecked({"sh", "-c", "printf %s '" + kPassword + "' | openssl sha1 -r"});
    std::string key = sha1.substr(0, 40);
    for (const char letter : std::string("ABCD")) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(letter));
        key += hex;
    }
    writeFile(work.file("record.b64"), record);
    const std::string plain = runChecked({"openssl", "enc", "-d", "-des-ede3-cbc", "-nopad", "-K", key, "-iv",
                                          "0000000000000000", "-a", "-A", "-in", work.file("record.b64")});
    ASSERT_GT(plain.size(), 12u + 256u);
    EXPECT_EQ(plain.substr(0, 4), "ZELA");
    std::string modulusHex;
    for (const unsigned char byte : plain.substr(12, 256)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        modulusHex += hex;
    }
    EXPECT_EQ(runChecked({"openssl", "x509", "-noout", "-modulus", "-in", signer.certPem}),
              "Modulus=" + modulusHex + "\n");
}

} // namespace
