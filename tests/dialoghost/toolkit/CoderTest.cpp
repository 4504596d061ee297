/*
 * Exercises the hex, base64 and PEM coders with tables of accepted and refused input, and compares
 * base64 and PEM output byte for byte with the openssl command line. The calls hand back results
 * in two ways: a null output pointer makes the toolkit allocate a buffer that the caller frees,
 * and a buffer given by the caller is checked for size, with the needed length reported if it is
 * too small. Reported lengths leave out the zero byte that follows allocated output.
 */
#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "toolkit/QZCryptCoder.h"

#include <gtest/gtest.h>

#include "orvane/Random.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using orvane::test::OwnedBlob;

// The field buffer says whether a buffer must come back, independent of the result code. The field
// bytes includes the closing zero byte.
struct HexCase {
    const char* text;
    uint32_t result;
    bool buffer;
    std::string bytes;
};

TEST(ToolkitHex, DecodeCases)
{
    // Decoding stops at the first bad digit but hands back the buffer, with the rest zero: "41g1"
    // gives 'A', then two zero bytes. An odd length is refused before anything is allocated.
    const HexCase cases[] = {
        {"0a1B", QZX_OK, true, std::string("\x0a\x1b\0", 3)},
        {"abc", QZX_BAD_ARGUMENT, false, ""},
        {"0g", QZX_BAD_HEX, true, std::string("\0\0", 2)},
        {"41g1", QZX_BAD_HEX, true, std::string("A\0\0", 3)},
        {"", QZX_OK, true, std::string("\0", 1)},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char* out = nullptr;
        // 77 is a marker that no case can produce as a length. If it is still there after the
        // call, the refusal left the output alone.
        uint32_t length = 77;
        EXPECT_EQ(QZXCrypt_HexDecode(c.text, static_cast<uint32_t>(std::strlen(c.text)), &out, &length), c.result);
        ASSERT_EQ(out != nullptr, c.buffer);
        if (out) {
            // The buffer holds length/2 bytes and a zero byte.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), std::strlen(c.text) / 2 + 1), c.bytes);
            EXPECT_EQ(length, std::strlen(c.text) / 2);
        } else {
            EXPECT_EQ(length, 77u);
        }
        // The free is needed after QZX_BAD_HEX too, since that result still leaves a buffer with
        // the caller.
        QZCryptMemFree(out);
    }
    unsigned char* out = nullptr;
    uint32_t length = 0;
    // A null text is an error even with length 0, unlike the empty string in the table above.
    EXPECT_EQ(QZXCrypt_HexDecode(nullptr, 0, &out, &length), QZX_BAD_ARGUMENT);
}

TEST(ToolkitHex, Encode)
{
    const unsigned char bytes[] = {0x0A, 0xFF};
    char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(QZXCrypt_HexEncode(bytes, 2, &text, &length), QZX_OK);
    EXPECT_STREQ(text, "0AFF");
    EXPECT_EQ(length, 4u);
    QZCryptMemFree(text);
    // A null input is reported as QZX_NO_MEMORY by the encoder, while the decoder calls it a bad
    // argument.
    EXPECT_EQ(QZXCrypt_HexEncode(nullptr, 2, &text, &length), QZX_NO_MEMORY);
}

// Encodes with line breaks and lets the toolkit allocate, as out starts as null. The zero byte
// past the end is checked here for every caller, and the copy is made by length so that the buffer
// can be freed at once.
std::string encodeBroken(const std::string& bytes)
{
    unsigned char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(qzbase64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                              &out, &length),
              QZX_OK);
    EXPECT_EQ(out[length], 0);
    std::string text(reinterpret_cast<char*>(out), length);
    QZCryptMemFree(out);
    return text;
}

TEST(ToolkitBase64, EncodeLayouts)
{
    // A line holds 64 characters, made from 48 bytes, and every line ends in a line feed, the last
    // one too: 48 bytes give 64 + 1 = 65. One byte more starts a second line of "eA==" and its
    // line feed: 65 + 5 = 70. Empty input gives no line at all.
    const std::string one = encodeBroken(std::string(48, 'x'));
    EXPECT_EQ(one.size(), 65u);
    EXPECT_EQ(one.find('\n'), 64u);
    const std::string two = encodeBroken(std::string(49, 'x'));
    EXPECT_EQ(two.size(), 70u);
    EXPECT_EQ(two[64], '\n');
    EXPECT_EQ(two.substr(65), "eA==\n");
    EXPECT_EQ(encodeBroken(std::string(1, '\0')), "AA==\n");
    EXPECT_EQ(encodeBroken(""), "");

    // QZXCrypt_EncodeEx writes one run of characters without line feeds, so "abc" is exactly 4
    // characters, with the zero byte at index 4.
    OwnedBlob abc;
    ASSERT_EQ(QZXCrypt_EncodeEx(reinterpret_cast<const unsigned char*>("abc"), 3, &abc), QZX_OK);
    EXPECT_EQ(abc.str(), "YWJj");
    EXPECT_EQ(abc.blob.data[4], 0);

    unsigned char three[3];
    CryptBlob small{3, three};
    EXPECT_EQ(QZXCrypt_EncodeEx(reinterpret_cast<const unsigned char*>("abc"), 3, &small), QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.length, 4u);
    // The same rule for the form with line breaks, where capacity goes in as the room and comes
    // out as the need: four characters and a line feed make 5, one more than offered.
    unsigned char room[8] = {};
    uint32_t capacity = 4;
    unsigned char* into = room;
    EXPECT_EQ(qzbase64_encode(reinterpret_cast<const unsigned char*>("abc"), 3, &into, &capacity),
              QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(capacity, 5u);
}

struct DecodeCase {
    std::string text;
    uint32_t result;
    std::string bytes;
};

TEST(ToolkitBase64, DecodeCases)
{
    // Line ends are skipped anywhere, but padding may only close the last group and may not be
    // split by a line end. A leading space is not skipped: it is read as '+', so " /8A" gives FB
    // FF 00, the same as "+/8A". One symbol left over, as in "QUJDQ", cannot make a byte and is
    // refused.
    const DecodeCase cases[] = {
        {"QUJD", QZX_OK, "ABC"},
        {"QUI=", QZX_OK, "AB"},
        {"QQ==", QZX_OK, "A"},
        {"Q===", QZX_BAD_BASE64, ""},
        {"QUJ", QZX_BAD_BASE64, ""},
        {"QU\r\nJD", QZX_OK, "ABC"},
        {"QUJD\nQUI=\n", QZX_OK, "ABCAB"},
        {" /8A", QZX_OK, std::string("\xfb\xff\0", 3)},
        {"QU*D", QZX_BAD_BASE64, ""},
        {"QUJDQ", QZX_BAD_BASE64, ""},
        {"QUJDQ\n==\n", QZX_BAD_BASE64, ""},
        {"Q=JD", QZX_BAD_BASE64, ""},
        {"AAAA====", QZX_BAD_BASE64, ""},
        {"QUJD=\n==", QZX_BAD_BASE64, ""},
        {std::string("QU\0D", 4), QZX_BAD_BASE64, ""},
        {"", QZX_OK, ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char* out = nullptr;
        uint32_t length = 0;
        const uint32_t result = qzbase64_decode(reinterpret_cast<const unsigned char*>(c.text.data()),
                                                static_cast<uint32_t>(c.text.size()), &out, &length);
        EXPECT_EQ(result, c.result);
        // Unlike the hex decoder, this one leaves no buffer behind on failure.
        if (result == QZX_OK)
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.bytes);
        else
            EXPECT_EQ(out, nullptr);
        QZCryptMemFree(out);
    }
    // Four symbols without padding need 3 bytes, so a room of 2 is refused and the need is
    // reported.
    unsigned char two[2];
    unsigned char* into = two;
    uint32_t capacity = 2;
    EXPECT_EQ(qzbase64_decode(reinterpret_cast<const unsigned char*>("QUJD"), 4, &into, &capacity),
              QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(capacity, 3u);
}

TEST(ToolkitBase64, SameAsOpenssl)
{
    orvane::test::TempDir dir;
    // Sizes 0 to 200 meet every remainder by 3, and so every form of padding, and cross the
    // 48-byte line several times. The last size, 1 MiB, tries long output.
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 200; ++size)
        sizes.push_back(size);
    sizes.push_back(1 << 20);
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        orvane::randomBytes(bytes.data(), size);
        orvane::test::writeFile(dir.file("in"), bytes);
        orvane::test::opensslSays({"base64", "-e", "-in", dir.file("in"), "-out", dir.file("out")});
        const std::string expected = orvane::test::readFileOrThrow(dir.file("out"));
        ASSERT_EQ(encodeBroken(bytes), expected);
        OwnedBlob back;
        // For size 0 the encoded text is empty, and QZXCrypt_Decode refuses empty text, though
        // qzbase64_decode accepts it.
        ASSERT_EQ(QZXCrypt_Decode(expected.data(), expected.size(), &back, nullptr), size ? QZX_OK : QZX_BAD_ARGUMENT);
        if (size) {
            ASSERT_EQ(back.str(), bytes);
        }
    }
}

TEST(ToolkitPem, ArmourSizes)
{
    OwnedBlob pem;
    ASSERT_EQ(QZXCrypt_Encode(reinterpret_cast<const unsigned char*>("abc"), 3, &pem, "CERTIFICATE"), QZX_OK);
    EXPECT_EQ(pem.str(), "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(pem.blob.length, 59u);
    EXPECT_EQ(pem.blob.data[59], 0);

    // The room is 59 bytes but is declared as 58. The refusal writes the need into exact.length,
    // so the second call can use the same blob unchanged. It fits with no space for a zero byte,
    // so a caller's buffer needs none.
    std::vector<unsigned char> room(59, '#');
    CryptBlob exact{58, room.data()};
    EXPECT_EQ(QZXCrypt_Encode(reinterpret_cast<const unsigned char*>("abc"), 3, &exact, "CERTIFICATE"),
              QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(exact.length, 59u);
    ASSERT_EQ(QZXCrypt_Encode(reinterpret_cast<const unsigned char*>("abc"), 3, &exact, "CERTIFICATE"), QZX_OK);
    EXPECT_EQ(std::string(room.begin(), room.end()), pem.str());

    // An empty label leaves out the BEGIN and END lines but keeps the line feed, unlike
    // QZXCrypt_EncodeEx.
    OwnedBlob bare;
    ASSERT_EQ(QZXCrypt_Encode(reinterpret_cast<const unsigned char*>("abc"), 3, &bare, ""), QZX_OK);
    EXPECT_EQ(bare.str(), "YWJj\n");
    OwnedBlob none;
    EXPECT_EQ(QZXCrypt_Encode(reinterpret_cast<const unsigned char*>("abc"), 0, &none, "X"), QZX_BAD_ARGUMENT);
}

// The field labels lists the accepted labels, separated by semicolons; null means that the text is
// bare base64.
struct UnarmourCase {
    const char* what;
    std::string text;
    const char* labels;
    uint32_t result;
    std::string bytes;
};

TEST(ToolkitPem, UnarmourCases)
{
    const std::string body = "QUJD\n";
    auto armour = [&](const std::string& begin, const std::string& end) {
        return "-----BEGIN " + begin + "-----\n" + body + "-----END " + end + "-----\n";
    };
    const char* certLabels = "CERTIFICATE;X509 CERTIFICATE";
    // The first label has 111 characters and is too long to be handled. The whole call fails, even
    // though the second label would match.
    const std::string longLabels = std::string(111, 'L') + ";CERTIFICATE";
    // The two failure codes tell how far the reader got. If no accepted BEGIN line is found, the
    // text is taken as bare base64, and its dashes make it QZX_BAD_BASE64. Once a BEGIN line is
    // accepted, a missing or different END line is QZX_BAD_ENCODING. Spaces around bare text are
    // trimmed here, before they could be read as '+'.
    const UnarmourCase cases[] = {
        {"first label", armour("CERTIFICATE", "CERTIFICATE"), certLabels, QZX_OK, "ABC"},
        {"second label", armour("X509 CERTIFICATE", "X509 CERTIFICATE"), certLabels, QZX_OK, "ABC"},
        {"label not accepted", armour("CERTIFICATE REQUEST", "CERTIFICATE REQUEST"), certLabels, QZX_BAD_BASE64, ""},
        {"no END line", "-----BEGIN CERTIFICATE-----\nQUJDQUJDQUJDQUJDQUJDQUJD\n", certLabels, QZX_BAD_ENCODING, ""},
        {"END of another label", armour("CERTIFICATE", "X509 CRL"), certLabels, QZX_BAD_ENCODING, ""},
        {"nothing after BEGIN", "-----BEGIN CERTIFICATE-----" + std::string(30, '\n'), certLabels, QZX_BAD_ENCODING,
         ""},
        {"blank lines before", "\n\n  \n" + armour("CERTIFICATE", "CERTIFICATE"), certLabels, QZX_OK, "ABC"},
        {"CR LF", "-----BEGIN CERTIFICATE-----\r\nQUJD\r\nQUJD\r\n-----END CERTIFICATE-----\r\n", certLabels, QZX_OK,
         "ABCABC"},
        {"label too long", armour("CERTIFICATE", "CERTIFICATE"), longLabels.c_str(), QZX_BAD_ENCODING, ""},
        {"no labels", "  QUJD \n", nullptr, QZX_OK, "ABC"},
        {"armour without labels", armour("CERTIFICATE", "CERTIFICATE"), nullptr, QZX_BAD_BASE64, ""},
    };
    for (const UnarmourCase& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedBlob out;
        EXPECT_EQ(QZXCrypt_Decode(c.text.data(), c.text.size(), &out, c.labels), c.result);
        if (c.result == QZX_OK)
            EXPECT_EQ(out.str(), c.bytes);
        else
            EXPECT_EQ(out.blob.data, nullptr);
    }
    // The size reported is that of the decoded bytes, 3, not of the armoured text.
    unsigned char two[2];
    CryptBlob small{2, two};
    const std::string text = armour("CERTIFICATE", "CERTIFICATE");
    EXPECT_EQ(QZXCrypt_Decode(text.data(), text.size(), &small, certLabels), QZX_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.length, 3u);
}

// A real certificate fills many lines, so this covers line breaks inside armour, which the
// three-byte samples do not.
TEST(ToolkitPem, CertificateArmourMatchesOpenssl)
{
    orvane::test::TestPki pki;
    const std::string der = orvane::test::readFileOrThrow(pki.ca().certDer);
    OwnedBlob pem;
    ASSERT_EQ(QZXCrypt_Encode(reinterpret_cast<const unsigned char*>(der.data()), der.size(), &pem, "CERTIFICATE"),
              QZX_OK);
    const std::string pemFile = pki.dir().file("ca-again.pem");
    orvane::test::opensslSays({"x509", "-inform", "DER", "-in", pki.ca().certDer, "-outform", "PEM", "-out", pemFile});
    EXPECT_EQ(pem.str(), orvane::test::readFileOrThrow(pemFile));

    OwnedBlob back;
    ASSERT_EQ(QZXCrypt_Decode(reinterpret_cast<const char*>(pem.blob.data), pem.blob.length, &back,
                              "CERTIFICATE;X509 CERTIFICATE"),
              QZX_OK);
    EXPECT_EQ(back.str(), der);
}

} // namespace
