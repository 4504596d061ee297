// The certificate records, their sort order, and how the verbs read their
// hex lists.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "dialogs/CertInfo.h"
#include "dialogs/wxSelSlotDialog.h"
#include "dialogs/wxSelectCertDialog.h"

namespace {

// Calls the record types and list parsers directly, with no window or process. CellInfo and
// MessageInfo are checked for their defaults, CertInfo_Compare for a strict order that std::sort
// can use, and the parsers for how they treat empty parts, wrong counts and null. withSerial
// builds the certificates for the order tests.
TEST(CellInfo, TakesTheItemsDefaultWidthUnlessGiven)
{
    EXPECT_EQ(CellInfo(CertInfo::ITEM_OWNER).width, 160);
    EXPECT_EQ(CellInfo(CertInfo::ITEM_NOTAFTER).width, 60);
    EXPECT_EQ(CellInfo(CertInfo::ITEM_ISSUER).width, 120);
    EXPECT_EQ(CellInfo(CertInfo::ITEM_SN).width, 80);
    EXPECT_EQ(CellInfo(CertInfo::ITEM_SN, 75).width, 75);
}

// Both a pointer and a length above zero are needed. The copy shares the caller's buffer, so that
// buffer must outlive it.
TEST(MessageInfo, HasAMessageOnlyWithBytes)
{
    char text[] = "x";
    EXPECT_FALSE(MessageInfo().HasMessage());
    EXPECT_FALSE(MessageInfo(nullptr, 4, wxFONTFAMILY_MODERN, 7).HasMessage());
    EXPECT_FALSE(MessageInfo(text, 0, wxFONTFAMILY_MODERN, 7).HasMessage());
    const MessageInfo message(text, 1, wxFONTFAMILY_MODERN, 7);
    const MessageInfo copy = message;
    EXPECT_TRUE(copy.HasMessage());
    EXPECT_EQ(copy.Data(), text); // a view, not a copy
}

// One text fills both fields, so the same pair can be compared by serial number and by owner.
CertInfo withSerial(const char* serial)
{
    CertInfo cert;
    cert.serialNumber = wxString::FromUTF8(serial);
    cert.listOwner = wxString::FromUTF8(serial);
    return cert;
}

// Codes decide, not numeric value or alphabet: "10" precedes "9" because '1' is below '9', "Zeta"
// precedes "alpha" because capitals have lower codes, and '/' sorts just before '0'. A prefix
// comes before the longer text.
TEST(CertInfoCompare, OrdersByCharacterCodesInBothDirections)
{
    struct Case {
        const char* x;
        const char* y;
    };
    // x sorts strictly before y in ascending order.
    const Case ordered[] = {{"10", "9"},   {"20150101", "20151231"}, {"Zeta", "alpha"},
                            {"ab", "abc"}, {"2015/1/2", "20150101"}, {"王", "王小明"}};
    for (const Case& c : ordered) {
        const CertInfo x = withSerial(c.x);
        const CertInfo y = withSerial(c.y);
        CertInfo_Compare compare(CertInfo::ITEM_SN, true);
        EXPECT_TRUE(compare(x, y)) << c.x << " " << c.y;
        EXPECT_FALSE(compare(y, x)) << c.x << " " << c.y;
        compare.SetAscending(false).SetComparison(CertInfo::ITEM_OWNER);
        EXPECT_TRUE(compare(y, x)) << c.x << " " << c.y;
        EXPECT_FALSE(compare(x, y)) << c.x << " " << c.y;
    }
    // Equal items must compare false in descending order too. Merely negating the ascending result
    // would give true and break the strict ordering std::sort requires.
    const CertInfo same = withSerial("7");
    for (bool ascending : {true, false}) {
        EXPECT_FALSE(CertInfo_Compare(CertInfo::ITEM_SN, ascending)(same, same));
        // An item outside the six makes all certificates equivalent.
        EXPECT_FALSE(CertInfo_Compare(static_cast<CertInfo::CertInfoItem>(7), ascending)(withSerial("1"), same));
    }
    // Sorted as text this becomes 1, 10, 9, 9.
    std::vector<CertInfo> certs = {withSerial("9"), withSerial("10"), withSerial("9"), withSerial("1")};
    std::sort(certs.begin(), certs.end(), CertInfo_Compare(CertInfo::ITEM_SN, true));
    EXPECT_EQ(certs.front().serialNumber, "1");
    EXPECT_EQ(certs.back().serialNumber, "9");
}

TEST(ReaderNames, SplitAtSemicolonsWithoutEmptyNames)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(SplitReaderNames("A;;B;"), (Names{"A", "B"}));
    EXPECT_EQ(SplitReaderNames(";;A B;C"), (Names{"A B", "C"}));
    EXPECT_EQ(SplitReaderNames(""), Names{});
    EXPECT_EQ(SplitReaderNames(nullptr), Names{});
}

TEST(CertList, SplitsEntriesAndFields)
{
    std::vector<CertListEntry> entries;
    // The doubled "[" and "]" add no empty entry or field, and "extra" is ignored because the
    // count of 2 is already met.
    ASSERT_TRUE(ParseCertList("[[Alice]0012]20240101]20251231[Bob]]7]a]b[extra", 2, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "Alice]0012]20240101]20251231");
    EXPECT_EQ(entries[0].holder, "Alice");
    EXPECT_EQ(entries[0].number, 12);
    EXPECT_EQ(entries[0].notAfter, "20251231");
    EXPECT_EQ(entries[1].number, 7);
    EXPECT_EQ(entries[1].notBefore, "a");

    struct Bad {
        const char* list;
        int count;
    };
    // In turn: too few entries, three fields instead of four, a count below 1, a count above 200,
    // and an empty list.
    const Bad bad[] = {{"[A]1]2]3", 2}, {"[A]1]2", 1}, {"[A]1]2]3", 0}, {"[A]1]2]3", 201}, {"", 1}};
    for (const Bad& b : bad)
        EXPECT_FALSE(ParseCertList(b.list, b.count, entries)) << b.list << " " << b.count;
    EXPECT_FALSE(ParseCertList(nullptr, 1, entries));
}

// A byte such as 0xA4 cannot start a UTF-8 sequence, so the text falls back to one character per
// byte with the same value.
TEST(CertList, HolderIsUtf8WhenValidElseWidenedByteByByte)
{
    EXPECT_EQ(HolderText("王小明"), wxString::FromUTF8("王小明"));
    EXPECT_EQ(HolderText("Alice"), "Alice");
    const wxString widened = HolderText("\xA4\xFD");
    ASSERT_EQ(widened.length(), 2u);
    EXPECT_EQ(static_cast<unsigned>(widened[0].GetValue()), 0xA4u);
    EXPECT_EQ(static_cast<unsigned>(widened[1].GetValue()), 0xFDu);
}

} // namespace
