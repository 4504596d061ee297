// The DER writer's element encodings, the name and validity texts, the
// byte, hex and base64 helpers and the debug printers.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "der_test_util.h"
#include "der_writer.h"

namespace orvane::test {
namespace {

using zela::der::ScopedNode;

Bytes hex(const std::string &text)
{
    Bytes out;
    // Comparing i + 1 with the size avoids subtracting from zero for an empty text; an odd last
    // digit would be dropped.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(DerWriterTest, IntegersTakeTheFewestTwosComplementBytes)
{
    // The top bit of the first byte is the sign. So 128 needs a leading 00 while -128 fits in the
    // single byte 80, and -129 needs two bytes, ff 7f.
    const struct {
        std::int32_t value;
        std::string der;
    } cases[] = {
        {0, "020100"},
        {127, "02017f"},
        {128, "02020080"},
        {200, "020200c8"},
        {255, "020200ff"},
        {-128, "020180"},
        {-129, "0202ff7f"},
        {-200, "0202ff38"},
        {INT_MAX, "02047fffffff"},
        {INT_MIN, "020480000000"},
        {65536, "0203010000"},
    };
    for (const auto &c : cases) {
        ScopedNode node;
        ASSERT_EQ(0, asn1_add_int(c.value, node.get()));
        EXPECT_EQ(hex(c.der), nodeBytes(*node)) << c.value;
    }
    // This count is for unsigned values and has no room for a sign: 255 takes one byte here but
    // two as an INTEGER, and 0 takes none.
    EXPECT_EQ(0, asn1_eval_octet(0));
    EXPECT_EQ(1, asn1_eval_octet(255));
    EXPECT_EQ(3, asn1_eval_octet(65536));
    EXPECT_EQ(4, asn1_eval_octet(0x80000000u));
}

TEST(DerWriterTest, LengthsTakeTheFewestBytes)
{
    // Up to 127 the length is its own single byte. Above that, the first byte is 0x80 plus the
    // number of length bytes, so 256 becomes 82 01 00.
    const struct {
        std::size_t length;
        std::string der;
    } cases[] = {
        {0, "00"},       {127, "7f"},       {128, "8180"},       {255, "81ff"},
        {256, "820100"}, {65535, "82ffff"}, {65536, "83010000"}, {1u << 24, "8401000000"},
    };
    for (const auto &c : cases) {
        ScopedNode node;
        ASSERT_EQ(0, asn1_add_len(c.length, node.get()));
        EXPECT_EQ(hex(c.der), nodeBytes(*node)) << c.length;
    }
}

TEST(DerWriterTest, BigNumbersGetALeadingZeroOnlyWhenTheTopBitIsSet)
{
    // A 2048-bit number fills 256 bytes with the top bit set and so gets a 257th. At 2047 bits the
    // first byte is 0x40 and nothing is added. Zero still takes one byte.
    const struct {
        std::size_t bits; // the number is 2^(bits - 1), 0 for none
        std::size_t size;
        unsigned char first;
    } cases[] = {{2048, 257, 0x00}, {2047, 256, 0x40}, {0, 1, 0x00}};
    for (const auto &c : cases) {
        mbedtls_mpi number;
        mbedtls_mpi_init(&number);
        if (c.bits != 0) {
            // Bits are counted from 0, so the highest bit of a 2048-bit number is bit 2047.
            ASSERT_EQ(0, mbedtls_mpi_set_bit(&number, c.bits - 1, 1));
        }
        ScopedNode node;
        ASSERT_EQ(0, asn1_add_mpi(&number, 2, node.get()));
        mbedtls_mpi_free(&number);
        const Bytes der = nodeBytes(*node);
        // Two header bytes serve contents below 128 bytes. The table's other sizes, 256 and 257,
        // need the 82 form with two length bytes, four in all.
        const std::size_t header = c.size < 128 ? 2 : 4;
        // A fatal check, because the lines below index into the bytes.
        ASSERT_EQ(header + c.size, der.size()) << c.bits;
        EXPECT_EQ(0x02, der[0]);
        EXPECT_EQ(c.first, der[header]) << c.bits;
    }
}

TEST(DerWriterTest, BitStringsCountTheirUnusedBitsByte)
{
    ScopedNode node;
    const unsigned char bytes[] = {0xAB, 0xCD};
    // The length is 3 for two data bytes: a BIT STRING starts with a byte that counts unused bits,
    // here 00.
    ASSERT_EQ(0, asn1_add_obj(bytes, 2, 3, node.get()));
    EXPECT_EQ(hex("030300abcd"), nodeBytes(*node));
    // The node is wrapped in place. Its five bytes become the new content, and with the added
    // unused-bits byte the length is 6.
    ASSERT_EQ(0, asn1_append_tag(node.get(), 3));
    EXPECT_EQ(hex("030600030300abcd"), nodeBytes(*node));
}

TEST(DerWriterTest, AppendedNodesSkipEmptyOnes)
{
    ScopedNode a, empty, b, out;
    ASSERT_EQ(0, asn1_add_int(1, a.get()));
    ASSERT_EQ(0, asn1_add_int(2, b.get()));
    // The empty node in the middle adds no bytes: the SEQUENCE holds just two INTEGERs of three
    // bytes each, hence the length 06.
    ASSERT_EQ(0, asn1_append_nodes(out.get(), 0x30, {&*a, &*empty, &*b}));
    EXPECT_EQ(hex("3006020101020102"), nodeBytes(*out));
}

TEST(DerWriterTest, RawElementsMustEndWhereTheirLengthSays)
{
    Bytes good = hex("3003020101");
    // The header promises four content bytes but only three follow. The array is as long as the
    // good one, so raw.len still fits when the pointer is switched.
    Bytes longer = hex("3004020101");
    mbedtls_x509_buf raw{};
    raw.p = good.data();
    raw.len = good.size();
    ScopedNode node;
    EXPECT_EQ(0, x509write_copy_from_raw(node.get(), &raw));
    EXPECT_EQ(good, nodeBytes(*node));
    raw.p = longer.data();
    EXPECT_EQ(0x300, x509write_copy_from_raw(node.get(), &raw));
}

// The bytes of one validity time, or the refusal's code.
struct TimeCase {
    const char *text;
    unsigned char tag; // 0: refused
    const char *time;
};

TEST(DerWriterTest, ValidityTimesFollowTheYear)
{
    // Years 1950 to 2049 are written as UTCTime, tag 0x17, with two year digits; years outside
    // that span as GeneralizedTime, tag 0x18, with four. The cases sit on both sides of 1950 and
    // 2050. Single-digit fields are padded, and days that the month or leap year lacks are
    // refused.
    const TimeCase cases[] = {
        {"2000-01-01 00:00:00", 0x17, "000101000000Z"},
        {"2025-12-31 23:59:59", 0x17, "251231235959Z"},
        {"1999-06-30 12:00:00", 0x17, "990630120000Z"},
        {"2049-12-31 23:59:59", 0x17, "491231235959Z"},
        {"1950-1-1 0:0:0", 0x17, "500101000000Z"},
        {"2050-01-01 00:00:00", 0x18, "20500101000000Z"},
        {"2100-02-28 08:09:10", 0x18, "21000228080910Z"},
        {"1949-12-31 23:59:59", 0x18, "19491231235959Z"},
        {"2024-02-29 00:00:00", 0x17, "240229000000Z"},
        {"2023-02-29 00:00:00", 0, nullptr},
        {"2025-02-30 00:00:00", 0, nullptr},
        {"2025-13-01 00:00:00", 0, nullptr},
        {"2025-01-01 24:00:00", 0, nullptr},
        {"2025-01-01 00:60:00", 0, nullptr},
        {"2025-01-01 00:00", 0, nullptr},
        {"10000-01-01 00:00:00", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const TimeCase &c : cases) {
        ScopedNode node;
        const int rc = x509write_add_time(node.get(), c.text);
        if (c.tag == 0) {
            EXPECT_EQ(ZELA_DER_BAD_TIME, rc) << c.text;
            // A refused time must leave the new node empty, not half written.
            EXPECT_EQ(0u, (*node).len) << c.text;
            continue;
        }
        ASSERT_EQ(0, rc) << c.text;
        // The length fits one byte: 13 characters with a two-digit year, 15 with four.
        Bytes expected{c.tag, static_cast<unsigned char>(std::strlen(c.time))};
        expected.insert(expected.end(), c.time, c.time + std::strlen(c.time));
        EXPECT_EQ(expected, nodeBytes(*node)) << c.text;
    }
}

TEST(DerWriterTest, RefusedValidityLeavesTheBuilderAsItWas)
{
    X509Builder builder;
    x509write_init_raw(&builder);
    ASSERT_EQ(0, x509write_add_validity(&builder, "2025-01-01 00:00:00", "2026-01-01 00:00:00"));
    const Bytes before = nodeBytes(builder.validity);
    // The first time is valid and differs in nothing from the stored one; the second names a day
    // that does not exist. The builder may therefore change only once both times have been
    // accepted.
    EXPECT_EQ(ZELA_DER_BAD_TIME, x509write_add_validity(&builder, "2025-01-01 00:00:00", "2026-02-30 00:00:00"));
    EXPECT_EQ(ZELA_DER_BAD_TIME, x509write_add_validity(&builder, nullptr, "2026-01-01 00:00:00"));
    EXPECT_EQ(before, nodeBytes(builder.validity));
    x509write_free_raw(&builder);
}

// OpenSSL's reading of a written Name, one line per entry.
std::string opensslNameText(const Bytes &der)
{
    // d2i moves this pointer on, so the vector's own start is left alone.
    const unsigned char *p = der.data();
    X509_NAME *name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (name == nullptr)
        return "unparsable";
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, i);
        // The printed type number is the ASN.1 string tag: 12 is UTF8String, 19 PrintableString
        // and 22 IA5String. The expected texts therefore check the chosen encoding as well as the
        // value.
        const ASN1_STRING *value = X509_NAME_ENTRY_get_data(entry);
        text += OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
        text += "/" + std::to_string(ASN1_STRING_type(value)) + "=";
        // The value is copied by its stated length, so the text does not depend on a terminator.
        text.append(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                    static_cast<std::size_t>(ASN1_STRING_length(value)));
        text += "\n";
    }
    X509_NAME_free(name);
    return text;
}

TEST(DerWriterTest, NamesAreWrittenInTheFixedOrder)
{
    ScopedNode simple;
    ASSERT_EQ(0, x509write_parse_names(simple.get(), "CN=Test;C=TW"));
    // The country comes first although the text names it last. Its entry takes 13 bytes and the CN
    // entry 15, which gives the outer length 0x1c, or 28.
    EXPECT_EQ(hex("301c310b3009060355040613025457310d300b0603550403130454657374"), nodeBytes(*simple));

    // The rows show the parser's rules: a repeated key keeps its last value, unknown keys are
    // passed over, and blanks are dropped from keys but kept in values. A character outside
    // PrintableString, such as the underscore, switches that value to UTF8String. Empty text still
    // gives a Name that OpenSSL can parse, with no entries.
    const struct {
        const char *text;
        const char *entries;
    } cases[] = {
        {"R=a@b.tw;CN=Name;OU=Unit;O=Org;L=Taipei;ST=Taiwan;C=TW",
         "C/19=TW\nST/19=Taiwan\nL/19=Taipei\nO/19=Org\nOU/19=Unit\nCN/19=Name\nemailAddress/22=a@b.tw\n"},
        {"CN=first;CN=second", "CN/19=second\n"},
        {"X=ignored;CN=kept;E=x", "CN/19=kept\n"},
        {" C N = Blanks kept ", "CN/19= Blanks kept \n"},
        {"CN=王小明;O=Org_1", "O/12=Org_1\nCN/12=王小明\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        ScopedNode node;
        ASSERT_EQ(0, x509write_parse_names(node.get(), c.text)) << c.text;
        EXPECT_EQ(c.entries, opensslNameText(nodeBytes(*node))) << c.text;
    }
}

TEST(DerWriterTest, NamesThatCannotBeWrittenAreRefused)
{
    // Keys of three letters are refused, even after a valid entry, whereas unknown short ones are
    // ignored. An e-mail address has to be ASCII. In the broken sequence, C3 needs a following
    // byte from 80 to BF and 28 is not one.
    const struct {
        const char *text;
        int code;
    } cases[] = {
        {"CNX=a", ZELA_DER_NAME_KEY_TOO_LONG},        {"CN=a;ABC=b", ZELA_DER_NAME_KEY_TOO_LONG},
        {"R=王@b.tw", ZELA_DER_NAME_BAD_VALUE},       {"CN=\xC3\x28", ZELA_DER_NAME_BAD_VALUE}, // broken sequence
        {"CN=\xC0\xAF", ZELA_DER_NAME_BAD_VALUE},                                               // overlong "/"
        {"CN=\xED\xA0\x80", ZELA_DER_NAME_BAD_VALUE},                                           // surrogate
    };
    for (const auto &c : cases) {
        ScopedNode node;
        EXPECT_EQ(c.code, x509write_parse_names(node.get(), c.text)) << c.text;
        // Nothing is left in the node, not even the entries read before the refused one.
        EXPECT_EQ(0u, (*node).len) << c.text;
    }
}

TEST(DerWriterTest, PemLinesAreSixtyFourCharacters)
{
    TempDir dir("der-pem");
    ScopedNode der;
    // 100 bytes make 136 base64 characters, which split into lines of 64, 64 and 8.
    const Bytes hundred(100, 0x5A);
    ASSERT_EQ(0, asn1_append_bytes(der.get(), hundred.data(), hundred.size()));
    std::string path = dir.file("out.pem");
    ASSERT_EQ(0, x509write_file(&*der, path.data(), ZELA_DER_FORMAT_PEM, "TEST", 0644));
    const std::string text = readText(path);
    const std::string body = text.substr(text.find('\n') + 1);
    ASSERT_EQ(0u, text.find("-----BEGIN TEST-----\n"));
    EXPECT_EQ(64u, body.find('\n'));
    // Each line starts one past the previous newline: the second at 65, the third at 130, and the
    // end marker at 130 + 8 + 1 = 139.
    EXPECT_EQ(64u, body.find('\n', 65) - 65);
    EXPECT_EQ(8u, body.find('\n', 130) - 130);
    EXPECT_EQ("-----END TEST-----\n", body.substr(139));

    // No file for any other format; format 3 needs no folder.
    std::string nowhere = dir.file("missing/out.pem");
    EXPECT_EQ(0, x509write_file(&*der, nowhere.data(), 7, "TEST", 0644));
    // A file that cannot be opened is reported with the allocation code.
    EXPECT_EQ(ZELA_DER_ALLOC_FAILED, x509write_file(&*der, nowhere.data(), ZELA_DER_FORMAT_DER, "TEST", 0644));
    ScopedNode empty;
    // The path holds the PEM file written above. The comparison below shows that the refusal comes
    // before the file is opened for writing, which would have emptied it.
    EXPECT_EQ(ZELA_DER_INCOMPLETE, x509write_file(&*empty, path.data(), ZELA_DER_FORMAT_DER, "TEST", 0644));
    EXPECT_EQ(text, readText(path));
}

TEST(DerHelpersTest, BytesAndHex)
{
    unsigned char four[4];
    // The highest byte comes first. Its top bit is set, so a conversion that spread the sign into
    // other bytes would show here.
    intToByteArray(static_cast<int>(0x80FF0102u), four);
    EXPECT_EQ(Bytes({0x80, 0xFF, 0x01, 0x02}), Bytes(four, four + 4));
    EXPECT_EQ(0x80FF0102u, byteArrayToInt(four));

    char text[16];
    std::memset(text, 'x', sizeof text);
    const unsigned char bytes[] = {0x00, 0xAB};
    ASSERT_EQ(0, hexEncode(bytes, 2, text));
    EXPECT_STREQ("00AB", text);
    // Index 4 is the terminator, and the byte after it is cleared too, so the output needs twice
    // the input length plus two.
    EXPECT_EQ('\0', text[5]);
    EXPECT_EQ(0x8008, hexEncode(bytes, 2, nullptr));
    const Bytes tooLong(ZELA_HEX_MAX_INPUT + 1, 1);
    std::string room(2 * tooLong.size() + 2, 'x');
    EXPECT_EQ(0x8008, hexEncode(tooLong.data(), static_cast<int>(tooLong.size()), room.data()));
    // The refusal must leave the output untouched, not partly filled.
    EXPECT_EQ(std::string(room.size(), 'x'), room);
    ASSERT_EQ(0, hexEncode(tooLong.data(), ZELA_HEX_MAX_INPUT, room.data()));

    // A pair is read up to its first character that is no hex digit: "4G" gives 04 and "G4" gives
    // 00, both without an error. Only an odd or empty text is refused.
    const struct {
        const char *text;
        int code;
        Bytes out;
    } decodes[] = {
        {"00abCDef", 0, {0x00, 0xAB, 0xCD, 0xEF}},
        {"4G", 0, {0x04}},
        {"G4", 0, {0x00}},
        {"0a1", 1002, {}},
        {"", 1001, {}},
    };
    for (const auto &d : decodes) {
        unsigned char out[8];
        // The length goes in as the room available and comes back as the number of bytes written.
        int len = sizeof out;
        EXPECT_EQ(d.code, hexDecode(d.text, out, &len)) << d.text;
        if (d.code == 0) {
            EXPECT_EQ(d.out, Bytes(out, out + len)) << d.text;
        }
    }
    unsigned char small[2] = {0x11, 0x22};
    int len = 1;
    EXPECT_EQ(ZELA_HEX_NO_ROOM, hexDecode("AABB", small, &len));
    // On refusal the length reports the two bytes that are needed, so a caller can allocate and
    // try again; the buffer keeps its old values.
    EXPECT_EQ(2, len);
    EXPECT_EQ(0x11, small[0]);
    EXPECT_EQ(0x22, small[1]);
}

TEST(DerHelpersTest, Base64WrappersZeroFillTheDestination)
{
    unsigned char out[8];
    // The filler makes the clearing visible: bytes past the four characters must end up as 0 and
    // not stay 'x'.
    std::memset(out, 'x', sizeof out);
    int len = sizeof out;
    ASSERT_EQ(0, base64Encode(out, &len, reinterpret_cast<const unsigned char *>("abc"), 3));
    EXPECT_EQ(4, len);
    EXPECT_EQ(Bytes({'Y', 'W', 'J', 'j', 0, 0, 0, 0}), Bytes(out, out + 8));

    std::memset(out, 'x', sizeof out);
    len = sizeof out;
    ASSERT_EQ(0, base64Decode(out, &len, reinterpret_cast<const unsigned char *>("YWJj"), 4));
    EXPECT_EQ(Bytes({'a', 'b', 'c', 0, 0, 0, 0, 0}), Bytes(out, out + 8));

    len = 0;
    // With no room the call returns 0x10 and sets the length to what is needed: four characters
    // and a terminator.
    EXPECT_EQ(0x10, base64Encode(nullptr, &len, reinterpret_cast<const unsigned char *>("a"), 1));
    EXPECT_EQ(5, len);
    len = 0;
    // The blank inside the group gives its own code, 0x12, although there is no room for the
    // output either.
    EXPECT_EQ(0x12, base64Decode(nullptr, &len, reinterpret_cast<const unsigned char *>("YW J"), 4));
}

std::string printed(const std::function<void()> &print)
{
    // googletest allows one capture of standard output at a time, so the printing function must
    // not start another.
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

TEST(DerHelpersTest, PrintersWriteTheirFrames)
{
    const unsigned char bytes[] = {0x01, 0xFF, 0x80, 0x7F};
    // The same bytes print as signed decimals here, so FF is -1 and 80 is -128, and as two hex
    // digits each in the next line.
    EXPECT_EQ("[1,-1,-128,127]\n", printed([&] { printByteArray(bytes, 4); }));
    EXPECT_EQ("[01,FF,80,7F]\n", printed([&] { printHexArray(bytes, 4); }));
    EXPECT_EQ("[]\n", printed([&] { printByteArray(bytes, 0); }));
    EXPECT_EQ("[]\n", printed([&] { printHexArray(bytes, 0); }));
}

TEST(DerHelpersTest, KeyBlockPrintsItsPublicFieldsWithinTheirRoom)
{
    auto block = std::make_unique<MobileKeyBlock>();
    std::memset(block.get(), 0, sizeof *block);
    std::memcpy(block->header, "MKEY", 4);
    // 32 bits are 4 bytes, so only four of the AA bytes that fill the modulus may be printed.
    block->keyBits = 32;
    block->publicExponent[3] = 3;
    std::memset(block->modulus, 0xAA, sizeof block->modulus);
    // EE serves as a marker: it appears in no other field, so finding it in the output would mean
    // the private exponent had been printed.
    std::memset(block->privateExponent, 0xEE, sizeof block->privateExponent);
    // The stored name is longer than this length, so the output has to stop after "Name".
    block->cnLength = 4;
    std::memcpy(block->CN, "Name and more", 13);
    block->serialLength = 2;
    block->serial[0] = 0x12;
    block->serial[1] = 0x34;
    std::memcpy(block->notBefore, "20250101000000", 14);
    std::memcpy(block->notAfter, "20260101000000", 14);
    block->certLength = 1;
    block->cert[0] = 0x30;

    // The hash field was never set, so it prints as 64 zero bytes: one "00" and 63 more, each with
    // a comma before it.
    const std::string hash64 = "[" + [] {
        std::string items = "00";
        for (int i = 1; i < 64; ++i)
            items += ",00";
        return items;
    }() + "]\n";
    EXPECT_EQ(
        "header:MKEY\nkeyBits:32\npublicExponent:\n[00,00,00,03]\nmodulus:\n[AA,AA,AA,AA]\n"
        "CN:Name\nserial:\n[12,34]\ncertHash:\n" +
            hash64 + "certNotbefore:20250101000000\ncertNotafter:20260101000000\ncert:\n[30]\n",
        printed([&] { printRsaPrivateKey(0, block.get()); }));

    // Lengths past a field stop at its end; negative ones print nothing,
    // and the private exponent is never shown.
    block->keyBits = 4096;
    // The lengths are now far beyond their fields or negative, so the printer has to rely on the
    // size of each field and not on the number it finds in the block.
    block->cnLength = 100000;
    block->serialLength = -5;
    block->certLength = INT_MAX;
    const std::string out = printed([&] { printRsaPrivateKey(INT_MAX - 4, block.get()); });
    EXPECT_EQ(std::string::npos, out.find("EE"));
    // The two labels stand next to each other: for a negative length not even an empty pair of
    // brackets is printed.
    EXPECT_NE(std::string::npos, out.find("serial:\ncertHash:"));
    // All 512 modulus bytes are printed and no more: 1024 digits, 511 commas and two brackets make
    // 1537 characters, which is 512 * 3 + 1.
    EXPECT_EQ(512u * 3 + 1, out.substr(out.find("modulus:\n") + 9).find('\n'));
}

} // namespace
} // namespace orvane::test
