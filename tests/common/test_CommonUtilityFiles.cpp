// CommonUtility: file read, write and removal, folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>

#include "CommonUtility.h"
#include "TestSupport.h"
#include "support/process.h"

namespace {

using CU = CommonUtility;
using Bytes = CommonUtility::Bytes;
using orvane::test::exists;
using orvane::test::listNames;
using orvane::test::readFile;
using orvane::test::TempDir;
using orvane::test::writeFile;
namespace fs = std::filesystem;

// A failed stat is reported but does not stop the test: st starts zeroed, so the caller then gets
// 0. The mask 07777 drops the file type bits and keeps the permissions with the setuid, setgid and
// sticky bits.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// ---- getFile --------------------------------------------------------------

TEST(CommonUtilityGetFile, Contents)
{
    TempDir dir;
    // The explicit length 6 is needed because the data starts with a NUL byte; built from the
    // literal alone, the string would be empty.
    const std::string binary("\x00\x01\xFF\r\n\x00", 6);
    writeFile(dir / "bin", binary);
    writeFile(dir / "empty", "");
    std::string big(300000, '\0');
    // 131 and 251 share no factor, so the bytes run through all the values 0 to 250 before
    // repeating (i = 2 gives 262 % 251 = 11). A period of 251 does not line up with power-of-two
    // buffers, so a lost or swapped block changes the content.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 % 251);
    writeFile(dir / "big", big);

    EXPECT_EQ(CU::getFile(dir / "bin"), std::optional<Bytes>(orvane::test::bytesOf(binary)));
    // An empty file is a success: the optional holds an empty Bytes, which is different from the
    // nullopt of a failed read.
    EXPECT_EQ(CU::getFile(dir / "empty"), std::optional<Bytes>(Bytes{}));
    EXPECT_EQ(CU::getFile(dir / "big"), std::optional<Bytes>(orvane::test::bytesOf(big)));
}

TEST(CommonUtilityGetFile, AbsentWhenUnreadable)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    // Fatal on failure, because without the pipe the last check would pass merely as one more
    // missing file.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(CU::getFile(dir / "missing"), std::nullopt);
    EXPECT_EQ(CU::getFile(dir / "folder"), std::nullopt);
    EXPECT_EQ(CU::getFile(""), std::nullopt);
    // A named pipe without a writer is refused at once: a blocking open
    // would wait for a writer forever, so the call runs in a child.
    const std::string fifo = dir / "fifo";
    // The lambda turns a returned value into 1 and nullopt into 0, so the expected 0 means the
    // pipe was refused.
    EXPECT_EQ(orvane::test::runInChild([&] { return CU::getFile(fifo) ? 1 : 0; }), 0);
}

// ---- saveFile -------------------------------------------------------------

struct SavePathCase {
    const char* name;
    std::string given;   // relative to the temporary folder, "~" standing for it
    std::string written; // where the file must appear, relative to it
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter,
// in place of a dump of the struct's bytes.
void PrintTo(const SavePathCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class CommonUtilitySavePath : public ::testing::TestWithParam<SavePathCase> {};

TEST_P(CommonUtilitySavePath, NormalisesAndCreatesFolders)
{
    const SavePathCase& c = GetParam();
    TempDir dir;
    std::string given = c.given;
    const std::size_t at = given.find('~');
    // Stops a case without "~" here; replace() at npos would throw std::out_of_range.
    ASSERT_NE(at, std::string::npos);
    std::string root = dir.path();
    // With a root of /tmp/x, the case "~\sub\dir\f.txt " becomes "\tmp\x\sub\dir\f.txt ", and the
    // payload must still land in /tmp/x/sub/dir/f.txt. The cases without a backslash keep the root
    // as it is.
    for (char& ch : root) {
        if (c.given.find('\\') != std::string::npos && ch == '/')
            ch = '\\'; // a path written with backslashes throughout
    }
    given.replace(at, 1, root);
    EXPECT_TRUE(CU::saveFile(given, std::string("payload")));
    // Read back through the clean name, so a file saved with a trailing blank or a literal
    // backslash in its name would not be found.
    EXPECT_EQ(readFile(dir / c.written), std::optional<std::string>("payload"));
}

// In UnicodeBlanks, E3 80 80 is the ideographic space U+3000 and C2 A0 the no-break space U+00A0,
// both in UTF-8. They count as blanks at the ends of a path just as a space or tab does.
INSTANTIATE_TEST_SUITE_P(Cases, CommonUtilitySavePath,
                         ::testing::Values(SavePathCase{"Plain", "~/f.txt", "f.txt"},
                                           SavePathCase{"NewParents", "~/a/b/c/f.txt", "a/b/c/f.txt"},
                                           // A blank at the end and backslashes.
                                           SavePathCase{"BlankAndBackslashes", "~\\sub\\dir\\f.txt ", "sub/dir/f.txt"},
                                           SavePathCase{"BlanksAndTabsBothEnds", " \t ~/x/f.txt\t \t", "x/f.txt"},
                                           SavePathCase{"UnicodeBlanks", "\xE3\x80\x80~/y/f.txt\xC2\xA0", "y/f.txt"},
                                           SavePathCase{"InnerBlanksKept", "~/with blank/f x.txt",
                                                        "with blank/f x.txt"},
                                           SavePathCase{"ChineseName", "~/憑證/證書.p12", "憑證/證書.p12"}));

TEST(CommonUtilitySaveFile, RelativePath)
{
    TempDir dir;
    // Declared after dir, so it is destroyed first, before the temporary folder's own object.
    orvane::test::ScopedChdir here(dir.path());
    EXPECT_TRUE(CU::saveFile(" rel.txt", std::string("r")));
    EXPECT_TRUE(CU::saveFile("sub\\rel.txt", std::string("s")));
    EXPECT_EQ(readFile(dir / "rel.txt"), std::optional<std::string>("r"));
    EXPECT_EQ(readFile(dir / "sub/rel.txt"), std::optional<std::string>("s"));
    // The exact listing also rules out a file literally named "sub\rel.txt" or " rel.txt", both of
    // which are legal names on this platform.
    EXPECT_EQ(listNames(dir.path()), (std::set<std::string>{"rel.txt", "sub"}));
}

TEST(CommonUtilitySaveFile, NothingToWriteOrNowhere)
{
    TempDir dir;
    EXPECT_FALSE(CU::saveFile(dir / "a", Bytes{}));
    EXPECT_FALSE(CU::saveFile(dir / "b", std::string()));
    // A null pointer is refused even though the length claims 5 bytes.
    EXPECT_FALSE(CU::saveFile(dir / "c", nullptr, 5));
    EXPECT_FALSE(CU::saveFile("", std::string("x")));
    // Trimming leaves nothing of this path, so it is handled like the empty one above.
    EXPECT_FALSE(CU::saveFile(" \t ", std::string("x")));
    // The refused saves must not leave an empty file behind either.
    EXPECT_TRUE(listNames(dir.path()).empty());
}

TEST(CommonUtilitySaveFile, TextAsUtf8AndBytesVerbatim)
{
    TempDir dir;
    EXPECT_TRUE(CU::saveFile(dir / "t", std::string("憑證\n")));
    EXPECT_EQ(readFile(dir / "t"), std::optional<std::string>("憑證\n"));
    const Bytes raw{0x00, 0xFF, 0x10, 0x00};
    EXPECT_TRUE(CU::saveFile(dir / "b", raw));
    EXPECT_EQ(CU::getFile(dir / "b"), std::optional<Bytes>(raw));
    const unsigned char more[] = {1, 2, 3};
    EXPECT_TRUE(CU::saveFile(dir / "p", more, 3));
    EXPECT_EQ(CU::getFile(dir / "p"), std::optional<Bytes>(Bytes{1, 2, 3}));
}

TEST(CommonUtilitySaveFile, ReplacesAnExistingFileAndKeepsItsMode)
{
    TempDir dir;
    writeFile(dir / "f", "a much longer old content");
    // 0640 is told apart from both 0644, which a new file gets under the common umask 022, and
    // 0600, which mkstemp gives. The mode can therefore only match if it was carried over from the
    // old file.
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
    EXPECT_TRUE(CU::saveFile(dir / "f", std::string("new")));
    EXPECT_EQ(readFile(dir / "f"), std::optional<std::string>("new"));
    EXPECT_EQ(modeOf(dir / "f"), 0640u);
    EXPECT_EQ(listNames(dir.path()), std::set<std::string>{"f"}); // no temporary left
}

TEST(CommonUtilitySaveFile, NewFileFollowsTheUmask)
{
    TempDir dir;
    // A new file asked for with 0666 gets 0666 & ~027 = 0640. The umask belongs to the whole
    // process, so the result is kept in a variable and the old mask put back before anything is
    // checked.
    const mode_t old = ::umask(027);
    const bool saved = CU::saveFile(dir / "f", std::string("x"));
    ::umask(old);
    EXPECT_TRUE(saved);
    EXPECT_EQ(modeOf(dir / "f"), 0640u);
}

TEST(CommonUtilitySaveFile, FollowsASymbolicLink)
{
    TempDir dir;
    writeFile(dir / "real", "old");
    // The target is relative and resolves against the folder of the link, not the working
    // directory.
    fs::create_symlink("real", dir / "link");
    EXPECT_TRUE(CU::saveFile(dir / "link", std::string("new")));
    // A save that renamed a new file onto the link's own path would turn the link into a regular
    // file and leave "old" in real.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readFile(dir / "real"), std::optional<std::string>("new"));
    EXPECT_EQ(listNames(dir.path()), (std::set<std::string>{"link", "real"}));
}

TEST(CommonUtilitySaveFile, AFolderIsNotReplaced)
{
    TempDir dir;
    fs::create_directories(dir / "target/inner");
    EXPECT_FALSE(CU::saveFile(dir / "target", std::string("x")));
    EXPECT_TRUE(fs::is_directory(dir / "target/inner"));
    EXPECT_EQ(listNames(dir.path()), std::set<std::string>{"target"});
}

TEST(CommonUtilitySaveFile, ParentIsAFile)
{
    TempDir dir;
    writeFile(dir / "file", "keep");
    EXPECT_FALSE(CU::saveFile(dir / "file/child", std::string("x")));
    EXPECT_EQ(readFile(dir / "file"), std::optional<std::string>("keep"));
}

TEST(CommonUtilitySaveFile, LongestFileName)
{
    TempDir dir;
    // 255 bytes is the usual limit for one name on Linux file systems. A temporary name formed by
    // adding a suffix to the target's name would be too long and make the save fail.
    const std::string name(255, 'n');
    EXPECT_TRUE(CU::saveFile(dir / name, std::string("x")));
    EXPECT_EQ(listNames(dir.path()), std::set<std::string>{name});
}

// A write that fails half-way (the file size limit here) leaves the old file
// exactly as it was, and no temporary file behind.
TEST(CommonUtilitySaveFile, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    writeFile(dir / "f", "precious");
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, it lets the
    // write fail with EFBIG, which the code under test can report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, an unprivileged process may
    // raise it again. The 100000 bytes saved below run past 4096, so the failure comes after some
    // data could be written.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    const bool ok = CU::saveFile(dir / "f", std::string(100000, 'x'));

    // The limit goes back before the expectations, since it would also apply to test output
    // written to a file.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(readFile(dir / "f"), std::optional<std::string>("precious"));
    EXPECT_EQ(listNames(dir.path()), std::set<std::string>{"f"});
}

// ---- removeFiles / removeFile ---------------------------------------------

TEST(CommonUtilityRemove, RemoveFilesByWholeName)
{
    TempDir dir;
    for (const char* name : {"a.pdf", "b.pdf", "c.txt", "x.pdf.bak", "pdf", ".pdf", "A.PDF"})
        writeFile(dir / name, name);
    fs::create_directories(dir / "sub");
    writeFile(dir / "sub/d.pdf", "d");
    fs::create_directories(dir / "e.pdf/deep"); // a folder whose name matches
    writeFile(dir / "e.pdf/deep/f", "f");

    // The pattern must cover the whole name: "x.pdf.bak" matches only in part, ".pdf" leaves
    // nothing for ".+", "pdf" has no dot and "A.PDF" differs in case. So a.pdf, b.pdf and the
    // folder e.pdf with its content go.
    CU::removeFiles(dir.path(), ".+\\.pdf");

    EXPECT_EQ(listNames(dir.path()), (std::set<std::string>{"c.txt", "x.pdf.bak", "pdf", ".pdf", "A.PDF", "sub"}));
    EXPECT_TRUE(exists(dir / "sub/d.pdf")); // no recursion
}

TEST(CommonUtilityRemove, RemoveFilesNothingToDo)
{
    TempDir dir;
    writeFile(dir / "keep", "k");
    CU::removeFiles(dir / "missing", ".*");
    CU::removeFiles(dir / "keep", ".*"); // not a folder
    CU::removeFiles(dir.path(), "(");    // invalid pattern matches nothing
    fs::create_directories(dir / "empty");
    CU::removeFiles(dir / "empty", ".*");
    EXPECT_EQ(listNames(dir.path()), (std::set<std::string>{"keep", "empty"}));
}

TEST(CommonUtilityRemove, RemoveFile)
{
    TempDir dir;
    writeFile(dir / "file", "x");
    fs::create_directories(dir / "tree/a/b");
    writeFile(dir / "tree/a/b/c", "x");
    fs::create_directories(dir / "target");
    writeFile(dir / "target/kept", "x");
    // The link names a folder with content, so a removal that walked through it would delete
    // target/kept.
    fs::create_directory_symlink("target", dir / "link");

    CU::removeFile(dir / "file");
    CU::removeFile(dir / "tree");
    CU::removeFile(dir / "link");    // the link goes, not what it names
    CU::removeFile(dir / "missing"); // ignored
    CU::removeFile("");

    EXPECT_EQ(listNames(dir.path()), std::set<std::string>{"target"});
    EXPECT_TRUE(exists(dir / "target/kept"));
}

// ---- checkAndMakeDir ------------------------------------------------------

struct MakeDirCase {
    const char* name;
    std::string given; // "~" stands for the temporary folder
    const char* made;  // relative to it; null when nothing is made
};

void PrintTo(const MakeDirCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class CommonUtilityMakeDir : public ::testing::TestWithParam<MakeDirCase> {};

TEST_P(CommonUtilityMakeDir, Table)
{
    const MakeDirCase& c = GetParam();
    TempDir dir;
    std::string given = c.given;
    const std::size_t at = given.find('~');
    // Unlike the save cases, a case may lack "~" here: the empty and blank paths are passed on
    // unchanged.
    if (at != std::string::npos)
        given.replace(at, 1, dir.path());
    // The call's outcome is judged only by what is on disk afterwards.
    CU::checkAndMakeDir(given);
    if (c.made)
        EXPECT_TRUE(fs::is_directory(dir / c.made)) << given;
    else
        EXPECT_TRUE(listNames(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommonUtilityMakeDir,
                         ::testing::Values(MakeDirCase{"One", "~/a", "a"}, MakeDirCase{"Parents", "~/a/b/c", "a/b/c"},
                                           MakeDirCase{"Trimmed", " \t~/a/b\t ", "a/b"},
                                           MakeDirCase{"Backslashes", "~/a\\b\\c", "a/b/c"},
                                           MakeDirCase{"TrailingSlash", "~/a/b/", "a/b"},
                                           MakeDirCase{"Empty", "", nullptr}, MakeDirCase{"Blanks", " \t ", nullptr}));

TEST(CommonUtilityMakeDir, ErrorsAreIgnored)
{
    TempDir dir;
    fs::create_directories(dir / "exists");
    writeFile(dir / "file", "x");
    CU::checkAndMakeDir(dir / "exists");     // already there
    CU::checkAndMakeDir(dir / "file");       // a file is in the way
    CU::checkAndMakeDir(dir / "file/below"); // a file is a parent
    EXPECT_TRUE(fs::is_directory(dir / "exists"));
    EXPECT_EQ(readFile(dir / "file"), std::optional<std::string>("x"));
}

TEST(CommonUtilityNormalise, Rule)
{
    // Blanks go only at the two ends; the one inside stays, while each backslash becomes a slash.
    EXPECT_EQ(CU::normalisePath(" \ta\\b c\\d\t "), "a/b c/d");
    EXPECT_EQ(CU::normalisePath("\xE3\x80\x80/x\xC2\xA0"), "/x");
    EXPECT_EQ(CU::normalisePath("\n/x\n"), "\n/x\n"); // line ends are not blanks
    // The byte FF is not valid UTF-8 and not a blank, so trimming stops at it on both sides and
    // the spaces behind it survive.
    EXPECT_EQ(CU::normalisePath("\xFF /x \xFF"), "\xFF /x \xFF");
    EXPECT_EQ(CU::normalisePath(""), "");
}

} // namespace
