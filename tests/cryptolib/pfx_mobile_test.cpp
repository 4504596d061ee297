// The mobile export record: decrypted with `openssl enc` and read back by a
// small reader of its own, against `openssl rsa -text`.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "pfx_test_util.h"

namespace orvane::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads the record's fields in order.
class RecordReader {
public:
    // The reader owns its record, so a temporary can be passed in.
    explicit RecordReader(Bytes record) : record_(std::move(record)) {}

    Bytes take(std::size_t n)
    {
        // Checked before the iterators are formed, so a short record ends the test with an
        // exception instead of a read past the end. Taking exactly the remaining bytes is allowed.
        if (pos_ + n > record_.size())
            throw std::out_of_range("record too short");
        Bytes part(record_.begin() + static_cast<long>(pos_), record_.begin() + static_cast<long>(pos_ + n));
        pos_ += n;
        return part;
    }
    std::size_t number()
    {
        const Bytes b = take(4);
        // Four bytes, highest first: 00 00 08 00 gives 8 * 256 = 2048. The bytes are widened
        // before the shift so that a high first byte cannot reach a sign bit.
        return (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
    }
    std::string text(std::size_t n)
    {
        const Bytes b = take(n);
        return std::string(b.begin(), b.end());
    }
    std::size_t position() const { return pos_; }

private:
    Bytes record_;
    std::size_t pos_ = 0;
};

// The numbers of `openssl rsa -text` by name, each at the given width.
std::map<std::string, Bytes> opensslKeyParts(const std::string &keyFile)
{
    std::istringstream lines(runChecked({"openssl", "rsa", "-in", keyFile, "-noout", "-text"}));
    std::map<std::string, std::string> hex;
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        // Names start in the first column and their digits follow on indented lines, so "modulus:"
        // sets the name for the lines below it. A value on the name's own line, as for
        // publicExponent, is not collected.
        if (!line.empty() && line[0] != ' ') {
            current = line.substr(0, line.find(':'));
            continue;
        }
        // Colons and spaces are skipped, and the digits of all lines under one name run together.
        for (const char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex[current] += c;
    }
    std::map<std::string, Bytes> parts;
    for (const auto &[name, digits] : hex) {
        Bytes bytes;
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        // openssl prints a 00 before a number whose top bit is set. Dropping leading zeros leaves
        // the bare value, which padded() then brings to the record's width.
        while (!bytes.empty() && bytes[0] == 0)
            bytes.erase(bytes.begin());
        parts[name] = bytes;
    }
    return parts;
}

// Puts zeros in front: a value of 127 bytes at width 128 gets one. The value must not be longer
// than the width, as the unsigned subtraction would wrap.
Bytes padded(const Bytes &value, std::size_t width)
{
    Bytes out(width - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::string hexOf(const Bytes &bytes)
{
    std::string hex;
    // Two digits and the terminating null.
    char pair[3];
    for (const unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

// The constructor makes one RSA key and its request; load() issues a certificate for that key
// under a chosen subject, packs both with openssl and loads them into the library. After an
// export, decrypted() opens the record with openssl, so a test can compare it with the key and
// certificate files. Repeated loads overwrite the same files and keep the key.
class PfxMobileTest : public PfxTest {
protected:
    PfxMobileTest()
    {
        // The 2048 bits fix the widths that the layout test expects: 256 bytes for the modulus,
        // 128 for a prime.
        runChecked({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                    file("mobile.key")});
        runChecked(
            {"openssl", "req", "-new", "-key", file("mobile.key"), "-subj", "/CN=x", "-out", file("mobile.csr")});
    }

    std::string file(const std::string &name) { return home_.file(name); }

    // Issues the key's certificate with the subject and loads it as a PFX
    // with the password; returns the certificate's DER.
    std::string load(const std::string &subject, const std::string &password)
    {
        IssueSpec spec;
        spec.subject = subject;
        // A first byte with the high bit set; openssl ca takes each serial once.
        char serial[8];
        // Four hex digits, 80A1 and then 80A2, so that each load asks for a new serial.
        std::snprintf(serial, sizeof serial, "%04X", serial_++);
        spec.serialHex = serial;
        const std::string cert = pki_.issue(pki_.intermediate(), file("mobile.csr"), "mobile", spec);
        runChecked({"openssl", "pkcs12", "-export", "-inkey", file("mobile.key"), "-in", cert, "-passout",
                    "pass:" + password, "-out", file("mobile.pfx")});
        const std::string pfx = readFile(file("mobile.pfx"));
        EXPECT_EQ(0, PFX_LoadDerPfx(reinterpret_cast<const unsigned char *>(pfx.data()), static_cast<int>(pfx.size()),
                                    password.c_str(), nullptr));
        return readFile(pki_.dir().file("mobile.der"));
    }

    // The record of the last export, decrypted by openssl with the key of
    // the password and the suffix (no padding removed).
    Bytes decrypted(const std::string &password)
    {
        unsigned char sha1[20];
        EVP_Digest(password.data(), password.size(), sha1, nullptr, EVP_sha1(), nullptr);
        // 20 bytes of SHA-1 and 4 of the suffix make the 24 bytes that triple DES with three keys
        // takes.
        const std::string key = hexOf(Bytes(sha1, sha1 + 20)) + hexOf(Bytes(kTestSuffix, kTestSuffix + 4));
        writeFile(file("record.enc"), asString(decodeBase64(PFX_getMobileCert())));
        // -nopad leaves the padding bytes in the output, where the padding test looks at them.
        runChecked({"openssl", "enc", "-d", "-des-ede3-cbc", "-K", key, "-iv", "0000000000000000", "-nopad", "-in",
                    file("record.enc"), "-out", file("record.bin")});
        const std::string plain = readFile(file("record.bin"));
        return Bytes(plain.begin(), plain.end());
    }

    PfxPki pki_;
    unsigned serial_ = 0x80A1;
};

TEST_F(PfxMobileTest, RecordHoldsTheKeyAndCertificateInItsLayout)
{
    const std::string der = load("/CN=Mobile User", "mobile-pass");
    ASSERT_EQ(0, PFX_ExportMobileFromPfx());
    EXPECT_EQ(0, PFX_getErrorCode());
    RecordReader record(decrypted("mobile-pass"));

    const std::map<std::string, Bytes> parts = opensslKeyParts(file("mobile.key"));
    EXPECT_EQ("ZELA", record.text(4));
    EXPECT_EQ(2048u, record.number());
    EXPECT_EQ(Bytes({0x00, 0x01, 0x00, 0x01}), record.take(4));
    EXPECT_EQ(padded(parts.at("modulus"), 256), record.take(256));
    for (const char *name : {"prime1", "prime2", "exponent1", "exponent2", "coefficient"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(padded(parts.at(name), 128), record.take(128));
    }
    EXPECT_EQ(padded(parts.at("privateExponent"), 256), record.take(256));
    // 4 + 4 + 4 for the mark, the bit count and the public exponent, 256 for the modulus, 5 * 128
    // for the CRT numbers and 256 for the private exponent make 1164.
    EXPECT_EQ(1164u, record.position());

    EXPECT_EQ(11u, record.number());
    EXPECT_EQ("Mobile User", record.text(11));
    EXPECT_EQ(3u, record.number());
    // The serial 80A1 has its top bit set, so its signed DER form needs a leading 00 and is three
    // bytes long.
    EXPECT_EQ(Bytes({0x00, 0x80, 0xA1}), record.take(3));
    unsigned char sha1[20];
    EVP_Digest(der.data(), der.size(), sha1, nullptr, EVP_sha1(), nullptr);
    EXPECT_EQ(Bytes(sha1, sha1 + 20), record.take(20));
    // The two dates have a fixed width of 14 and, unlike the name and the serial, no length in
    // front.
    EXPECT_EQ(PFX_getX509Notbefore(), record.text(14));
    EXPECT_EQ(PFX_getX509Notafter(), record.text(14));
    EXPECT_EQ(der.size(), record.number());
    EXPECT_EQ(der, record.text(der.size()));
}

TEST_F(PfxMobileTest, PaddingCompletesTheLastBlockOnly)
{
    // The record length grows by one with each letter of the organisation;
    // find the names that give a multiple of 8 and 8m + 3.
    for (const std::size_t remainder : {0u, 3u}) {
        SCOPED_TRACE(remainder);
        std::size_t length = 0;
        for (std::size_t pad = 0; pad < 16; ++pad) {
            const std::string der = load("/O=" + std::string(pad + 1, 'o') + "/CN=Pad", "pw");
            // After the 1164 bytes of the key come the length and text of "Pad" (4 + 3), the
            // length and bytes of the serial (4 + 3), the SHA-1 (20), two dates (28), and the
            // certificate's length and bytes.
            length = 1164 + 4 + 3 + 4 + 3 + 20 + 28 + 4 + der.size();
            if (length % 8 == remainder)
                break;
        }
        ASSERT_EQ(remainder, length % 8);
        ASSERT_EQ(0, PFX_ExportMobileFromPfx());
        const Bytes record = decrypted("pw");
        // A remainder of 3 needs 5 more bytes. A record that already fills its last block gets
        // none, where the usual PKCS#5 padding would add a whole block of 8.
        const std::size_t pad = remainder == 0 ? 0 : 8 - remainder;
        ASSERT_EQ(length + pad, record.size());
        // Each padding byte holds the number of padding bytes, so five bytes of 5 here; with no
        // padding both sides are empty.
        EXPECT_EQ(Bytes(pad, static_cast<unsigned char>(pad)),
                  Bytes(record.end() - static_cast<long>(pad), record.end()));
    }
}

TEST_F(PfxMobileTest, KeyedByTheLoadPasswordAndTheSuffixSetting)
{
    load("/CN=Keyed", "load-pass");
    ASSERT_EQ(0, PFX_ChangePfxPwd("other-pass"));
    ASSERT_EQ(0, PFX_ExportMobileFromPfx());
    // The export is still keyed by the password of the load, not by the one set through
    // PFX_ChangePfxPwd.
    EXPECT_EQ("ZELA", asString(decrypted("load-pass")).substr(0, 4));
    const std::string kept = PFX_getMobileCert();

    // Lengths of 0, 3 and 5 are refused, and so is "Qw3r", which has four characters but contains
    // a digit.
    for (const char *suffix : {"", "Qwe", "Qw3r", "Qwert"}) {
        SCOPED_TRACE(suffix);
        writeSetting("mobile-key-suffix", suffix);
        EXPECT_EQ(8002, PFX_ExportMobileFromPfx());
        EXPECT_STREQ("ZELA_ExportMobile_Error encryptTripDES", PFX_getErrorMsg());
    }
    runChecked({"rm", settingsDir() + "/mobile-key-suffix"});
    EXPECT_EQ(8002, PFX_ExportMobileFromPfx());

    // The suffix setting is still missing at this point, so 8001 instead of 8002 shows that the
    // key and certificate are checked first.
    PFX_signclean();
    EXPECT_EQ(8001, PFX_ExportMobileFromPfx());
    EXPECT_STREQ("ZELA_ExportMobile_Error No Key,Cert", PFX_getErrorMsg());
    // None of the refused exports has replaced the last good record.
    EXPECT_EQ(kept, PFX_getMobileCert());
}

} // namespace
} // namespace orvane::test
