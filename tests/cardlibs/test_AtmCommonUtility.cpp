// The card framework's CommonUtility: browsers found as desktop entries in a
// private XDG tree, the file rules of its own, and its text helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <support/scoped_env.h>
#include <support/temp_dir.h>

#include "AtmCommonUtility.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using orvane::test::ScopedEnv;
using orvane::test::TempDir;
using zelaatm::CommonUtility;
using Bytes = CommonUtility::Bytes;

// Missing folders are made first, because an ofstream does not create them and would write nothing
// without reporting an error.
void writeFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

using orvane::test::readFile;

// XDG data and configuration folders of the test's own.
class PrivateDesktop : public ::testing::Test {
protected:
    // Members are set up in declaration order, so root must stay declared before the environment
    // guards, whose values are paths inside it.
    PrivateDesktop()
        : root("atm-xdg"),
          home("HOME", root.file("home")),
          dataHome("XDG_DATA_HOME", root.file("data")),
          dataDirs("XDG_DATA_DIRS", root.file("system")),
          configHome("XDG_CONFIG_HOME", root.file("config")),
          configDirs("XDG_CONFIG_DIRS", root.file("etc"))
    {
    }
    // Name[de] comes before the plain Name, and the action group has a Name of its own. A reader
    // that took the wrong one would report "Localised" or "New Window" instead of the name passed
    // in.
    void install(const std::string& id, const std::string& name)
    {
        writeFile(root.file("data/applications/" + id),
                  "[Desktop Entry]\nType=Application\nName[de]=Localised\nName=" + name +
                      "\nExec=x %u\n"
                      "[Desktop Action new-window]\nName=New Window\n");
    }
    // The wanted id has decoys around it: other.desktop under Added Associations, and
    // missing.desktop, which is not installed, ahead of it in the https list. For
    // firefox-esr.desktop that list is "missing.desktop;firefox-esr.desktop;", so the lookup has
    // to see past the first id.
    void makeDefault(const std::string& id)
    {
        writeFile(root.file("config/mimeapps.list"),
                  "[Added Associations]\nx-scheme-handler/https=other.desktop;\n"
                  "[Default Applications]\ntext/html=" +
                      id + "\nx-scheme-handler/https=missing.desktop;" + id + ";\n");
    }

    TempDir root;
    ScopedEnv home, dataHome, dataDirs, configHome, configDirs;
};

// Chromium is installed and the default, yet it is not reported: being the default handler does
// not make an entry a candidate. Finding none gives no list rather than an empty one.
TEST_F(PrivateDesktop, NoCandidateGivesNone)
{
    install("chromium.desktop", "Chromium");
    makeDefault("chromium.desktop");
    EXPECT_FALSE(CommonUtility::getBrowserInfo());
}

TEST_F(PrivateDesktop, TheDefaultHttpsHandlerIsMarked)
{
    install("firefox-esr.desktop", "Firefox ESR");
    makeDefault("firefox-esr.desktop");
    const auto browsers = CommonUtility::getBrowserInfo();
    ASSERT_TRUE(browsers);
    ASSERT_EQ(browsers->size(), 1u);
    EXPECT_EQ(browsers->front(), (CommonUtility::BrowserRecord{
                                     {"bundleId", "org.mozilla.Firefox"},
                                     {"name", "Firefox ESR"},
                                     {"path", root.file("data/applications/firefox-esr.desktop")},
                                     {"defaultBrowser", "Y"},
                                 }));

    // In candidate order; an entry in a system data folder counts as well.
    writeFile(root.file("system/applications/google-chrome.desktop"), "[Desktop Entry]\nName=Google Chrome\n");
    // Chrome comes first although it was added later. Its entry has no Type or Exec line and is
    // still accepted.
    const auto both = CommonUtility::getBrowserInfo();
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ(both->at(0).at("bundleId"), "com.google.Chrome");
    EXPECT_EQ(both->at(0).at("defaultBrowser"), "N");
    EXPECT_EQ(both->at(1).at("defaultBrowser"), "Y");
}

// The Desktop path is only put together from HOME; asking for it must not create the folder.
TEST_F(PrivateDesktop, DesktopIsTheHomeFolderPlusDesktop)
{
    EXPECT_EQ(CommonUtility::getUserHomePath(), root.file("home"));
    EXPECT_EQ(CommonUtility::getUserDesktopPath(), root.file("home") + "/Desktop");
    EXPECT_FALSE(fs::exists(root.file("home/Desktop")));
}

TEST(AtmCommonUtility, TextHelpers)
{
    EXPECT_EQ(CommonUtility::hexEncode(Bytes{0x00, 0xAB}), "00AB");
    EXPECT_EQ(CommonUtility::hexEncode(Bytes{}), "");
    const unsigned char bytes[] = {'a', 'b', 'c'};
    // The byte 'a' is 0x61, bits 011000 01: the six-bit groups 24 and 16 give "YQ", and two "="
    // fill the block of four.
    EXPECT_EQ(CommonUtility::b64Encode(bytes, 1), "YQ==");
    EXPECT_EQ(CommonUtility::b64Encode(bytes, 2), "YWI=");
    EXPECT_EQ(CommonUtility::b64Encode(bytes, 3), "YWJj");
    EXPECT_EQ(CommonUtility::b64Encode(bytes, 0), "");
    EXPECT_EQ(CommonUtility::b64Decode("YWJj"), (Bytes{'a', 'b', 'c'}));
    // A line break is refused here, while CZELAATMCtrl::Base64ToBin skips it.
    EXPECT_FALSE(CommonUtility::b64Decode("YW\nJj"));
    EXPECT_TRUE(CommonUtility::regexMath("12345", "[0-9]+"));
    EXPECT_FALSE(CommonUtility::regexMath("a12345", "[0-9]+"));
    // The dot also matches a line break, so "a\nb" is replaced as one piece.
    EXPECT_EQ(CommonUtility::regexReplace("xa\nby", "a.b", "-"), "x-y");
    // A pattern that does not compile gives an empty text, neither an exception nor the unchanged
    // input.
    EXPECT_EQ(CommonUtility::regexReplace("x", "(", "-"), "");
    EXPECT_EQ(CommonUtility::toJsonStr(nlohmann::json{{"a", {1, "b"}}}), "{\"a\":[1,\"b\"]}");
}

TEST(AtmCommonUtility, Files)
{
    TempDir dir("atm-files");
    // The folder of the trimmed path is made; the file keeps the name as given.
    const std::string spaced = dir.file("made/name.txt ");
    EXPECT_TRUE(CommonUtility::saveFile(spaced, std::string("one")));
    EXPECT_TRUE(fs::is_directory(dir.file("made")));
    EXPECT_EQ(readFile(spaced), "one");
    EXPECT_FALSE(fs::exists(dir.file("made/name.txt")));
    EXPECT_TRUE(CommonUtility::saveFile(spaced, Bytes{'t', 'w', 'o'}));
    EXPECT_EQ(CommonUtility::getFileAsStr(spaced), "two");
    EXPECT_FALSE(CommonUtility::saveFile(dir.file("empty"), Bytes{}));
    EXPECT_FALSE(CommonUtility::saveFile(" \t", std::string("x")));

    writeFile(dir.file("latin1"), "caf\xe9");
    // A lone 0xE9 at the end is not valid UTF-8, so the text reader gives nothing, while getFile
    // returns the same four bytes untouched.
    EXPECT_FALSE(CommonUtility::getFileAsStr(dir.file("latin1")));
    EXPECT_EQ(CommonUtility::getFile(dir.file("latin1")), (Bytes{'c', 'a', 'f', 0xE9}));
    EXPECT_FALSE(CommonUtility::getFile(dir.file("missing")));

    // A link to a folder is removed itself; the folder stays.
    writeFile(dir.file("kept/inside"), "x");
    fs::create_directory_symlink(dir.file("kept"), dir.file("link"));
    CommonUtility::removeFile(dir.file("link"));
    // symlink_status looks at the link itself; plain fs::exists on the path would follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("link"))));
    EXPECT_TRUE(fs::exists(dir.file("kept/inside")));

    writeFile(dir.file("logs/a.log"), "1");
    writeFile(dir.file("logs/.b.log"), "2");
    writeFile(dir.file("logs/c.txt"), "3");
    // The pattern covers the hidden .b.log too, so c.txt is the one entry left.
    CommonUtility::removeFiles(dir.file("logs"), ".*\\.log");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("logs")), fs::directory_iterator()), 1);
    // Blanks around the path are trimmed and the backslash becomes a folder separator.
    CommonUtility::checkAndMakeDir("  " + dir.file("x\\y") + "\t");
    EXPECT_TRUE(fs::is_directory(dir.file("x/y")));
}

} // namespace
