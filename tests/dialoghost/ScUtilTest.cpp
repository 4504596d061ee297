// The smart-card utilities that need no PC/SC service: hex text, the reader
// walk of the card check, and the token table scan over fake device trees.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QZSCUtil.h"
#include "QZSCUtilInternal.h"
#include "support/temp_dir.h"

namespace {

// A capacity of 5 is refused even without a separator, although "01AB" and its terminator take
// exactly 5 characters; 6 is enough. With no bytes at all, room for the terminator alone will do.
TEST(BinToHex, WritesUpperCaseDigitsWithTheSeparatorWhileTheyFit)
{
    const unsigned char bytes[] = {0x01, 0xAB};
    struct Case {
        unsigned count;
        int capacity;
        char separator;
        unsigned code;
        std::string text; // checked on 0
    };
    const Case cases[] = {
        {2, 16, ':', 0, "01:AB"}, {2, 16, 0, 0, "01AB"}, {2, 16, -1, 0, "01AB"}, // a negative separator means none
        {2, 5, ':', 5003, ""},                                                   // no room for the second byte
        {2, 5, 0, 5003, ""},      {2, 6, 0, 0, "01AB"},  {0, 1, ':', 0, ""},
    };
    for (const Case& c : cases) {
        char out[16];
        // The fill makes a missing terminator show up: the text read back at the end would then
        // carry trailing x characters and differ from the expected one.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(bin_to_hex(bytes, c.count, out, c.capacity, c.separator), c.code) << c.capacity;
        if (c.code == 0) {
            EXPECT_EQ(std::string(out), c.text);
        }
    }
}

// The length goes in as the capacity and comes back as the number of bytes written, which is why
// one field sets it and the bytes are compared through it. With "3F:00" and room for 1, the answer
// is 5003 and the length 1.
TEST(HexToBin, ReadsTokensOfUpToTwoDigits)
{
    struct Case {
        const char* text;
        unsigned long capacity;
        unsigned code;
        std::string bytes; // the bytes written, also on failure
    };
    // Values holding a 00 byte are built with an explicit length, because a plain literal would
    // end at that byte and 3F 00 would compare as 3F alone.
    const Case cases[] = {
        {"3F00", 8, 0, std::string("\x3F\x00", 2)},
        {"3F:00", 8, 0, std::string("\x3F\x00", 2)},
        {"3F 00", 8, 0, std::string("\x3F\x00", 2)},
        {"A", 8, 0, "\x0A"},
        {"3F::00", 8, 0, std::string("\x3F\x00\x00", 3)}, // two ":" give a 00 between
        {".5", 8, 0, "\xF0"},
        {"3G", 8, 5005, ""},
        {"3F:00", 1, 5003, "\x3F"},
        {"3F.", 8, 5005, "\x3F"}, // a final "." skips nothing past the end
        {"", 8, 0, ""},
    };
    for (const Case& c : cases) {
        char out[8] = {};
        unsigned long length = c.capacity;
        EXPECT_EQ(hex_to_bin(c.text, out, &length), c.code) << c.text;
        EXPECT_EQ(std::string(out, length), c.bytes) << c.text;
    }
}

// A reader list as PC/SC gives it.
std::string readerList(const std::vector<std::string>& names)
{
    // Each name ends in a null character and one more closes the list: "A" and "B" become A, 0, B,
    // 0, 0. No names give a single null.
    std::string list;
    for (const std::string& name : names)
        list += name + '\0';
    return list + '\0';
}

// Runs the reader walk with a callback in place of the card service. The callback notes each
// reader it is asked about, reports a card if the name is in withCard, and returns the same status
// for each one. The notes add up over runs, so a check of them wants a new Walk.
struct Walk {
    std::vector<std::string> asked;
    int run(const std::vector<std::string>& names, const char* prefix, const std::vector<std::string>& withCard,
            LONG failure = SCARD_S_SUCCESS)
    {
        const std::string list = readerList(names);
        return qzsc::WalkReaders(list.data(), list.size(), prefix, [&](const char* reader, bool& present) {
            asked.emplace_back(reader);
            present = std::find(withCard.begin(), withCard.end(), reader) != withCard.end();
            return failure;
        });
    }
};

TEST(CardCheckWalk, SkipsTokenDriverReadersAndFiltersByPrefix)
{
    // Both skipped readers hold a card, so the answer 14 shows that they were never asked, not
    // that they were empty.
    Walk walk;
    EXPECT_EQ(walk.run({"AKS VR 00 00", "Rainbow Technologies iKeyVirtualReader 0", "AKS ifdh 1", "Empty 00 00"},
                       nullptr, {"AKS VR 00 00", "AKS ifdh 1"}),
              14);
    EXPECT_EQ(walk.asked, std::vector<std::string>{"Empty 00 00"});

    Walk prefixed;
    EXPECT_EQ(prefixed.run({"Empty 00 00", "Full 00 00"}, "Emp", {"Full 00 00"}), 14);
    EXPECT_EQ(prefixed.asked, std::vector<std::string>{"Empty 00 00"});

    // The walk ends at the first card, so C is never asked. An empty prefix lets all names
    // through, as a null one does.
    Walk found;
    EXPECT_EQ(found.run({"A", "B", "C"}, "", {"B"}), 0);
    EXPECT_EQ(found.asked, (std::vector<std::string>{"A", "B"}));

    // A status other than success gives 12, while a list without readers gives the same 14 as
    // readers without cards.
    EXPECT_EQ(Walk().run({"A"}, nullptr, {}, SCARD_E_READER_UNAVAILABLE), 12);
    EXPECT_EQ(Walk().run({}, nullptr, {}), 14);
}

TEST(CardCheckWalk, StopsAfterTwentyEmptyReaders)
{
    std::vector<std::string> names;
    for (int i = 0; i < 21; ++i)
        names.push_back("Reader " + std::to_string(i));
    Walk twenty;
    // Exactly twenty empty readers already give 5003 rather than 14, even though the list ends
    // there.
    EXPECT_EQ(twenty.run({names.begin(), names.begin() + 20}, nullptr, {}), 5003);
    Walk more;
    // The only card sits in the twenty-first reader, which the walk does not reach.
    EXPECT_EQ(more.run(names, nullptr, {"Reader 20"}), 5003);
    EXPECT_EQ(more.asked.size(), 20u);
    // Skipped readers do not count.
    std::vector<std::string> nineteen(names.begin(), names.begin() + 19);
    // The list again has twenty names, but only nineteen are asked, so the answer is 14.
    nineteen.insert(nineteen.begin(), "AKS VR 00 00");
    EXPECT_EQ(Walk().run(nineteen, nullptr, {}), 14);
}

// A fake /sys/bus/usb/devices: device entries with identifiers, and an
// interface entry without.
class UsbTree : public ::testing::Test {
protected:
    // A null identifier writes no file, which is how an interface entry is made. The streams are
    // temporaries, so each file is closed and complete before a scan reads it.
    void add(const std::string& entry, const char* vendor, const char* product)
    {
        const std::string folder = root.path() + "/" + entry;
        mkdir(folder.c_str(), 0755);
        if (vendor)
            std::ofstream(folder + "/idVendor") << vendor << "\n";
        if (product)
            std::ofstream(folder + "/idProduct") << product << "\n";
    }
    unsigned scanBuiltIn(const char* name)
    {
        int rows = 0;
        const tagUSBInfo* table = qzsc::BuiltInTokens(rows);
        return qzsc::ScanUsbTable(root.path(), table, rows, name);
    }

    // GoogleTest builds a new fixture for each test, so entries never carry over from one tree to
    // the next.
    orvane::test::TempDir root{"usb"};
};

TEST_F(UsbTree, FindsABuiltInTokenAndFramesTheNotice)
{
    add("1-0:1.0", nullptr, nullptr);
    add("usb1", "1d6b", "0002");
    add("1-1", "0529", "0600");
    ::testing::internal::CaptureStdout();
    // A null name examines the whole table. The entry without identifiers and the hub must not
    // stop the scan before it reaches the matching device.
    EXPECT_EQ(scanBuiltIn(nullptr), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\033[1;33;32mAlready-present!!\033[0m\nHandled!!\n");

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(scanBuiltIn("K50"), 5001u); // row 33 is not among K50's rows
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\033[1;33;32mNot-Yet-present!!\033[0m\n");
}

TEST_F(UsbTree, ANameExaminesItsRowsOnly)
{
    add("1-1", "08e6", "3437"); // K50's third row
    testing::internal::CaptureStdout();
    EXPECT_EQ(scanBuiltIn("K50"), 0u);
    EXPECT_EQ(scanBuiltIn("e-gate"), 5001u);
    EXPECT_EQ(scanBuiltIn("no such token"), 5902u);
    testing::internal::GetCapturedStdout();
}

TEST_F(UsbTree, EmptyTablesAndUnreadableTreesAnswerTheirCodes)
{
    add("1-1", "0529", "0600");
    // A count of 0 and a row whose identifiers are both zero give the same 5902, although the tree
    // holds a device.
    const tagUSBInfo zeroIds[] = {{"blank", 0, 0}};
    EXPECT_EQ(qzsc::ScanUsbTable(root.path(), zeroIds, 0, nullptr), 5902u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qzsc::ScanUsbTable(root.path(), zeroIds, 1, nullptr), 5902u);
    testing::internal::GetCapturedStdout();
    // The same row gave 5902 on a readable tree, so the unreadable folder decides the answer here.
    EXPECT_EQ(qzsc::ScanUsbTable(root.path() + "/missing", zeroIds, 1, nullptr), 5001u);
}

TEST(UsbTable, ACallersTableReplacesTheBuiltInOneAndANullListKeepsIt)
{
    int rows = 0;
    EXPECT_EQ(qzsc::TokensInUse(rows), qzsc::BuiltInTokens(rows));
    EXPECT_EQ(rows, 38);
    // The table is static because its address stays in use after this test returns. The scans
    // above pass the built-in table themselves and do not depend on this setting.
    static tagUSBInfo mine[] = {{"mine", 1, 2}};
    DetectSetUSBList(mine, 0);
    // A null list leaves the count alone as well as the table: rows comes back as 0, not 5.
    DetectSetUSBList(nullptr, 5);
    EXPECT_EQ(qzsc::TokensInUse(rows), mine);
    EXPECT_EQ(rows, 0);
}

} // namespace
