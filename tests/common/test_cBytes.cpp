// cBytes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "cBytes.h"

namespace {

using Vec = std::vector<unsigned char>;
using orvane::test::TempDir;

// Copies the bytes into a vector, so a result stays valid after the buffer changes. An empty
// buffer has a null address and gives an empty vector.
Vec contents(const cBytes& b)
{
    if (b.bytesAddr() == nullptr)
        return {};
    return Vec(b.bytesAddr(), b.bytesAddr() + b.bytesLength());
}

// The invariants: empty means no allocation and length 0; a held buffer is
// followed by four zero bytes.
void expectInvariants(const cBytes& b)
{
    // An empty buffer returns here, since there is no allocation whose spare bytes could be read.
    if (b.bytesLength() == 0) {
        EXPECT_EQ(b.bytesAddr(), nullptr);
        return;
    }
    ASSERT_NE(b.bytesAddr(), nullptr);
    // The reads go past bytesLength() on purpose: the four spare bytes belong to the allocation
    // but are not counted in the length.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.bytesAddr()[b.bytesLength() + i], 0) << "spare byte " << i;
}

// An empty vector passes a count of 0, which the constructor turns into an empty buffer whatever
// data() returns.
cBytes make(const Vec& v)
{
    return cBytes(v.data(), static_cast<int>(v.size()));
}

TEST(cBytes, DefaultIsEmpty)
{
    cBytes b;
    EXPECT_EQ(b.bytesAddr(), nullptr);
    EXPECT_EQ(b.bytesLength(), 0);
}

// n is the requested count, ok the expected return value and length the expected size afterwards.
// A refused count such as -5 expects length 0, not the size held before.
struct InitCase {
    int n;
    bool ok;
    int length;
};

// GoogleTest finds this overload by argument type and uses it when it prints a parameter. Without
// it the struct would be shown as raw bytes.
void PrintTo(const InitCase& c, std::ostream* os)
{
    *os << orvane::test::testName("n" + std::to_string(c.n));
}

class cBytesInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(cBytesInit, AllocatesZeroedOrEmpties)
{
    const InitCase c = GetParam();
    // The buffer starts with three non-zero bytes, so the checks also show that old content is
    // gone. For n = 1 the result must be {0} and not {1}, and a refused count must empty the
    // buffer.
    cBytes b = make({1, 2, 3});
    EXPECT_EQ(b.bytesInit(c.n), c.ok);
    EXPECT_EQ(b.bytesLength(), c.length);
    expectInvariants(b);
    EXPECT_EQ(contents(b), Vec(static_cast<std::size_t>(c.length), 0));

    // The constructor returns no status, so a refused count shows only as length 0.
    cBytes constructed(c.n);
    EXPECT_EQ(constructed.bytesLength(), c.length);
    expectInvariants(constructed);
}

INSTANTIATE_TEST_SUITE_P(Counts, cBytesInit,
                         ::testing::Values(InitCase{-5, false, 0}, InitCase{0, false, 0}, InitCase{1, true, 1},
                                           InitCase{7, true, 7}, InitCase{4096, true, 4096}));

TEST(cBytes, ConstructFromBytes)
{
    // The zero byte in the middle shows that the count decides the length, not a terminator.
    const Vec src{0xDE, 0xAD, 0x00, 0xEF};
    const cBytes b = make(src);
    EXPECT_EQ(contents(b), src);
    expectInvariants(b);

    const cBytes none(src.data(), 0);
    EXPECT_EQ(none.bytesLength(), 0);
    expectInvariants(none);
    const cBytes negative(src.data(), -1);
    EXPECT_EQ(negative.bytesLength(), 0);
    // A null source with a positive count gives an empty buffer, not four zero bytes; reverseBytes
    // below differs in this.
    const cBytes absent(nullptr, 4);
    EXPECT_EQ(absent.bytesLength(), 0);
    expectInvariants(absent);
}

TEST(cBytes, FreeAndZero)
{
    cBytes b = make({9, 8, 7});
    // bytesZero clears the content but keeps the length of 3, whereas bytesFree also gives up the
    // allocation.
    b.bytesZero();
    EXPECT_EQ(contents(b), Vec(3, 0));
    expectInvariants(b);
    b.bytesFree();
    EXPECT_EQ(b.bytesLength(), 0);
    expectInvariants(b);
    b.bytesZero(); // nothing when empty
    b.bytesFree(); // twice is harmless
    expectInvariants(b);
}

// expected is the whole content after the call. In the failing rows it equals initial, because a
// refused append leaves the buffer as it was.
struct AppendCase {
    const char* name;
    Vec initial;
    Vec appended;
    int n; // count passed; -1 in the table means "appended.size()"
    bool absentSrc;
    bool ok;
    Vec expected;
};

void PrintTo(const AppendCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class cBytesAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(cBytesAppend, Table)
{
    const AppendCase& c = GetParam();
    cBytes b = make(c.initial);
    // -1 is taken as the marker for the full size, so the row that tests a negative count has to
    // use another value, -2.
    const int n = c.n == -1 ? static_cast<int>(c.appended.size()) : c.n;
    EXPECT_EQ(b.bytesAppend(c.absentSrc ? nullptr : c.appended.data(), n), c.ok);
    EXPECT_EQ(contents(b), c.expected);
    expectInvariants(b);
}

INSTANTIATE_TEST_SUITE_P(Cases, cBytesAppend,
                         ::testing::Values(AppendCase{"ToEmpty", {}, {1, 2}, -1, false, true, {1, 2}},
                                           AppendCase{"ToHeld", {1, 2}, {3, 4, 5}, -1, false, true, {1, 2, 3, 4, 5}},
                                           AppendCase{"PartOfSource", {1}, {7, 8, 9}, 2, false, true, {1, 7, 8}},
                                           AppendCase{"ZeroCountKeepsOld", {1, 2}, {3}, 0, false, false, {1, 2}},
                                           AppendCase{"NegativeCountKeepsOld", {1, 2}, {3}, -2, false, false, {1, 2}},
                                           AppendCase{"AbsentSourceKeepsOld", {1, 2}, {3}, 1, true, false, {1, 2}},
                                           AppendCase{"ZeroToEmpty", {}, {3}, 0, false, false, {}}));

TEST(cBytes, AppendAnotherBuffer)
{
    cBytes b = make({1, 2});
    EXPECT_TRUE(b.bytesAppend(make({3})));
    EXPECT_EQ(contents(b), (Vec{1, 2, 3}));
    // Appending an empty buffer counts as a refusal and returns false, in line with a count of 0.
    EXPECT_FALSE(b.bytesAppend(cBytes()));
    EXPECT_EQ(contents(b), (Vec{1, 2, 3}));
}

TEST(cBytes, AppendToItself)
{
    cBytes b = make({1, 2, 3});
    // The source is the buffer that is being grown, so its bytes must still be readable while the
    // longer content is put together.
    EXPECT_TRUE(b.bytesAppend(b));
    EXPECT_EQ(contents(b), (Vec{1, 2, 3, 1, 2, 3}));
    // Here the source points into the middle of the held bytes. Offset 1 with count 2 picks {2, 3}
    // out of {1, 2, 3, 1, 2, 3}, giving eight bytes.
    EXPECT_TRUE(b.bytesAppend(b.bytesAddr() + 1, 2));
    EXPECT_EQ(contents(b), (Vec{1, 2, 3, 1, 2, 3, 2, 3}));
    expectInvariants(b);
}

// n may be smaller than src, and then only the first n bytes are reversed: {1, 2, 3, 4} with n = 2
// gives {2, 1}.
struct ReverseCase {
    const char* name;
    Vec src;
    int n;
    bool absentSrc;
    bool ok;
    Vec expected;
};

void PrintTo(const ReverseCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class cBytesReverse : public ::testing::TestWithParam<ReverseCase> {};

TEST_P(cBytesReverse, Table)
{
    const ReverseCase& c = GetParam();
    // The two starting bytes appear in no expected result, so each row also shows that the old
    // content is dropped, even when the call fails.
    cBytes b = make({0xAA, 0xBB});
    EXPECT_EQ(b.reverseBytes(c.absentSrc ? nullptr : c.src.data(), c.n), c.ok);
    EXPECT_EQ(contents(b), c.expected);
    expectInvariants(b);
}

// The two kinds of failure leave different states. A count of 0 or below empties the buffer, while
// a null source with n = 3 returns false yet leaves three zero bytes.
INSTANTIATE_TEST_SUITE_P(Cases, cBytesReverse,
                         ::testing::Values(ReverseCase{"One", {5}, 1, false, true, {5}},
                                           ReverseCase{"Three", {1, 2, 3}, 3, false, true, {3, 2, 1}},
                                           ReverseCase{"Prefix", {1, 2, 3, 4}, 2, false, true, {2, 1}},
                                           ReverseCase{"ZeroCount", {1}, 0, false, false, {}},
                                           ReverseCase{"NegativeCount", {1}, -1, false, false, {}},
                                           ReverseCase{"AbsentSourceLeavesZeros", {}, 3, true, false, {0, 0, 0}}));

TEST(cBytes, ReverseItsOwnBytes)
{
    cBytes b = make({1, 2, 3, 4});
    // Source and destination are the same bytes. Writing the result straight over them from the
    // front would lose 1 and 2 before they were read.
    EXPECT_TRUE(b.reverseBytes(b.bytesAddr(), b.bytesLength()));
    EXPECT_EQ(contents(b), (Vec{4, 3, 2, 1}));
}

struct EqualCase {
    const char* name;
    Vec left;
    Vec right;
    bool equal;
};

void PrintTo(const EqualCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class cBytesEqual : public ::testing::TestWithParam<EqualCase> {};

TEST_P(cBytesEqual, Table)
{
    const EqualCase& c = GetParam();
    // The operands are two separate objects, so a true result comes from equal content and not
    // from a shared address.
    EXPECT_EQ(make(c.left) == make(c.right), c.equal);
}

// Two empty buffers compare as unequal, so == cannot be used to ask whether a buffer is empty.
// Zero bytes are ordinary content: {0, 0} equals {0, 0}.
INSTANTIATE_TEST_SUITE_P(Cases, cBytesEqual,
                         ::testing::Values(EqualCase{"BothEmpty", {}, {}, false},
                                           EqualCase{"RightEmpty", {1}, {}, false},
                                           EqualCase{"LeftEmpty", {}, {1}, false},
                                           EqualCase{"Same", {1, 2, 3}, {1, 2, 3}, true},
                                           EqualCase{"SameLengthDiffer", {1, 2, 3}, {1, 2, 4}, false},
                                           EqualCase{"Prefix", {1, 2}, {1, 2, 3}, false},
                                           EqualCase{"ZerosOfOneLength", {0, 0}, {0, 0}, true}));

// This operator is not reflexive for empty buffers. Code that compares an object with itself, or
// searches a container for an empty one, has to allow for that.
TEST(cBytes, EmptyBufferNeverEqualsItself)
{
    cBytes b;
    EXPECT_FALSE(b == b);
    cBytes held = make({1});
    EXPECT_TRUE(held == held);
}

TEST(cBytes, CopyAssignAndMove)
{
    const cBytes original = make({1, 2, 3});
    cBytes copy(original);
    EXPECT_EQ(contents(copy), contents(original));
    // Different addresses show that the copy has its own allocation, so changing or freeing one
    // does not touch the other.
    EXPECT_NE(copy.bytesAddr(), original.bytesAddr());
    expectInvariants(copy);

    cBytes assigned = make({9});
    assigned = original;
    EXPECT_EQ(contents(assigned), (Vec{1, 2, 3}));
    expectInvariants(assigned);

    cBytes& alias = assigned;
    assigned = alias; // self-assignment leaves it unchanged
    EXPECT_EQ(contents(assigned), (Vec{1, 2, 3}));

    assigned = cBytes(); // an empty buffer empties it
    EXPECT_EQ(assigned.bytesLength(), 0);
    expectInvariants(assigned);

    // copy is a buffer of its own, so moving out of it leaves original alone. The source must end
    // up empty with a null address, which keeps two objects from holding one allocation.
    cBytes moved(std::move(copy));
    EXPECT_EQ(contents(moved), (Vec{1, 2, 3}));
    EXPECT_EQ(copy.bytesLength(), 0); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(copy.bytesAddr(), nullptr);
}

// text is compared only in rows where ok is true; the failing rows just expect an empty buffer.
struct HexCase {
    const char* name;
    Vec src;
    int n;
    bool absentSrc;
    bool ok;
    const char* text;
};

void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << orvane::test::testName(c.name);
}

class cBytesConvertToHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(cBytesConvertToHex, Table)
{
    const HexCase& c = GetParam();
    // Starting from a held byte shows that a failed conversion discards the old content instead of
    // keeping it.
    cBytes b = make({0x55});
    EXPECT_EQ(b.convertToHex(c.absentSrc ? nullptr : c.src.data(), c.n), c.ok);
    expectInvariants(b);
    if (c.ok) {
        // Usable directly as a NUL-terminated string.
        EXPECT_STREQ(reinterpret_cast<const char*>(b.bytesAddr()), c.text);
        // The length counts the digits and not the terminator: {0x0A, 0xFF} gives "0AFF" and
        // length 4. The spare zero bytes after the content end the string.
        EXPECT_EQ(b.bytesLength(), static_cast<int>(std::strlen(c.text)));
    } else {
        EXPECT_EQ(b.bytesLength(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, cBytesConvertToHex,
                         ::testing::Values(HexCase{"Two", {0x0A, 0xFF}, 2, false, true, "0AFF"},
                                           HexCase{"UpperCase", {0xab, 0xcd, 0xef}, 3, false, true, "ABCDEF"},
                                           HexCase{"Zeros", {0, 0}, 2, false, true, "0000"},
                                           HexCase{"Prefix", {1, 2, 3}, 1, false, true, "01"},
                                           HexCase{"ZeroCount", {1}, 0, false, false, ""},
                                           HexCase{"AbsentSource", {}, 2, true, false, ""}));

TEST(cBytes, ConvertItsOwnBytesToHex)
{
    cBytes b = make({0x12, 0x34});
    // The result is twice as long as its source, 2 bytes becoming 4 characters, so the old bytes
    // must be read before they are replaced or released.
    EXPECT_TRUE(b.convertToHex(b.bytesAddr(), b.bytesLength()));
    EXPECT_STREQ(reinterpret_cast<const char*>(b.bytesAddr()), "1234");
}

TEST(cBytes, LoadFromFile)
{
    TempDir dir;
    // The explicit length is needed because the first byte is zero; building the string from the
    // pointer alone would stop there and give an empty one.
    const std::string content("\x00\x01binary\xff", 9);
    orvane::test::writeFile(dir / "data", content);
    orvane::test::writeFile(dir / "empty", "");

    cBytes b;
    EXPECT_TRUE(b.loadFromFile(dir / "data"));
    EXPECT_EQ(contents(b), orvane::test::bytesOf(content));
    expectInvariants(b);

    // An empty file: an empty buffer and true.
    EXPECT_TRUE(b.loadFromFile(dir / "empty"));
    EXPECT_EQ(b.bytesLength(), 0);
    expectInvariants(b);

    // A named pipe (which would block a plain open) and a file over 1 GiB
    // (sparse here) fail at once. Failures leave the buffer empty.
    const std::string fifo = dir / "fifo";
    // These set-up calls are fatal on failure, since without the pipe or the large file the loop
    // below would only test a missing or small file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir / "huge";
    orvane::test::writeFile(huge, "");
    // The size is 1073741825 bytes, one more than 1 GiB, so it lies just past the limit.
    ASSERT_EQ(::truncate(huge.c_str(), (off_t{1} << 30) + 1), 0);
    for (const std::string& bad : {dir / "missing", dir.path(), std::string(), fifo, huge}) {
        // Each path gets a fresh buffer that holds bytes, so length 0 afterwards shows that the
        // failed load emptied it.
        cBytes held = make({1, 2});
        EXPECT_FALSE(held.loadFromFile(bad)) << bad;
        EXPECT_EQ(held.bytesLength(), 0) << bad;
        expectInvariants(held);
    }
}

TEST(cBytes, SaveToFile)
{
    TempDir dir;
    const cBytes b = make({'a', 0, 'b'});
    EXPECT_TRUE(b.saveToFile(dir / "out"));
    // The length of 3 is given because the content has a zero byte in the middle, and a plain
    // literal would be compared as "a" alone.
    EXPECT_EQ(orvane::test::readFile(dir / "out"), std::string("a\0b", 3));

    // Truncates an existing longer file.
    orvane::test::writeFile(dir / "long", "0123456789");
    EXPECT_TRUE(b.saveToFile(dir / "long"));
    EXPECT_EQ(orvane::test::readFile(dir / "long"), std::string("a\0b", 3));

    // An empty buffer writes no file; an empty path or a missing folder fails.
    EXPECT_FALSE(cBytes().saveToFile(dir / "none"));
    // The refusal must come before the file is opened for writing, or an empty file would be left
    // behind.
    EXPECT_FALSE(orvane::test::exists(dir / "none"));
    EXPECT_FALSE(b.saveToFile(""));
    EXPECT_FALSE(b.saveToFile(dir / "no/such/folder/file"));
    // The path of an existing folder cannot be opened as a file to write, so this fails as well.
    EXPECT_FALSE(b.saveToFile(dir.path()));
}

TEST(cBytes, RoundTripThroughFile)
{
    TempDir dir;
    Vec all(256);
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    const cBytes b = make(all);
    ASSERT_TRUE(b.saveToFile(dir / "all"));
    cBytes back;
    ASSERT_TRUE(back.loadFromFile(dir / "all"));
    // Since empty buffers never compare equal, a true result also proves that something was
    // loaded.
    EXPECT_TRUE(back == b);
}

} // namespace
