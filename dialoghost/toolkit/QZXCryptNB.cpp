// Legacy NB files: the certificate file gives up one X.509 certificate,
// the secure-user file an RSA key (decrypted with two-key triple DES under
// the pass phrase's SHA-1) that is written with a certificate as PKCS#12.
// Both are walked element by element against fixed lists of tags, and no
// step looks past the end of its input.
#include "toolkit/QZXCryptInternal.h"
#include "toolkit/QZXCryptNB.h"
#include "toolkit/QZXCryptPKCS12.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

#include <openssl/err.h>

#include <climits>
#include <cstring>

namespace {

// Universal tag numbers the walks expect.
constexpr int kTagInteger = 2;
constexpr int kTagBitString = 3;
constexpr int kTagOctetString = 4;
constexpr int kTagEnumerated = 10;
// These are bare tag numbers, without class and constructed bits. A SEQUENCE is 16 here but starts
// with the byte 0x30 in the data, and 0x30 & 0x1F = 16.
constexpr int kTagSequence = 16;
constexpr int kTagPrintableString = 19;
constexpr int kTagGeneralizedTime = 24;

// Entering leaves the cursor on the first contents byte, so the next step reads a child; skipping
// leaves it on the following sibling.
constexpr int kEnter = 0;
constexpr int kSkip = 1;

// Upper limit for the encrypted key as well, since decryption writes as many bytes as it reads.
constexpr std::size_t kPlainBufferSize = 1024;
constexpr std::size_t kDesBlock = 8;

// One move of a walk: the tag expected at the cursor, and whether to go into the element or past
// it.
struct Step {
    int tag;
    int skip;
};

// A walk over one input: every step may look at the bytes up to its end.
class NbWalk {
public:
    NbWalk(const unsigned char* bytes, std::size_t length) : cursor_(bytes), end_(bytes + length) {}

    // On failure the cursor and length stay as they were, because checkNBFormat writes them only
    // once every check has passed.
    bool step(int tag, int skip) { return checkNBFormat(&cursor_, remaining(), tag, skip, &length_) == 0; }

    // Takes the list in order and stops at the first mismatch, with the cursor on the element that
    // did not fit.
    template <std::size_t N>
    bool steps(const Step (&list)[N])
    {
        for (const Step& s : list) {
            if (!step(s.tag, s.skip))
                return false;
        }
        return true;
    }

    // Moves over contents the last step entered; the step made sure they
    // lie within the input.
    void passContents() { cursor_ += length_; }

    const unsigned char* cursor() const { return cursor_; }
    long length() const { return length_; }
    long remaining() const { return static_cast<long>(end_ - cursor_); }

private:
    const unsigned char* cursor_;
    const unsigned char* end_;
    // Contents length of the last element stepped on. It describes the bytes at the cursor only
    // after an entering step; after a skip the cursor is already past them.
    long length_ = 0;
};

// The certificate file up to the list of entries.
const Step kCertHead[] = {{kTagSequence, kEnter}, {kTagPrintableString, kSkip}, {kTagEnumerated, kSkip},
                          {kTagSequence, kSkip},  {kTagSequence, kSkip},        {kTagSequence, kEnter}};
// Inside the chosen entry, up to the certificate.
const Step kCertEntry[] = {
    {kTagSequence, kEnter}, {kTagSequence, kSkip}, {kTagBitString, kSkip}, {kTagSequence, kSkip}};

// The secure-user file up to the list of key entries.
const Step kUserHead[] = {{kTagSequence, kEnter}, {kTagSequence, kEnter},   {kTagPrintableString, kSkip},
                          {kTagInteger, kSkip},   {kTagSequence, kSkip},    {kTagSequence, kSkip},
                          {kTagSequence, kSkip},  {kTagEnumerated, kSkip},  {kTagPrintableString, kSkip},
                          {kTagSequence, kSkip},  {kTagOctetString, kSkip}, {kTagSequence, kEnter}};
// Inside the chosen key entry, up to the encrypted key.
const Step kUserEntry[] = {{kTagSequence, kEnter},   {kTagPrintableString, kEnter}, {kTagGeneralizedTime, kSkip},
                           {kTagEnumerated, kSkip},  {kTagBitString, kSkip},        {kTagEnumerated, kSkip},
                           {kNbAnyTag, kEnter},      {kTagSequence, kEnter},        {kTagSequence, kSkip},
                           {kTagOctetString, kEnter}};

// Passes over the first entry of a list when the selector is positive.
bool chooseEntry(NbWalk& walk, int selector)
{
    // The selector is no index: 1 and 5 both pass over exactly one entry, while 0 and negative
    // values take the first.
    return selector <= 0 || walk.step(kTagSequence, kSkip);
}

// Hands out a copy in toolkit memory, which the caller releases with QZCryptMemFree. Both outputs
// stay untouched when the allocation fails.
uint32_t copyOut(const unsigned char* bytes, std::size_t length, unsigned char** out, uint32_t* outLength)
{
    auto* block = static_cast<unsigned char*>(QZCryptMemAlloc(length));
    if (block == nullptr)
        return QZX_NO_MEMORY;
    std::memcpy(block, bytes, length);
    *out = block;
    *outLength = static_cast<uint32_t>(length);
    return QZX_OK;
}

uint32_t certFromNb(const unsigned char* file, uint32_t length, int selector, unsigned char** out, uint32_t* outLength)
{
    if (file == nullptr || out == nullptr || outLength == nullptr)
        return QZX_BAD_ARGUMENT;
    NbWalk walk(file, length);
    // The three parts continue from one another's cursor, so their order is the order of the file.
    // A mismatch anywhere answers -1 (0xFFFFFFFF) instead of one of the toolkit's codes.
    if (!walk.steps(kCertHead) || !chooseEntry(walk, selector) || !walk.steps(kCertEntry))
        return static_cast<uint32_t>(-1);
    // Kept before the step so that the copy takes in the certificate's own header. Skipping the
    // element puts the cursor on its end, and the difference is the full encoded size.
    const unsigned char* start = walk.cursor();
    if (!walk.step(kTagSequence, kSkip))
        return static_cast<uint32_t>(-1);
    return copyOut(start, static_cast<std::size_t>(walk.cursor() - start), out, outLength);
}

// SHA-1 of the pass phrase through a toolkit hash handle, into digest.
uint32_t passPhraseDigest(const char* passPhrase, orvane::SecretBytes& digest)
{
    CryptHandle* hash = nullptr;
    if (const uint32_t result = QZXCrypt_HashInit(&hash, QZX_DIGEST_SHA1))
        return result;
    digest.assign(20, 0);
    // The blob points straight into digest, so QZXCrypt_HashFinal fills that buffer instead of
    // allocating one. Its 20 bytes are exactly the size of a SHA-1 result.
    CryptBlob blob{digest.size(), digest.data()};
    uint32_t result = QZXCrypt_HashUpdate(hash, reinterpret_cast<const unsigned char*>(passPhrase),
                                          static_cast<uint32_t>(std::strlen(passPhrase)), 0);
    if (result == QZX_OK)
        result = QZXCrypt_HashFinal(hash, 0, &blob); // frees the handle
    // Reached with a live handle after a failed update or a failed final; a successful final has
    // already freed it.
    if (result != QZX_OK)
        QZXCryptFreeHandle(hash);
    return result;
}

// The value bytes of the INTEGER at the walk's cursor, after its header.
bool takeInteger(NbWalk& walk, orvane::SecretBytes& value)
{
    if (!walk.step(kTagInteger, kEnter))
        return false;
    const unsigned char* start = walk.cursor();
    // A leading zero byte that keeps the INTEGER positive is copied too. It does no harm, as the
    // value is later read as an unsigned big-endian number.
    value.assign(start, start + walk.length());
    walk.passContents();
    return true;
}

using KeyPtr = orvane::OsslPtr<EVP_PKEY, EVP_PKEY_free>;
using P12Ptr = orvane::OsslPtr<PKCS12, PKCS12_free>;

// Decrypts the encrypted key and takes its primes p and q.
uint32_t primesOf(const unsigned char* encrypted, std::size_t length, const orvane::SecretBytes& digest,
                  orvane::SecretBytes& p, orvane::SecretBytes& q)
{
    // A key of this format fits the plain-text buffer in whole blocks.
    if (length > kPlainBufferSize || length % kDesBlock != 0)
        return QZX_BAD_KEY;
    // The 20 digest bytes are split: 0 to 15 are the two DES keys, and 16 to 19 are written twice
    // to fill the eight-byte IV.
    orvane::SecretBytes key(digest.begin(), digest.begin() + 16);
    orvane::SecretBytes iv(kDesBlock);
    std::memcpy(iv.data(), digest.data() + 16, 4);
    std::memcpy(iv.data() + 4, digest.data() + 16, 4);
    orvane::SecretBytes copy(encrypted, encrypted + length);
    // Zero-filled, so an empty input leaves plain[0] at 0 and is refused by the test below.
    orvane::SecretBytes plain(kPlainBufferSize, 0);
    cbc_decrypt_2k(key.data(), iv.data(), plain.data(), copy.data(), copy.size());
    // The key must begin with a SEQUENCE. A wrong pass phrase can still yield this byte by chance,
    // about once in 256 times, and then the walk below has to refuse the result.
    if (plain[0] != 0x30)
        return QZX_BAD_KEY; // wrong pass phrase or damaged file
    // Bounded by the decrypted length, not the buffer size, so the zero padding is never read as
    // data.
    NbWalk walk(plain.data(), length);
    // Inside the SEQUENCE the first two INTEGERs are passed over, and the third and fourth are
    // taken as p and q.
    if (!walk.step(kTagSequence, kEnter) || !walk.step(kTagInteger, kSkip) || !walk.step(kTagInteger, kSkip) ||
        !takeInteger(walk, p) || !takeInteger(walk, q))
        return static_cast<uint32_t>(-1);
    return QZX_OK;
}

// Hashes the pass phrase, walks to the encrypted key, decrypts it for the primes, rebuilds the RSA
// key and packs it with the certificate. The same pass phrase opens the old file and is given to
// the PKCS#12 builder. The certificate handle stays the caller's.
uint32_t secUserToPfx(const unsigned char* file, uint32_t length, const char* passPhrase, CryptHandle* hCert,
                      int selector, unsigned char** out, uint32_t* outLength)
{
    if (file == nullptr || passPhrase == nullptr || *passPhrase == '\0')
        return QZX_BAD_ARGUMENT;
    QZX_REQUIRE_HANDLE(hCert, QZX_KIND_CERTIFICATE, "hCert");
    if (out == nullptr || outLength == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    orvane::SecretBytes digest;
    if (const uint32_t result = passPhraseDigest(passPhrase, digest))
        return result;
    NbWalk walk(file, length);
    if (!walk.steps(kUserHead) || !chooseEntry(walk, selector) || !walk.steps(kUserEntry))
        return static_cast<uint32_t>(-1);
    orvane::SecretBytes p, q;
    // The last entry step went into the OCTET STRING, so cursor and length describe exactly the
    // encrypted bytes.
    if (const uint32_t result = primesOf(walk.cursor(), static_cast<std::size_t>(walk.length()), digest, p, q))
        return result;
    // 65537 in big-endian form. The key is rebuilt from the two primes and this fixed exponent; no
    // other number is taken from the decrypted data.
    static const unsigned char kExponent[] = {0x01, 0x00, 0x01};
    EVP_PKEY* made = nullptr;
    if (qzxCrypt_CreateRSAPrivateKey(p.data(), static_cast<uint32_t>(p.size()), q.data(),
                                     static_cast<uint32_t>(q.size()), kExponent, sizeof kExponent, 0,
                                     &made) != QZX_OK) {
        // Whatever the cause, the caller sees one code for numbers that give no usable key, and
        // OpenSSL's error queue is left empty.
        ERR_clear_error();
        return QZX_BAD_KEY;
    }
    KeyPtr key(made);
    P12Ptr p12(qzxBuildPkcs12(passPhrase, key.get(), static_cast<X509*>(hCert->object), nullptr));
    if (!p12) {
        ERR_clear_error();
        return QZX_BAD_KEY;
    }
    return qzxPkcs12ToBlock(p12.get(), out, outLength);
}

// Assembled byte by byte, so the result does not depend on the host's byte order: 01 02 03 04
// gives 0x04030201, and storeLittleEndian restores the same four bytes.
std::uint32_t littleEndianWord(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void storeLittleEndian(std::uint32_t word, unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

} // namespace

// Reads the length bytes after a tag. It returns 1 and moves the cursor on success, or 0 with the
// cursor unmoved. Limit counts the bytes available from the cursor.
int qzxasn1_get_length(const unsigned char** cursor, int* indefinite, long* length, long limit)
{
    const unsigned char* p = *cursor;
    long left = limit;
    if (left < 1)
        return 0;
    const unsigned char first = *p++;
    --left;
    *indefinite = 0;
    // Three forms: 0x80 alone is the indefinite form and reports length 0; a byte below 0x80 is
    // the length itself; otherwise the low seven bits count the length bytes that follow. So 82 04
    // B0 gives 4 * 256 + 176 = 1200.
    if (first == 0x80) {
        *indefinite = 1;
        *length = 0;
    } else if (!(first & 0x80)) {
        *length = first;
    } else {
        if (left < 1)
            return 0;
        long value = 0;
        for (int count = first & 0x7F; count > 0; --count) {
            // Tested before the shift, so the value cannot overflow a long or turn negative;
            // checkNBFormat relies on that when it compares it with the bytes left.
            if (value > (LONG_MAX >> 8))
                return 0;
            value = (value << 8) | *p++;
            --left;
            // Also fails after the last length byte if nothing follows it, so a long-form length
            // must have at least one more byte behind it.
            if (left < 1)
                return 0;
        }
        *length = value;
    }
    *cursor = p;
    return 1;
}

// Reads one tag and length header. The result combines the constructed and indefinite bits, or is
// kQzxHeaderError; the cursor, tag and class are written only on success.
int qzxASN1_get_object(const unsigned char** cursor, long* length, int* tag, int* cls, long limit)
{
    const unsigned char* p = *cursor;
    long left = limit;
    if (left <= 0)
        return kQzxHeaderError;
    const int constructed = *p & kQzxConstructed;
    const int tagClass = *p & 0xC0;
    long number = *p & 0x1F;
    // All five bits set announce a tag number in the following bytes, seven bits each, with the
    // top bit marking that more come: 1F 81 01 gives (1 << 7) | 1 = 129.
    if (number == 0x1F) {
        ++p;
        if (--left == 0)
            return kQzxHeaderError;
        number = 0;
        while (*p & 0x80) {
            // Keeps the number within an int, which is what the tag output can hold. The same test
            // is needed for the final byte after the loop.
            if (number > (INT_MAX >> 7))
                return kQzxHeaderError;
            number = (number << 7) | (*p++ & 0x7F);
            if (--left == 0)
                return kQzxHeaderError;
        }
        if (number > (INT_MAX >> 7))
            return kQzxHeaderError;
        number = (number << 7) | (*p++ & 0x7F);
        if (--left == 0)
            return kQzxHeaderError;
    } else {
        ++p;
        if (--left == 0)
            return kQzxHeaderError;
    }
    int indefinite = 0;
    if (!qzxasn1_get_length(&p, &indefinite, length, left))
        return kQzxHeaderError;
    *tag = static_cast<int>(number);
    *cls = tagClass;
    *cursor = p;
    return constructed | indefinite;
}

// Checks one element and moves the cursor either to its contents or past them. It answers 0, or -1
// with the cursor and length unchanged. With kNbAnyTag any tag number is accepted.
int checkNBFormat(const unsigned char** cursor, long limit, int expectedTag, int skip, long* length)
{
    const unsigned char* p = *cursor;
    long contents = 0;
    int tag = 0;
    int cls = 0;
    if (qzxASN1_get_object(&p, &contents, &tag, &cls, limit) & kQzxHeaderError)
        return -1;
    if (expectedTag != kNbAnyTag && tag != expectedTag)
        return -1;
    // An element whose contents run past the input is refused.
    if (contents > limit - (p - *cursor))
        return -1;
    if (skip > 0)
        p += contents;
    *length = contents;
    *cursor = p;
    return 0;
}

void init2(const unsigned char key[8], orvane::des::Schedule& schedule)
{
    orvane::des::makeSchedule(schedule, key);
}

// The words are turned back into their original byte order, run through DES and split again. They
// arrive by value, so out may be the array they came from, as in cbc_decrypt_2k.
void procBlock(std::uint32_t left, std::uint32_t right, std::uint32_t out[2], const orvane::des::Schedule& schedule,
               int direction)
{
    unsigned char bytes[8];
    storeLittleEndian(left, bytes);
    storeLittleEndian(right, bytes + 4);
    const std::uint64_t block = orvane::des::cryptBlock(schedule, orvane::des::loadBlock(bytes), direction == 0);
    orvane::des::storeBlock(block, bytes);
    out[0] = littleEndianWord(bytes);
    out[1] = littleEndianWord(bytes + 4);
    orvane::wipe(bytes, sizeof bytes);
}

// The plain buffer needs room for all whole blocks and must not overlap the input, since each
// encrypted block is read again after its plain text is written. The caller's IV is changed: it
// ends up as the last encrypted block.
int cbc_decrypt_2k(const unsigned char key[16], unsigned char iv[8], unsigned char* plain,
                   const unsigned char* encrypted, std::size_t length)
{
    orvane::des::Schedule first{}, second{};
    init2(key, first);
    init2(key + 8, second);
    // Only whole blocks are processed: with 20 bytes the offsets are 0 and 8, and the last four
    // bytes are ignored.
    for (std::size_t offset = 0; offset + kDesBlock <= length; offset += kDesBlock) {
        const unsigned char* c = encrypted + offset;
        std::uint32_t words[2] = {littleEndianWord(c), littleEndianWord(c + 4)};
        // Two-key triple DES undone: the first key is used at both ends, with the second key in
        // the opposite direction between them.
        procBlock(words[0], words[1], words, first, 0);
        procBlock(words[0], words[1], words, second, 1);
        procBlock(words[0], words[1], words, first, 0);
        words[0] ^= littleEndianWord(iv);
        words[1] ^= littleEndianWord(iv + 4);
        storeLittleEndian(words[0], plain + offset);
        storeLittleEndian(words[1], plain + offset + 4);
        // Each plain block is combined with the encrypted block before it, so this one is kept for
        // the next round.
        std::memcpy(iv, c, kDesBlock);
        orvane::wipe(words, sizeof words);
    }
    orvane::wipe(first.data(), sizeof first);
    orvane::wipe(second.data(), sizeof second);
    return 0;
}

uint32_t QZXCrypt_NBCert2X509Cert(const unsigned char* file, uint32_t length, int selector, unsigned char** out,
                                  uint32_t* outLength)
{
    return qzxGuarded([&] { return certFromNb(file, length, selector, out, outLength); });
}

uint32_t QZXCrypt_NBSecUser2PFX(const unsigned char* file, uint32_t length, const char* passPhrase, CryptHandle* hCert,
                                int selector, unsigned char** out, uint32_t* outLength)
{
    return qzxGuarded([&] { return secUserToPfx(file, length, passPhrase, hCert, selector, out, outLength); });
}
