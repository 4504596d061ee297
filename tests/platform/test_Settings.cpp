/*
 * Checks where setting files are looked up and how their lines are read. The fixture directs the
 * configuration folder to a temporary one, writeSetting places a file where the reader should find
 * it, and the tests compare the lines that come back.
 */
#include "platform/Settings.h"

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// The settings folder lives in a fresh XDG_CONFIG_HOME.
class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
    {
        // HOME also points below the temporary folder, so a fallback to it would not reach the
        // real user's settings.
        env.set("HOME", config / "home");
        env.set("XDG_CONFIG_HOME", config.path());
    }

    void writeSetting(const std::string& name, const std::string& content)
    {
        orvane::test::writeFile(config / ("orvane-agent/" + name), content);
    }

    orvane::test::TempDir config;
    orvane::test::ScopedEnv env;
};

TEST_F(SettingsTest, SettingPathIsInTheSettingsFolder)
{
    EXPECT_EQ(platform::settingPath("allowed-origins"), config / "orvane-agent/allowed-origins");
}

TEST_F(SettingsTest, LinesAreTrimmedWithoutBlanksAndComments)
{
    // Covers a line of only whitespace, an indented comment, a CRLF ending and a last line without
    // a newline. A # counts as a comment only at the start of the trimmed line, so the one inside
    // the address stays.
    writeSetting("allowed-origins",
                 "# allowed web origins\n"
                 "  https://bank.example  \n"
                 "\n"
                 "\t \r\n"
                 "   # indented comment\n"
                 "https://www.bank.example\r\n"
                 "https://app.bank.example/#not-a-comment");

    EXPECT_EQ(platform::readSettingLines("allowed-origins"),
              (Lines{"https://bank.example", "https://www.bank.example", "https://app.bank.example/#not-a-comment"}));
}

TEST_F(SettingsTest, MissingFileIsAbsentAndEmptyFileHasNoLines)
{
    EXPECT_EQ(platform::readSettingLines("pkcs11-modules"), std::nullopt);

    // The same name is read before and after the file exists: absent gives nullopt, while a file
    // with only comments and blanks gives an empty list.
    writeSetting("pkcs11-modules", "# nothing configured\n\n");
    EXPECT_EQ(platform::readSettingLines("pkcs11-modules"), Lines{});
}

} // namespace
