// The agent installed with `cmake --install` into a temporary prefix: the
// program in bin, the libraries it loads in the private library folder, its
// picture in the data folder, and the installed program serving a page that
// signs on a SoftHSM2 token through the installed libZELACrypto. dialoghost
// installs as a component of its own and runs from its prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ChildAgent.h"
#include "TokenAgentFixture.h"
#include "TokenSession.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvane::test::resultOf;
using orvane::test::runCommand;

class InstallTest : public orvane::test::TokenAgentTest {
protected:
    const std::string prefix = file("prefix");
    const std::string program = prefix + "/bin/OrvaneAgent";
    const std::string libraries = prefix + "/" + ORVANE_INSTALL_LIBRARYDIR;
};

TEST_F(InstallTest, TheInstalledAgentLoadsItsInstalledLibrariesAndSigns)
{
    orvane::test::runChecked({ORVANE_CMAKE, "--install", ORVANE_BUILD_DIR, "--prefix", prefix, "--component", "agent"});
    for (const std::string& installed : {program, libraries + "/libZELACrypto.so", libraries + "/libIdemKeyAPI.so",
                                         libraries + "/liborvane_foundation.so", libraries + "/liborvane_ui.so",
                                         libraries + "/libZELAATM.so", libraries + "/libZELACARD.so"})
        EXPECT_TRUE(fs::is_regular_file(installed)) << installed;
    // Data goes under share/, never beside the program.
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" ORVANE_INSTALL_DATADIR "/OrvaneAgent.png"));
    EXPECT_FALSE(fs::exists(prefix + "/bin/OrvaneAgent.png"));
    // The installed program looks for its linked libraries in the library
    // folder only, never in the build tree.
    const std::string dynamic = orvane::test::runChecked({"readelf", "-W", "--dynamic", program});
    EXPECT_NE(dynamic.find("[$ORIGIN/../" ORVANE_INSTALL_LIBRARYDIR "]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find(ORVANE_BUILD_DIR), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("Shared library: [libZELAATM.so]"), std::string::npos) << dynamic;

    prepareToken();
    writeSetting("peer-auth-text", orvane::test::kText + "\n");
    orvane::test::ChildAgent agent(file("agent"), orvane::test::kNoDisplay, true, program);
    ASSERT_TRUE(agent.waitForLog(orvane::test::kStarted)) << agent.log();
    const orvane::test::TokenSession page(caFile());
    ASSERT_EQ(page.authenticate(orvane::test::kText), "||0||0||");
    ASSERT_EQ(page.call("SetTokenType", {"2"}), "||0||0||");
    ASSERT_EQ(page.call("GetCardStatus"), "||0||0||");
    ASSERT_EQ(page.call("Login", {orvane::test::kPin}), "||0||0||");
    ASSERT_EQ(page.call("SelectCert", {"1"}), "||0||0||");

    const std::string data = "installed agent";
    orvane::test::writeFile(file("data.bin"), orvane::test::utf16le(data));
    runCommand({"openssl", "x509", "-pubkey", "-noout", "-in", signer.certPem, "-out", file("public.pem")});
    EXPECT_EQ(page.call("SignPKCS1", {data}), "||0||0||");
    EXPECT_EQ(verifyPkcs1(resultOf(page.call("GetPKCS1SignData")), {"dgst", "-sha256", "-verify", file("public.pem"),
                                                                    "-signature", file("sig.bin"), file("data.bin")}),
              0);
}

TEST(DialoghostInstallTest, TheDialoghostComponentInstallsARunnableProgram)
{
    const orvane::test::TempDir prefix("dialoghost-install");
    orvane::test::runChecked(
        {ORVANE_CMAKE, "--install", ORVANE_BUILD_DIR, "--prefix", prefix.path(), "--component", "dialoghost"});
    const std::string program = prefix / "bin/dialoghost";
    EXPECT_TRUE(fs::is_regular_file(prefix / ORVANE_INSTALL_LIBRARYDIR "/liborvane_foundation.so"));
    EXPECT_FALSE(fs::exists(prefix / "bin/OrvaneAgent"));
    // Without a verb it answers at once, which needs every linked library
    // found through its installed run path.
    const orvane::test::CommandResult run = runCommand({"env", "-C", prefix.path(), program});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "5001");
}

} // namespace
