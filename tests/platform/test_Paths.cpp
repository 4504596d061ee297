/*
 * Checks how the home, settings, desktop and downloads folders are derived from the environment
 * and from user-dirs.dirs. The fixture sets a known HOME and clears XDG_CONFIG_HOME, and each test
 * then changes just the variable or file it is about, so that the expected paths can be built from
 * the temporary folder.
 */
#include "platform/Paths.h"

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

using orvane::test::writeFile;

// HOME is a fresh folder and XDG_CONFIG_HOME is unset.
class PathsTest : public ::testing::Test {
protected:
    PathsTest()
    {
        env.set("HOME", home.path());
        env.unset("XDG_CONFIG_HOME");
    }

    orvane::test::TempDir home;
    orvane::test::ScopedEnv env;
};

TEST_F(PathsTest, HomeComesFromHomeElseThePasswordDatabase)
{
    EXPECT_EQ(platform::homeDirectory(), home.path());

    env.unset("HOME");
    // The expected value comes from the account running the test, so no user name or path is fixed
    // here.
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(platform::homeDirectory(), entry->pw_dir);
}

TEST_F(PathsTest, SettingsFolderFollowsXdgConfigHome)
{
    EXPECT_EQ(platform::settingsDirectory(), home / ".config/orvane-agent");

    // The variable takes the place of the whole ".config" part: the result is
    // elsewhere/orvane-agent, not elsewhere/.config/orvane-agent.
    env.set("XDG_CONFIG_HOME", home / "elsewhere");
    EXPECT_EQ(platform::settingsDirectory(), home / "elsewhere/orvane-agent");
}

TEST_F(PathsTest, UserFoldersFallBackWithoutUserDirsFile)
{
    EXPECT_EQ(platform::desktopDirectory(), home / "Desktop");
    EXPECT_EQ(platform::downloadsDirectory(), home / "Downloads");
}

TEST_F(PathsTest, UserDirsFileUnderXdgConfigHomeIsHonoured)
{
    env.set("XDG_CONFIG_HOME", home / "config");
    // The file sits directly in the configuration folder, not in the agent's own. One entry starts
    // with $HOME and one is absolute, with a comment and a blank line to be passed over.
    writeFile(home / "config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
              "\n"
              "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n");

    EXPECT_EQ(platform::desktopDirectory(), home / "桌面");
    EXPECT_EQ(platform::downloadsDirectory(), "/srv/downloads");
}

TEST_F(PathsTest, UserDirsEntriesThatAreNotFoldersAreIgnored)
{
    struct Case {
        const char* line;
        const char* expectedName;
    };
    // The first entry is valid and shows that the file is read and that a space is kept. The
    // others, a relative path, an empty value, a missing closing quote, a lone quote and a
    // commented line, fall back to Desktop.
    for (const Case& c : {Case{"XDG_DESKTOP_DIR=\"$HOME/Work Desk\"", "Work Desk"},
                          Case{"XDG_DESKTOP_DIR=\"relative/desk\"", "Desktop"}, Case{"XDG_DESKTOP_DIR=\"\"", "Desktop"},
                          Case{"XDG_DESKTOP_DIR=\"/unterminated", "Desktop"}, Case{"XDG_DESKTOP_DIR=\"", "Desktop"},
                          Case{"#XDG_DESKTOP_DIR=\"/commented\"", "Desktop"}}) {
        writeFile(home / ".config/user-dirs.dirs", std::string(c.line) + "\n");
        // The first case expects a different folder from the next, so a result remembered from an
        // earlier call would fail here.
        EXPECT_EQ(platform::desktopDirectory(), home / c.expectedName) << c.line;
    }
}

} // namespace
