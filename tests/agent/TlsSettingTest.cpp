// scripts/make-tls-setting: a private CA per installation, the server
// certificate it issues, and nothing of the CA's key left behind.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. For a
// file that is not there the zeroed struct gives 0, which equals neither 0700 nor 0600.
unsigned modeOf(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Runs the openssl command line and hands back its exit code and both outputs; a failure is left
// for the calling test to judge.
CommandResult openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"openssl"};
    command.insert(command.end(), args.begin(), args.end());
    return runCommand(command);
}

class TlsSettingTest : public ::testing::Test {
protected:
    // Each test gets a setting made by the real script in a new folder. A failed ASSERT here keeps
    // the test body from running on half a setting.
    void SetUp() override
    {
        const CommandResult made = runCommand({scriptPath("make-tls-setting"), folder}, "", 60s);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    std::string file(const std::string& name) const { return folder + "/" + name; }

    // Must stay declared before folder: members are initialised in this order, and folder is built
    // from its path.
    TempDir home;
    const std::string folder = home.path() + "/orvane-agent";
};

TEST_F(TlsSettingTest, ServerCertificateForTheLoopbackIssuedByThePrivateCa)
{
    const CommandResult text = openssl({"x509", "-in", file("server.crt"), "-noout", "-text"});
    ASSERT_EQ(text.exitCode, 0);
    for (const std::string expected : {"Signature Algorithm: sha256WithRSAEncryption", "Public-Key: (2048 bit)",
                                       "CA:FALSE", "Digital Signature, Key Encipherment",
                                       "TLS Web Server Authentication", "DNS:localhost, IP Address:127.0.0.1"})
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected;
    // This is how openssl prints the right to sign certificates; the server certificate must not
    // be able to issue others.
    EXPECT_EQ(text.out.find("Certificate Sign"), std::string::npos);

    const CommandResult verified =
        openssl({"verify", "-purpose", "sslserver", "-CAfile", file("ca.crt"), file("server.crt")});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    // The key belongs to the certificate.
    const std::string certKey = openssl({"x509", "-in", file("server.crt"), "-noout", "-pubkey"}).out;
    // Both commands print the public key as PEM, one from the certificate and one derived from the
    // private key, so equal text means a matching pair.
    const std::string keyKey = openssl({"pkey", "-in", file("server.key"), "-pubout"}).out;
    EXPECT_EQ(certKey, keyKey);
}

TEST_F(TlsSettingTest, OnlyTheServerKeyRemainsAndItIsPrivate)
{
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file("server.key")), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
        // The searched words also occur in the headers of RSA and encrypted PEM keys, so a CA key
        // appended to another file is found whatever its form.
        if (entry.path().filename() != "server.key") {
            EXPECT_EQ(readFile(entry.path().string()).find("PRIVATE KEY"), std::string::npos) << entry.path();
        }
    }
    // Directory order is unspecified, hence the sort. The exact list also fails on any extra file
    // the script leaves behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"allowed-origins", "ca.crt", "server.crt", "server.key"}));
}

TEST_F(TlsSettingTest, AllowedOriginsStartEmptyAndASecondRunKeepsTheSetting)
{
    const std::string origins = readFile(file("allowed-origins"));
    std::istringstream lines(origins);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.empty() || line[0] == '#') << line;

    const std::string certificate = readFile(file("server.crt"));
    // The same folder again: the run must succeed, and an unchanged certificate shows that nothing
    // was issued anew.
    const CommandResult again = runCommand({scriptPath("make-tls-setting"), folder});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(readFile(file("server.crt")), certificate);
}

TEST_F(TlsSettingTest, EachInstallationHasItsOwnAuthority)
{
    TempDir other;
    ASSERT_EQ(runCommand({scriptPath("make-tls-setting"), other.path() + "/s"}, "", 60s).exitCode, 0);
    // The other authority's certificate exists, as its run was asserted, so the refusal comes from
    // the signature and not from a missing file.
    const CommandResult crossed = openssl({"verify", "-CAfile", other.path() + "/s/ca.crt", file("server.crt")});
    EXPECT_NE(crossed.exitCode, 0);
}

} // namespace
} // namespace orvane::test
