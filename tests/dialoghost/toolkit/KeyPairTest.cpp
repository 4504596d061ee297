// Key pairs and public keys made from numbers, each checked against the
// openssl command line.
#include "ToolkitTestSupport.h"

#include "support/temp_dir.h"
#include "toolkit/QZXCryptInternal.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvane::test::bytesOfHex;
using orvane::test::opensslSays;
using orvane::test::OwnedBlob;
using orvane::test::readFileOrThrow;
using orvane::test::Traces;
using orvane::test::ucharsOf;
using orvane::test::writeFile;

using Handle = orvane::test::OwnedHandle;

// The toolkit takes lengths as uint32_t; the strings passed here are at most a few hundred bytes.
uint32_t size32(const std::string& text)
{
    return static_cast<uint32_t>(text.size());
}

// Complete DER object identifiers: tag 06, a length byte, then the content. For P-256 the length
// is 08, so the string has 10 bytes; the other two have 7. The refusal test relies on the two
// header bytes being here.
const std::string kP256Oid = bytesOfHex("06082A8648CE3D030107");
const std::string kP384Oid = bytesOfHex("06052B81040022");
const std::string kP521Oid = bytesOfHex("06052B81040023");

// The key files are made once and shared by the tests, which read them and write their own results
// under other names.
class ToolkitKeyPairs : public orvane::test::KeySuite {
protected:
    static void SetUpTestSuite()
    {
        QZXCryptInitialize();
        // Drops what has been traced so far, so that later checks of the trace text do not match
        // it.
        Traces::take();
        makeKeys({{"rsa", "rsa:2048"}, {"p256", "ec:P-256"}, {"p384", "ec:P-384"}, {"p521", "ec:P-521"}});
    }
    // The DER of a handle's object, written to a file for openssl.
    static std::string derFile(CryptHandle* handle, int kind, const std::string& name)
    {
        OwnedBlob der;
        // A failed encoding is recorded but does not stop the helper. Callers use the same name
        // again in each loop round, so a path is good only for the round that asked for it.
        EXPECT_EQ(QZXCrypt_EncodeObject(handle, kind, &der, 0, nullptr), QZX_OK);
        const std::string path = file(name);
        writeFile(path, der.str());
        return path;
    }

    // The SubjectPublicKeyInfo openssl writes for a key file.
    static std::string publicDer(const std::string& name)
    {
        // This is the reference for the toolkit's public keys: equal bytes mean the same key in
        // the same encoding, not just an equivalent one.
        const std::string path = file(name + ".spki");
        opensslSays({"pkey", "-pubin", "-in", pub(name), "-outform", "DER", "-out", path});
        return readFileOrThrow(path);
    }
};

TEST_F(ToolkitKeyPairs, GeneratedPairsNameTheirCurveOrUseExponent65537)
{
    // The size alone picks the key type: 256, 384 and 521 must give the curve of that size, 2048
    // an RSA key. The text is what openssl prints for such a key.
    const struct {
        int size;
        const char* shown;
    } cases[] = {{256, "ASN1 OID: prime256v1"},
                 {384, "ASN1 OID: secp384r1"},
                 {521, "ASN1 OID: secp521r1"},
                 {2048, "publicExponent: 65537 (0x10001)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        CryptHandle* raw = nullptr;
        ASSERT_EQ(QZXCrypt_GenerateKeyPair(c.size, 0, &raw), QZX_OK);
        // The handle is wrapped at once, before a failing ASSERT can leave the test, and raw is
        // then free to receive the public half below.
        Handle key(raw);
        EXPECT_EQ(key->kind, QZX_KIND_PRIVATE_KEY);
        const std::string privatePath = derFile(key.get(), QZX_KIND_PRIVATE_KEY, "generated.der");
        const std::string text = opensslSays({"pkey", "-inform", "DER", "-in", privatePath, "-text", "-noout"});
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        // openssl prints "Field Type" when a curve is written out as parameters instead of being
        // named by its identifier.
        EXPECT_EQ(text.find("Field Type"), std::string::npos) << "explicit curve parameters: " << text;
        if (c.size == 2048) {
            // The pattern stops before the closing parenthesis because openssl may print the
            // number of primes there.
            EXPECT_NE(text.find("Private-Key: (2048 bit"), std::string::npos) << text;
        }

        // Its public half is what openssl derives from the private key.
        ASSERT_EQ(QZXCrypt_GetPublicKey(key.get(), &raw), QZX_OK);
        Handle publicKey(raw);
        EXPECT_EQ(publicKey->kind, QZX_KIND_PUBLIC_KEY);
        const std::string spki = file("generated.spki");
        opensslSays({"pkey", "-inform", "DER", "-in", privatePath, "-pubout", "-outform", "DER", "-out", spki});
        // Comparing whole encodings also covers the algorithm identifier and the point form, not
        // only the key's numbers.
        EXPECT_EQ(readFileOrThrow(derFile(publicKey.get(), QZX_KIND_PUBLIC_KEY, "half.der")), readFileOrThrow(spki));
    }
    EXPECT_EQ(QZXCrypt_GenerateKeyPair(2048, 0, nullptr), QZX_BAD_ARGUMENT);
    CryptHandle* raw = nullptr;
    // 100 fits none of the supported sizes, and the out pointer must still be null after the
    // refusal.
    EXPECT_EQ(QZXCrypt_GenerateKeyPair(100, 0, &raw), QZX_KEY_CREATION_FAILED);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(ToolkitKeyPairs, RsaPublicKeyFromNumbersEqualsOpensslsAndGivesBackTheModulus)
{
    const std::string text = opensslSays({"rsa", "-pubin", "-in", pub("rsa"), "-modulus", "-noout"});
    // openssl prints "Modulus=" and the hex digits, so the number starts one past the equals sign.
    const std::string modulus = bytesOfHex(text.substr(text.find('=') + 1));
    const std::string exponent = bytesOfHex("010001");
    // A leading zero byte is the same number.
    for (const std::string& given : {modulus, std::string(1, '\0') + modulus}) {
        CryptHandle* raw = nullptr;
        ASSERT_EQ(
            QZXCrypt_CreateRSAPublicKey(ucharsOf(given), size32(given), ucharsOf(exponent), size32(exponent), 0, &raw),
            QZX_OK);
        Handle key(raw);
        EXPECT_EQ(key->kind, QZX_KIND_PUBLIC_KEY);
        // A DER integer has exactly one encoding, so the extra zero byte in the second round must
        // not show up in the output.
        EXPECT_EQ(readFileOrThrow(derFile(key.get(), QZX_KIND_PUBLIC_KEY, "rsa.der")), publicDer("rsa"));
        OwnedBlob back;
        ASSERT_EQ(QZXCrypt_PublicKeyGetModulus(key.get(), &back), QZX_OK);
        // The modulus comes back without padding: 256 bytes in both rounds, although the second
        // round passed in 257.
        EXPECT_EQ(back.str(), modulus);
    }
    CryptHandle* raw = nullptr;
    // Each of these calls leaves out one pointer and keeps the rest valid. The literal lengths are
    // the true ones: 256 bytes for a 2048-bit modulus and 3 for the exponent.
    EXPECT_EQ(QZXCrypt_CreateRSAPublicKey(nullptr, 0, ucharsOf(exponent), 3, 0, &raw), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_CreateRSAPublicKey(ucharsOf(modulus), 256, nullptr, 0, 0, &raw), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_CreateRSAPublicKey(ucharsOf(modulus), 256, ucharsOf(exponent), 3, 0, nullptr), QZX_BAD_ARGUMENT);
}

TEST_F(ToolkitKeyPairs, EcPublicKeyFromEveryFormOfThePoint)
{
    // The coordinate is the field size in whole bytes; 521 bits need 66. An uncompressed point is
    // 04, X and Y, so 65, 97 or 133 bytes. A compressed one is a sign byte and X, so 33, 49 or 67
    // bytes.
    const struct {
        const char* name;
        const std::string& oid;
        std::size_t coordinate;
    } curves[] = {{"p256", kP256Oid, 32}, {"p384", kP384Oid, 48}, {"p521", kP521Oid, 66}};
    for (const auto& curve : curves) {
        SCOPED_TRACE(curve.name);
        // The points end the SubjectPublicKeyInfo, uncompressed and compressed.
        const std::string spki = publicDer(curve.name);
        const std::string point = spki.substr(spki.size() - (2 * curve.coordinate + 1));
        // Guards the slice above: if the encoding did not end with an uncompressed point of this
        // size, the forms built from it would mean nothing.
        ASSERT_EQ(point[0], '\x04');
        const std::string compressedPath = file("compressed.der");
        opensslSays({"ec", "-pubin", "-in", pub(curve.name), "-conv_form", "compressed", "-outform", "DER", "-out",
                     compressedPath});
        const std::string compressedSpki = readFileOrThrow(compressedPath);
        // The same tail slice, now for one coordinate and the leading 02 or 03 that tells which of
        // the two Y values is meant.
        const std::string compressed = compressedSpki.substr(compressedSpki.size() - (curve.coordinate + 1));
        std::vector<std::string> forms{point, compressed};
        // One length byte holds up to 127. The points of 65 and 97 bytes get the third form; the
        // P-521 point has 133 bytes, would need a longer header and is tried in two forms only.
        if (point.size() < 128) // behind the OCTET STRING header that DER keys carry
            forms.push_back(std::string("\x04", 1) + static_cast<char>(point.size()) + point);
        for (const std::string& form : forms) {
            CryptHandle* raw = nullptr;
            ASSERT_EQ(QZXCrypt_CreateECPublicKey(ucharsOf(form), size32(form), ucharsOf(curve.oid), size32(curve.oid),
                                                 0, &raw),
                      QZX_OK)
                << form.size();
            Handle key(raw);
            // Whatever form went in, the key must encode with the uncompressed point, as openssl
            // wrote it.
            EXPECT_EQ(readFileOrThrow(derFile(key.get(), QZX_KIND_PUBLIC_KEY, "ec.der")), spki);
            OwnedBlob modulus;
            // An EC key has no modulus, so the handle is accepted and the key refused.
            EXPECT_EQ(QZXCrypt_PublicKeyGetModulus(key.get(), &modulus), QZX_BAD_KEY);
        }
    }
}

TEST_F(ToolkitKeyPairs, EcPublicKeyRefusals)
{
    const std::string spki = publicDer("p256");
    const std::string point = spki.substr(spki.size() - 65);
    std::string offCurve = point;
    // Flips the lowest bit of Y and keeps X. Only two Y values belong to a given X, so the changed
    // point is not on the curve.
    offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
    // Each case spoils one input. substr(2) cuts off the 06 08 header and leaves the bare
    // identifier content. The secp256k1 identifier is well formed but names a curve outside the
    // three accepted above. A 65-byte point cannot be one of P-384, which needs 97 bytes
    // uncompressed or 49 compressed.
    const struct {
        const char* what;
        std::string point;
        std::string oid;
    } cases[] = {
        {"identifier without tag and length", point, kP256Oid.substr(2)},
        {"secp256k1", point, bytesOfHex("06052B8104000A")},
        {"point off the curve", offCurve, kP256Oid},
        {"point of another curve", point, kP384Oid},
        {"no point", "", kP256Oid},
    };
    // Emptied so that the searches after the loop see only what the refusals wrote.
    Traces::take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CryptHandle* raw = nullptr;
        EXPECT_EQ(
            QZXCrypt_CreateECPublicKey(ucharsOf(c.point), size32(c.point), ucharsOf(c.oid), size32(c.oid), 0, &raw),
            QZX_BAD_ARGUMENT);
        EXPECT_EQ(raw, nullptr);
    }
    const std::string traces = Traces::take();
    EXPECT_NE(traces.find("SSL_F_SSL3_GET_CLIENT_KEY_EXCHANGE, ERR_R_EC_LIB"), std::string::npos) << traces;
    // 65 is the size of the point passed in by the first four cases.
    EXPECT_NE(traces.find("ecpoint 65 "), std::string::npos) << traces;
    CryptHandle* raw = nullptr;
    // With the point or the identifier missing the result is the same as for a malformed one. 10
    // is the full size of the P-256 identifier, header included.
    EXPECT_EQ(QZXCrypt_CreateECPublicKey(nullptr, 0, ucharsOf(kP256Oid), 10, 0, &raw), QZX_BAD_ARGUMENT);
    EXPECT_EQ(QZXCrypt_CreateECPublicKey(ucharsOf(point), 65, nullptr, 0, 0, &raw), QZX_BAD_ARGUMENT);
}

TEST_F(ToolkitKeyPairs, GetPublicKeyTakesOnlyPrivateKeyHandles)
{
    orvane::test::KeyHandle publicKey(pub("rsa"), false);
    CryptHandle* raw = nullptr;
    Traces::take();
    // The wrong kind and the missing handle have different results and also different trace lines,
    // and both are checked.
    EXPECT_EQ(QZXCrypt_GetPublicKey(publicKey, &raw), QZX_KIND_MISMATCH);
    EXPECT_EQ(QZXCrypt_GetPublicKey(nullptr, &raw), QZX_BAD_ARGUMENT);
    const std::string traces = Traces::take();
    EXPECT_NE(traces.find("hPriKey type mismatch"), std::string::npos) << traces;
    EXPECT_NE(traces.find("hPriKey is NULL"), std::string::npos) << traces;
    orvane::test::KeyHandle privateKey(priv("p384"), true);
    EXPECT_EQ(QZXCrypt_GetPublicKey(privateKey, nullptr), QZX_BAD_ARGUMENT);
    ASSERT_EQ(QZXCrypt_GetPublicKey(privateKey, &raw), QZX_OK);
    Handle half(raw);
    // After the refusals the same raw pointer receives a real key, compared with openssl's own
    // public file for it.
    EXPECT_EQ(readFileOrThrow(derFile(half.get(), QZX_KIND_PUBLIC_KEY, "p384.der")), publicDer("p384"));
}

// The value of a field "name:" of openssl's key text: hex lines up to the
// next field.
std::string fieldOf(const std::string& text, const std::string& name)
{
    // Looking for the name between a newline and a colon makes it match a whole heading, not a
    // part of another line.
    std::size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos)
        throw std::runtime_error("no " + name + " in " + text);
    at = text.find('\n', at + 1) + 1;
    std::string hex;
    // Value lines are indented and the next heading is not, so the first line without a leading
    // blank ends the field.
    while (at < text.size() && text[at] == ' ') {
        const std::size_t end = text.find('\n', at);
        hex += text.substr(at, end - at);
        at = end + 1;
    }
    // The joined lines still contain blanks and colons, which bytesOfHex has to pass over.
    return bytesOfHex(hex);
}

TEST_F(ToolkitKeyPairs, RsaPrivateKeyFromOpensslsPrimesPassesItsCheck)
{
    const std::string text = opensslSays({"rsa", "-in", priv("rsa"), "-text", "-noout"});
    // openssl prints a 00 in front of a number whose top bit is set, so a 1024-bit prime arrives
    // here as 129 bytes and the toolkit has to take it with that zero.
    const std::string p = fieldOf(text, "prime1");
    const std::string q = fieldOf(text, "prime2");
    const std::string e = bytesOfHex("010001");
    // Kept as printed text, because it is only compared with the same command's output for the
    // assembled key.
    const std::string modulus = opensslSays({"rsa", "-in", priv("rsa"), "-modulus", "-noout"});
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        const std::string& first = swapped ? q : p;
        const std::string& second = swapped ? p : q;
        CryptHandle* raw = nullptr;
        ASSERT_EQ(QZXCrypt_CreateRSAPrivateKey(ucharsOf(first), size32(first), ucharsOf(second), size32(second),
                                               ucharsOf(e), size32(e), 0, &raw),
                  QZX_OK);
        Handle key(raw);
        EXPECT_EQ(key->kind, QZX_KIND_PRIVATE_KEY);
        const std::string path = derFile(key.get(), QZX_KIND_PRIVATE_KEY, "assembled.der");
        // The check recomputes the relations between the primes, the exponents and the
        // coefficient, so it covers the values the toolkit had to derive from p, q and e.
        EXPECT_NE(opensslSays({"rsa", "-inform", "DER", "-in", path, "-check", "-noout"}).find("RSA key ok"),
                  std::string::npos);
        EXPECT_EQ(opensslSays({"rsa", "-inform", "DER", "-in", path, "-modulus", "-noout"}), modulus);
        // p is the larger prime, whatever the order given.
        OwnedBlob keyP, keyQ;
        ASSERT_EQ(QZXCrypt_KeyP(key.get(), &keyP), QZX_OK);
        ASSERT_EQ(QZXCrypt_KeyQ(key.get(), &keyQ), QZX_OK);
        // Both primes have 1024 bits, and big-endian strings of equal length sort like the numbers
        // they hold.
        EXPECT_GT(keyP.str(), keyQ.str());
    }
}

TEST_F(ToolkitKeyPairs, RsaPrivateKeyRefusals)
{
    const std::string seven("\x07", 1), eleven("\x0B", 1), five("\x05", 1), three("\x03", 1), zero;
    // With p = 7, p-1 is 6 and shares the factor 3 with e, so no private exponent exists. With 11
    // and 5 the product (p-1)(q-1) is 40, and 3 has an inverse: 3 * 27 = 81 = 2 * 40 + 1. A null
    // pointer in the table means the argument is missing, which has a different result from a
    // prime given with length 0.
    const struct {
        const char* what;
        const std::string* p;
        const std::string* q;
        const std::string* e;
        uint32_t result;
    } cases[] = {
        {"3 divides p-1", &seven, &eleven, &three, QZX_KEY_CREATION_FAILED},
        {"empty prime", &zero, &eleven, &three, QZX_KEY_CREATION_FAILED},
        {"no p", nullptr, &eleven, &three, QZX_BAD_ARGUMENT},
        {"no q", &eleven, nullptr, &three, QZX_BAD_ARGUMENT},
        {"no e", &eleven, &five, nullptr, QZX_BAD_ARGUMENT},
        {"small but sound", &eleven, &five, &three, QZX_OK},
    };
    // These two turn a null table entry into a null pointer with length 0, so one call serves all
    // cases.
    const auto data = [](const std::string* s) { return s != nullptr ? ucharsOf(*s) : nullptr; };
    const auto length = [](const std::string* s) { return s != nullptr ? size32(*s) : 0u; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CryptHandle* raw = nullptr;
        EXPECT_EQ(QZXCrypt_CreateRSAPrivateKey(data(c.p), length(c.p), data(c.q), length(c.q), data(c.e), length(c.e),
                                               0, &raw),
                  c.result);
        // A handle comes out exactly when the result is QZX_OK; a refusal leaves raw null.
        EXPECT_EQ(raw != nullptr, c.result == QZX_OK);
        // This runs after refusals too, so the free function also gets null here.
        QZXCryptFreeHandle(raw);
    }
    EXPECT_EQ(QZXCrypt_CreateRSAPrivateKey(ucharsOf(eleven), 1, ucharsOf(five), 1, ucharsOf(three), 1, 0, nullptr),
              QZX_BAD_ARGUMENT);
}

} // namespace
