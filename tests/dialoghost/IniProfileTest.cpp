/*
 * Drives the ini readers and writers against real files in a temporary folder and compares both
 * the returned code and the bytes left on disk. The tables put a text on disk, make one call and
 * check the outcome, so a new case is mostly one more row. Across them 0 means done, 101 a file
 * that cannot be opened or replaced, 102 a section not found by a read, 103 a key not found and
 * 104 a value cut to the buffer. Further tests cover lines longer than 255 bytes, reads racing
 * with writes, and replacements that fail.
 */
#include "ini/IniProfile.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include "support/files.h"

namespace {

using orvane::test::TempDir;

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// code under test opens the file. Binary mode keeps the bytes as given, CR LF included, and
// opening it truncates whatever an earlier case left.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}


// size is the whole buffer, terminator included: a size of 16 holds at most 15 characters.
struct ReadCase {
    const char* what;
    const char* file;
    const char* section;
    const char* key;
    int size;
    int result;
    const char* value; // out afterwards; "~" when it must be untouched
};

// Longer than one 255-byte piece, so a reader that took pieces for lines would split it.
const std::string kLong(300, 'x');

TEST(IniRead, SectionsKeysAndValues)
{
    // The table stores bare pointers into this string and the next one, so both must stay alive
    // and unchanged until the loop ends.
    const std::string longLine = "[s]\nk=" + kLong + "\n";
    // Read in 255-byte pieces, the second piece of this line is "  [t]".
    const std::string pieceHeader = "[s]\nk=" + std::string(253, 'x') + "  [t]\nj=1\n";
    // The codes decide what happens to the buffer: 102 leaves it untouched, while 103 empties it.
    // The two rows with a size of 16 sit on either side of the limit: 20 characters come back as
    // the first 15 with code 104, and 15 characters fit with code 0. Section and key compare
    // without regard to case, and the first match wins.
    const ReadCase cases[] = {
        {"blanks and case in header", "  [  Log \t]  \nFile=a\n", "log", "FILE", 64, 0, "a"},
        {"empty header matches nothing", "[]\nk=v\n", "", "k", 64, 102, "~"},
        {"empty header ends a section", "[s]\n[ ]\nk=v\n", "s", "k", 64, 103, ""},
        {"missing section", "[t]\nk=v\n", "s", "k", 64, 102, "~"},
        {"missing key", "[s]\nj=v\n", "s", "k", 64, 103, ""},
        {"key only in a later section", "[s]\nj=v\n[t]\nk=v\n", "s", "k", 64, 103, ""},
        {"indented entry", "[s]\n   k=v\n", "s", "k", 64, 0, "v"},
        {"blank before = belongs to the key", "[s]\nk =v\n", "s", "k", 64, 103, ""},
        {"key with its blank", "[s]\nk =v\n", "s", "k ", 64, 0, "v"},
        {"blank after = stays", "[s]\nk= v\n", "s", "k", 64, 0, " v"},
        {"comment", "[s]\n ;k=v\n", "s", "k", 64, 103, ""},
        {"empty value", "[s]\nk=\n", "s", "k", 64, 0, ""},
        {"CR LF", "[s]\r\nk=v\r\n", "s", "k", 64, 0, "v"},
        {"no final line end", "[s]\nk=v", "s", "k", 64, 0, "v"},
        {"single quotes with blank", "[s]\nk='a b'\n", "s", "k", 64, 0, "a b"},
        {"quote never closed", "[s]\nk='abc\n", "s", "k", 64, 0, "'abc"},
        {"inner quotes kept", "[s]\nk='a'b'\n", "s", "k", 64, 0, "a'b"},
        {"double quotes", "[s]\nk= \"x y\" \n", "s", "k", 64, 0, "x y"},
        {"other quote does not close", "[s]\nk='x\"\n", "s", "k", 64, 0, "'x\""},
        {"first of two sections", "[s]\nk=1\n[S]\nk=2\n", "s", "k", 64, 0, "1"},
        {"first entry of a key", "[s]\nk=1\nK=2\n", "s", "k", 64, 0, "1"},
        {"value cut to the buffer", "[s]\nk=0123456789abcdefghij\n", "s", "k", 16, 104, "0123456789abcde"},
        {"value that just fits", "[s]\nk=0123456789abcde\n", "s", "k", 16, 0, "0123456789abcde"},
        {"long line whole", longLine.c_str(), "s", "k", 512, 0, kLong.c_str()},
        {"long line is not a header", pieceHeader.c_str(), "t", "j", 64, 102, "~"},
    };
    TempDir dir;
    const std::string path = dir.file("a.ini");
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(path, c.file);
        // Filled with "~" and ended after one character, the buffer reads as "~" until the call
        // writes to it. That is how a row tells "untouched" from "set to empty". A row's size must
        // be at least 2 for this.
        std::string out(static_cast<std::size_t>(c.size), '~');
        out[1] = '\0';
        EXPECT_EQ(GetIniProfileString(c.section, c.key, out.data(), c.size, path.c_str()), c.result);
        EXPECT_STREQ(out.c_str(), c.value);
    }
}

// The number reader has no error result: a missing file, a missing key and a text without digits
// give 0 alike. Leading blanks are skipped and reading stops at the first other character, so "
// 42x" gives 42.
TEST(IniRead, MissingFileAndNumbers)
{
    TempDir dir;
    const std::string path = dir.file("a.ini");
    char out[8] = "~";
    EXPECT_EQ(GetIniProfileString("s", "k", out, sizeof out, path.c_str()), 101);
    EXPECT_STREQ(out, "~");
    EXPECT_EQ(GetIniProfileInt("s", "k", path.c_str()), 0);

    writeText(path, "[s]\nk= 42x\nm=nine\n");
    EXPECT_EQ(GetIniProfileInt("s", "k", path.c_str()), 42);
    EXPECT_EQ(GetIniProfileInt("s", "m", path.c_str()), 0);
    EXPECT_EQ(GetIniProfileInt("s", "none", path.c_str()), 0);
}

enum class Op { Write, DeleteSection, DeleteEntry, Update, Rename };

// key and value stay nullptr where the operation takes none, as for DeleteSection.
struct WriteCase {
    const char* what;
    const char* before; // nullptr: no file
    Op op;
    const char* section;
    const char* key;
    const char* value; // new key for Rename
    int result;
    const char* after; // nullptr: no file
};

// Maps a row to its call. Rename passes value as the new key, since the entry's own value is kept.
int apply(const WriteCase& c, const char* path)
{
    switch (c.op) {
    case Op::Write: return WriteIniProfileString(c.section, c.key, c.value, path);
    case Op::DeleteSection: return DeleteIniProfileSection(c.section, path);
    case Op::DeleteEntry: return DeleteIniProfileEntry(c.section, c.key, path);
    case Op::Update: return UpdateIniProfileEntry(c.section, c.key, c.value, path);
    case Op::Rename: return RenameIniProfileEntry(c.section, c.key, c.value, path);
    }
    // Reached only for an Op outside the enumerators; -1 matches no expected result in the table,
    // so such a row fails.
    return -1;
}

TEST(IniWrite, WritersProduceExactFiles)
{
    // Write creates what is missing, the other operations do not: on a missing file they answer
    // 101 and create nothing. A new section gets an empty line before and after it, even in a new
    // file. Replacing a key through Write drops the empty lines ahead of it, while Update keeps
    // them. Both write the key as the caller spells it, so "K=old" becomes "k=v". Deleting a
    // missing section counts as done with 0, but deleting an entry from one gives 103.
    const WriteCase cases[] = {
        {"new file", nullptr, Op::Write, "S", "k", "v", 0, "\n[S]\nk=v\n\n"},
        {"new section at the end", "[A]\nx=1\n", Op::Write, "S", "k", "v", 0, "[A]\nx=1\n\n[S]\nk=v\n\n"},
        {"new key before the next section", "[S]\na=1\n\n[T]\nb=2\n", Op::Write, "s", "k", "v", 0,
         "[S]\na=1\nk=v\n\n[T]\nb=2\n"},
        {"existing key replaced, earlier empty lines dropped", "[S]\n\nK=old\n\nz=1\n", Op::Write, "S", "k", "v", 0,
         "[S]\nk=v\n\nz=1\n"},
        {"new key in the last section", "[S]\na=1\n", Op::Write, "S", "k", "v", 0, "[S]\na=1\nk=v\n"},
        {"last line without line end", "[S]\na=1", Op::Write, "S", "k", "v", 0, "[S]\na=1\nk=v\n"},
        {"int", "[S]\nk=1\n", Op::Write, "S", "k", "-17", 0, "[S]\nk=-17\n"},
        {"delete section", "[A]\nx=1\n[S]\nk=v\n\n[B]\ny=2\n", Op::DeleteSection, "s", nullptr, nullptr, 0,
         "[A]\nx=1\n[B]\ny=2\n"},
        {"delete missing section", "[A]\nx=1\n", Op::DeleteSection, "S", nullptr, nullptr, 0, "[A]\nx=1\n"},
        {"delete section of missing file", nullptr, Op::DeleteSection, "S", nullptr, nullptr, 101, nullptr},
        {"delete entry keeps empty lines", "[S]\n\nk=v\nz=1\n[T]\nk=w\n", Op::DeleteEntry, "S", "K", nullptr, 0,
         "[S]\n\nz=1\n[T]\nk=w\n"},
        {"delete entry of another section", "[S]\nz=1\n[T]\nk=w\n", Op::DeleteEntry, "S", "k", nullptr, 103,
         "[S]\nz=1\n[T]\nk=w\n"},
        {"delete entry of missing section", "[T]\nk=w\n", Op::DeleteEntry, "S", "k", nullptr, 103, "[T]\nk=w\n"},
        {"delete entry of missing file", nullptr, Op::DeleteEntry, "S", "k", nullptr, 101, nullptr},
        {"update", "[S]\n\nK = 'x'\nK=old\n", Op::Update, "S", "k", "new", 0, "[S]\n\nK = 'x'\nk=new\n"},
        {"update adds nothing", "[S]\na=1\n", Op::Update, "S", "k", "v", 103, "[S]\na=1\n"},
        {"update of missing file", nullptr, Op::Update, "S", "k", "v", 101, nullptr},
        {"rename keeps the value", "[S]\nk= 'a b\"' \r\n[T]\n", Op::Rename, "S", "k", "n", 0,
         "[S]\nn= 'a b\"' \r\n[T]\n"},
        {"rename of missing key", "[S]\na=1\n", Op::Rename, "S", "k", "n", 103, "[S]\na=1\n"},
    };
    TempDir dir;
    const std::string path = dir.file("a.ini");
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's file, so rows with no before text really start without one;
        // removing a missing file is no error. The last row must leave a file, because the count
        // after the loop expects exactly one entry.
        std::filesystem::remove(path);
        if (c.before)
            writeText(path, c.before);
        EXPECT_EQ(apply(c, path.c_str()), c.result);
        if (c.after)
            EXPECT_EQ(orvane::test::readFile(path), c.after);
        else
            EXPECT_FALSE(std::filesystem::exists(path));
    }
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(IniWrite, LongLinesSurviveEveryWriter)
{
    TempDir dir;
    const std::string path = dir.file("a.ini");
    const std::string longEntry = "long=" + kLong + "\n";
    // The long line holds text that a 255-byte piece would take for a
    // header and an entry of k.
    const std::string tricky = "note" + std::string(251, ' ') + "[S]\n";
    // The five calls form a chain: k goes from 1 to 2 to 3, is renamed to j and then deleted by
    // that name, and last the T section goes. A failed step would spoil the later ones, hence
    // ASSERT. What remains must be the untouched long lines of S.
    writeText(path, "[S]\n" + longEntry + tricky + "k=1\n[T]\n" + longEntry);
    ASSERT_EQ(WriteIniProfileString("S", "k", "2", path.c_str()), 0);
    ASSERT_EQ(UpdateIniProfileEntry("S", "k", "3", path.c_str()), 0);
    ASSERT_EQ(RenameIniProfileEntry("S", "k", "j", path.c_str()), 0);
    ASSERT_EQ(DeleteIniProfileEntry("S", "j", path.c_str()), 0);
    ASSERT_EQ(DeleteIniProfileSection("T", path.c_str()), 0);
    EXPECT_EQ(orvane::test::readFile(path), "[S]\n" + longEntry + tricky);
    char out[400];
    EXPECT_EQ(GetIniProfileString("S", "long", out, sizeof out, path.c_str()), 0);
    EXPECT_EQ(out, kLong);
}

TEST(IniWrite, ReplacesTheFileAtomicallyAndKeepsItsMode)
{
    TempDir dir;
    const std::string path = dir.file("a.ini");
    writeText(path, "[S]\nk=0\n[T]\nkeep=yes\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    // Shared between the reader thread and the writing loop, so both are atomic.
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        char out[16];
        while (!done) {
            // keep stands after the entry being rewritten, so a reader that met a half-written
            // file would miss it or get a cut value. out is looked at only when the call gave 0.
            if (GetIniProfileString("T", "keep", out, sizeof out, path.c_str()) != 0 || std::string(out) != "yes")
                ++badReads;
        }
    });
    for (int i = 1; i <= 1000; ++i)
        ASSERT_EQ(WriteIniProfileInt("S", "k", i, path.c_str()), 0);
    // Must come before the join, as the reader loops until it sees the flag.
    done = true;
    reader.join();

    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(orvane::test::readFile(path), "[S]\nk=1000\n[T]\nkeep=yes\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // 07777 drops the file type bits and keeps the permissions, which must still be those set by
    // chmod above.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(IniWrite, FailedReplaceLeavesTheOriginal)
{
    TempDir dir;
    // A folder in the file's place cannot be replaced by the new file.
    const std::string path = dir.file("a.ini");
    // The file inside keeps the folder from being empty, and its unchanged text shows that nothing
    // was removed on the way. The count of 1 further down shows that the failed attempt left no
    // temporary file beside it.
    std::filesystem::create_directory(path);
    writeText(path + "/inside", "data");
    EXPECT_EQ(WriteIniProfileString("S", "k", "v", path.c_str()), 101);
    EXPECT_EQ(orvane::test::readFile(path + "/inside"), "data");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A folder that does not exist has no room for the new file.
    EXPECT_EQ(WriteIniProfileString("S", "k", "v", dir.file("no/a.ini").c_str()), 101);
}

} // namespace
