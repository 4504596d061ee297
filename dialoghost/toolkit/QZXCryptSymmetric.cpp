// The symmetric side: keys and IVs derived from pass phrases (PBKDF1 and
// PBKDF2), symmetric key handles run in init, update and final steps (CBC,
// ECB, RC4, AES-GCM), and one-call DES and triple DES.
#include "toolkit/QZXCryptInternal.h"

#include "orvane/OpenSslPtr.h"
#include "orvane/Secret.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

// A symmetric key handle's object (kind 10, no tables). The key and IV
// never change after creation; the context runs one operation at a time.
struct QzxSymmetricKey {
    // Owned by the record, as is the cipher below; qzxFreeSymmetricKey frees both.
    EVP_CIPHER_CTX* context;
    EVP_CIPHER* cipher;
    // Sized for the longest key in the table, the 32 bytes of AES-256; a shorter key fills only
    // the front.
    unsigned char key[32];
    // Used by an init that brings no IV of its own.
    unsigned char iv[32];
    // Read only by the GCM init, which has to tell OpenSSL how long the IV is.
    int ivLength;
    // Bytes given to the running operation since its init, to tell whether
    // a final step without padding would be left with a partial block.
    uint64_t fed;
};

// Frees the OpenSSL objects, then overwrites the whole record, key and IV included, before its
// memory goes back to the allocator. RecordRelease also comes here for a record that never reached
// a handle, so context and cipher may still be null; both OpenSSL free functions accept that.
void qzxFreeSymmetricKey(void* object)
{
    auto* record = static_cast<QzxSymmetricKey*>(object);
    if (record == nullptr)
        return;
    EVP_CIPHER_CTX_free(record->context);
    EVP_CIPHER_free(record->cipher);
    // The wipe has to follow the two frees, which still read their pointers from the record, and
    // precede the release of the memory.
    orvane::wipe(record, sizeof *record);
    QZCryptMemFree(record);
}

namespace {

using CipherCtxPtr = orvane::OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdCtxPtr = orvane::OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

// Cleans up a half-made record on an early return; wrapRecord ends this ownership once a handle
// holds the record.
struct RecordRelease {
    void operator()(QzxSymmetricKey* record) const noexcept { qzxFreeSymmetricKey(record); }
};
using RecordPtr = std::unique_ptr<QzxSymmetricKey, RecordRelease>;

// The three mode bits are read from the flags given when a key is created. With none of them set,
// chooseCipher takes the table's CBC name.
constexpr int kEcb = 0x10;
constexpr int kCbc = 0x20;
constexpr int kGcm = 0x80;
// Shares its value with kEcb without a clash: this one is read from the flags of the init and
// final steps, kEcb from those of key creation.
constexpr int kNoPadding = 0x10;
// Masks the field that picks the derivation. byteToKey accepts 0x000, 0x100 and 0x200 in it and
// refuses other values, such as 0x300.
constexpr int kDerivation = 0xF00;
constexpr int kPbkdf1 = 0x100;
constexpr int kPbkdf2 = 0x000;
constexpr int kPbkdf2Alt = 0x200;
// Size of the local buffer encryptFinal reads a tag into, and so the longest tag it can return.
constexpr int kMaxTag = 16;
// Row 3 of the table has no cipher names, so chooseCipher turns this number away before it looks
// there.
constexpr int kAlgorithmUnsupported = 3;
constexpr int kAlgorithmTripleDes = 2;
constexpr int kAlgorithmRc4 = 4;
// From this row to the end of the table the algorithms have a GCM name. In the rows before it that
// name is null, and the GCM flag has no effect.
constexpr int kAlgorithmFirstAes = 5;
constexpr int kDesBlock = 8;

// Cipher names by mode, and the key and IV lengths, of each algorithm.
struct Algorithm {
    const char* cbc;
    const char* ecb;
    const char* gcm;
    int keyLength;
    // The IV length CBC needs, and the one generateKey derives. A GCM key made by createKey brings
    // its own length instead.
    int ivLength;
};

// Indexed by the algorithm number, so rows must not be moved: 2 is triple DES, 4 is RC4, and 5 to
// 7 are AES with 128, 192 and 256 bits.
const Algorithm kAlgorithms[] = {
    {"DES-CBC", "DES-ECB", nullptr, 8, 8},
    {"DES-CBC", "DES-ECB", nullptr, 8, 8},
    {"DES-EDE3-CBC", "DES-EDE3", nullptr, 24, 8},
    {nullptr, nullptr, nullptr, 0, 0},
    {"RC4", "RC4", nullptr, 16, 0},
    {"aes-128-cbc", "aes-128-ecb", "aes-128-gcm", 16, 16},
    {"aes-192-cbc", "aes-192-ecb", "aes-192-gcm", 24, 16},
    {"aes-256-cbc", "aes-256-ecb", "aes-256-gcm", 32, 16},
};

// Traces in the toolkit's form, naming the public operation.
#define QZX_OP_TRACE(operation, text) qzlog(QZLOG_DEBUG, "%s %d %s %s", QZX_UNIT, __LINE__, operation, text)

// The cipher name the algorithm and the mode bits choose; 5004 or 5005 when
// they choose none. GCM is only offered where allowGcm is set.
uint32_t chooseCipher(int algorithm, int flags, bool allowGcm, const Algorithm*& entry, const char*& name)
{
    if (algorithm == kAlgorithmUnsupported)
        return QZX_NO_ALGORITHM;
    if (algorithm < 0 || algorithm >= static_cast<int>(std::size(kAlgorithms)))
        return QZX_BAD_ARGUMENT;
    entry = &kAlgorithms[algorithm];
    // RC4 is a stream cipher without block modes, so the mode bits are ignored here rather than
    // refused.
    if (algorithm == kAlgorithmRc4) {
        name = entry->cbc;
        return QZX_OK;
    }
    // With algorithm 6, flags 0x10 give aes-192-ecb, 0x20 or 0 give aes-192-cbc, and 0x30 is
    // refused.
    const int mode = flags & (kEcb | kCbc);
    if (mode == (kEcb | kCbc))
        return QZX_BAD_ARGUMENT;
    // GCM excludes the other modes: 0x80 with algorithm 5 gives aes-128-gcm, but 0x90 or 0xA0 is
    // refused. Without allowGcm the bit is not looked at, and 0x80 alone ends up as CBC.
    if (allowGcm && algorithm >= kAlgorithmFirstAes && (flags & kGcm)) {
        if (mode != 0)
            return QZX_BAD_ARGUMENT;
        name = entry->gcm;
        return QZX_OK;
    }
    name = mode == kEcb ? entry->ecb : entry->cbc;
    return QZX_OK;
}

// Steps 1 to 3 of making a key handle: a zeroed record with its context
// (key-wrap ciphers allowed) and cipher.
uint32_t newRecord(CryptHandle** out, int algorithm, int flags, bool allowGcm, RecordPtr& record,
                   const Algorithm*& entry)
{
    if (out == nullptr)
        return QZX_BAD_ARGUMENT;
    QZXCryptInitialize();
    // Any return from here on may pass the record to qzxFreeSymmetricKey, so context and cipher
    // must read as null until they are set.
    record.reset(static_cast<QzxSymmetricKey*>(QZCryptMemAlloc(sizeof(QzxSymmetricKey))));
    if (!record)
        return QZX_NO_MEMORY;
    const char* name = nullptr;
    if (const uint32_t result = chooseCipher(algorithm, flags, allowGcm, entry, name))
        return result;
    record->context = EVP_CIPHER_CTX_new();
    if (record->context == nullptr)
        return QZX_NO_MEMORY;
    // OpenSSL looks at this flag when an init sets the cipher. A reset of the context clears it,
    // which is why startOperation sets it again.
    EVP_CIPHER_CTX_set_flags(record->context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // The fetch gives null when no loaded provider offers the name. The error queue is then
    // emptied, so the caller sees only the toolkit's code.
    record->cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (record->cipher == nullptr) {
        ERR_clear_error();
        return QZX_NO_ALGORITHM;
    }
    return QZX_OK;
}

// Moves the record into a new handle. Ownership is given up only after the handle exists; on
// failure the caller's RecordPtr still frees the record.
uint32_t wrapRecord(RecordPtr& record, CryptHandle** out)
{
    const uint32_t result = qzxCryptCreateHandle(out, QZX_KIND_CIPHER, record.get(), nullptr, nullptr);
    if (result == QZX_OK)
        record.release();
    return result;
}

// Makes a handle from a raw key and IV. Because newRecord runs first, an unknown algorithm is
// reported ahead of a missing key or a wrong length. The key length must equal the table's, except
// that triple DES also takes 16 bytes.
uint32_t createKey(int algorithm, const unsigned char* key, int keyLength, const unsigned char* iv, int ivLength,
                   int flags, CryptHandle** out)
{
    RecordPtr record;
    const Algorithm* entry = nullptr;
    if (const uint32_t result = newRecord(out, algorithm, flags, true, record, entry))
        return result;
    if (key == nullptr)
        return QZX_BAD_ARGUMENT;
    if (algorithm == kAlgorithmTripleDes && keyLength == 16) {
        // Two-key triple DES: K1 K2 K1.
        std::memcpy(record->key, key, 16);
        // Bytes 0 to 7 go in again at 16 to 23, which fills the 24 bytes the cipher reads.
        std::memcpy(record->key + 16, key, 8);
    } else if (keyLength == entry->keyLength) {
        std::memcpy(record->key, key, static_cast<std::size_t>(keyLength));
    } else {
        return QZX_BAD_ARGUMENT;
    }
    // A GCM key cannot carry the CBC flag, so it skips this test and may have another IV length,
    // such as 12, within the limit of the record's array.
    if ((flags & kCbc) && ivLength != entry->ivLength)
        return QZX_BAD_ARGUMENT;
    if (ivLength < 0 || ivLength > static_cast<int>(sizeof record->iv))
        return QZX_BAD_ARGUMENT;
    // A null IV with a positive length is accepted: the length is kept, and the IV itself can come
    // with each init.
    if (iv != nullptr && ivLength > 0)
        std::memcpy(record->iv, iv, static_cast<std::size_t>(ivLength));
    record->ivLength = ivLength;
    return wrapRecord(record, out);
}

// Hashes first followed by second in one go. The init starts the context afresh, so one context
// serves all rounds of pbkdf1. All input is taken in before the digest is written, so out may be
// the same buffer as first. The out buffer needs room for the whole digest.
uint32_t digestOnce(EVP_MD_CTX* context, const EVP_MD* md, const unsigned char* first, std::size_t firstLength,
                    const unsigned char* second, std::size_t secondLength, unsigned char* out)
{
    if (EVP_DigestInit_ex(context, md, nullptr) != 1 || EVP_DigestUpdate(context, first, firstLength) != 1 ||
        EVP_DigestUpdate(context, second, secondLength) != 1 || EVP_DigestFinal_ex(context, out, nullptr) != 1) {
        ERR_clear_error();
        return QZX_GENERAL;
    }
    return QZX_OK;
}

// Used for salts as well as for key and IV buffers. Negative lengths must be stopped here, since a
// later cast to size_t would make them huge.
bool badOutput(const unsigned char* buffer, int length)
{
    return length < 0 || (buffer == nullptr && length > 0);
}

// Copies the derived bytes out: the key first, the IV after it.
void splitKeyIv(const unsigned char* derived, unsigned char* key, int keyLength, unsigned char* iv, int ivLength)
{
    // With a length of 0 the pointer may be null, so the copy is skipped altogether.
    if (keyLength > 0)
        std::memcpy(key, derived, static_cast<std::size_t>(keyLength));
    if (ivLength > 0)
        std::memcpy(iv, derived + keyLength, static_cast<std::size_t>(ivLength));
}

// PBKDF1: hashes pass phrase and salt together, rehashes the digest for the remaining rounds, and
// cuts key and IV from the result. The pass length must be exact; -1 is resolved by byteToKey and
// refused here.
uint32_t pbkdf1(const EVP_MD* md, const char* pass, int passLength, const unsigned char* salt, int saltLength,
                int iterations, unsigned char* key, int keyLength, unsigned char* iv, int ivLength)
{
    if (md == nullptr || passLength < 0 || (pass == nullptr && passLength > 0) || badOutput(salt, saltLength) ||
        badOutput(key, keyLength) || badOutput(iv, ivLength))
        return QZX_BAD_ARGUMENT;
    const int size = EVP_MD_get_size(md);
    // PBKDF1 cannot give more than one digest. A triple DES key with its IV needs 24 + 8 = 32
    // bytes, which SHA-256 just covers and SHA-1, with 20, does not.
    if (size <= 0 || keyLength + ivLength > size)
        return QZX_BAD_ARGUMENT;
    MdCtxPtr context(EVP_MD_CTX_new());
    if (!context)
        return QZX_NO_MEMORY;
    orvane::SecretBytes block(EVP_MAX_MD_SIZE);
    const auto* passBytes = reinterpret_cast<const unsigned char*>(pass != nullptr ? pass : "");
    if (const uint32_t result = digestOnce(context.get(), md, passBytes, static_cast<std::size_t>(passLength), salt,
                                           static_cast<std::size_t>(saltLength), block.data()))
        return result;
    // The count is unsigned: 0 and 1 both give the one hash above.
    const auto rounds = static_cast<uint32_t>(iterations);
    // Starts at 1 because the first hash is already done: a count of 3 runs this loop twice, for
    // three hashes in all.
    for (uint32_t round = 1; round < rounds; ++round) {
        if (const uint32_t result =
                digestOnce(context.get(), md, block.data(), static_cast<std::size_t>(size), nullptr, 0, block.data()))
            return result;
    }
    splitKeyIv(block.data(), key, keyLength, iv, ivLength);
    return QZX_OK;
}

// PBKDF2 with HMAC-SHA1, whatever digest the caller's flags may name. Key and IV are cut from one
// derived run: for 32 and 16 bytes, 48 are derived, the key from 0 to 31 and the IV from 32 to 47.
uint32_t pbkdf2(const char* pass, int passLength, const unsigned char* salt, int saltLength, int iterations,
                unsigned char* key, int keyLength, unsigned char* iv, int ivLength)
{
    if (passLength < 0 || (pass == nullptr && passLength > 0) || badOutput(salt, saltLength) ||
        badOutput(key, keyLength) || badOutput(iv, ivLength))
        return QZX_BAD_ARGUMENT;
    const std::size_t total = static_cast<std::size_t>(keyLength) + static_cast<std::size_t>(ivLength);
    // Asking for no bytes counts as success, and OpenSSL is not called.
    if (total == 0)
        return QZX_OK;
    orvane::SecretBytes derived(total);
    // A count below 1 runs one round, as it always has; OpenSSL 3 itself
    // refuses such counts.
    if (PKCS5_PBKDF2_HMAC_SHA1(pass != nullptr ? pass : "", passLength, salt, saltLength, std::max(iterations, 1),
                               static_cast<int>(total), derived.data()) != 1) {
        ERR_clear_error();
        return QZX_GENERAL;
    }
    splitKeyIv(derived.data(), key, keyLength, iv, ivLength);
    return QZX_OK;
}

// Settles the pass length, then picks the derivation from the flags. A null pass phrase counts as
// empty whatever length came with it, and -1 means a string ended by a zero byte. Other negative
// lengths are refused by the derivation itself.
uint32_t byteToKey(const char* pass, int passLength, const unsigned char* salt, int saltLength, int iterations,
                   int flags, unsigned char* key, int keyLength, unsigned char* iv, int ivLength)
{
    if (pass == nullptr)
        passLength = 0;
    else if (passLength == -1)
        passLength = static_cast<int>(std::strlen(pass));
    const int derivation = flags & kDerivation;
    if (derivation == kPbkdf2 || derivation == kPbkdf2Alt)
        return pbkdf2(pass, passLength, salt, saltLength, iterations, key, keyLength, iv, ivLength);
    if (derivation != kPbkdf1)
        return QZX_BAD_ARGUMENT;
    // Only PBKDF1 gets this far, so the digest bits of the flags have no effect on PBKDF2.
    const uint32_t selector = static_cast<uint32_t>(flags) & kQzxDigestMask;
    if (selector > kQzxMaxDigest)
        return QZX_BAD_ARGUMENT;
    const EVP_MD* md = qzxDigest(selector);
    if (md == nullptr)
        return QZX_NO_ALGORITHM;
    return pbkdf1(md, pass, passLength, salt, saltLength, iterations, key, keyLength, iv, ivLength);
}

// Makes a handle whose key and IV come from a pass phrase. The same flags choose cipher mode and
// derivation: 0x120 means CBC with PBKDF1. GCM is not offered here.
uint32_t generateKey(int algorithm, const char* pass, const unsigned char* salt, int saltLength, int iterations,
                     int flags, CryptHandle** out)
{
    RecordPtr record;
    const Algorithm* entry = nullptr;
    if (const uint32_t result = newRecord(out, algorithm, flags, false, record, entry))
        return result;
    // The IV length comes from the table even for ECB, so it counts toward the PBKDF1 limit:
    // AES-128 in ECB still needs a digest of at least 16 + 16 = 32 bytes.
    if (const uint32_t result = byteToKey(pass, -1, salt, saltLength, iterations, flags, record->key, entry->keyLength,
                                          record->iv, entry->ivLength))
        return result;
    record->ivLength = entry->ivLength;
    return wrapRecord(record, out);
}

// The record of a symmetric key handle: 5005 without a handle or record,
// 5006 for any other handle (an OCSP request of the same kind carries its
// table).
uint32_t keyOf(CryptHandle* hKey, const char* operation, QzxSymmetricKey*& record)
{
    if (const uint32_t checked = qzxCheckHandle(hKey, QZX_KIND_CIPHER, nullptr, "hKey", QZX_UNIT, __LINE__, operation))
        return checked;
    // wrapRecord stores keys without a table, so a table here means the object is no
    // QzxSymmetricKey and the cast below would misread it.
    if (hKey->asn1 != nullptr) {
        QZX_OP_TRACE(operation, "hKey type mismatch");
        return QZX_KIND_MISMATCH;
    }
    record = static_cast<QzxSymmetricKey*>(hKey->object);
    return QZX_OK;
}

// Asks the cipher itself, because the record does not keep the flags it was created with.
bool isGcm(const QzxSymmetricKey& record)
{
    return EVP_CIPHER_get_mode(record.cipher) == EVP_CIPH_GCM_MODE;
}

// Whether bytes short of a whole block wait in the context.
bool partialBlockLeft(const QzxSymmetricKey& record)
{
    // 20 bytes fed to AES-CBC leave 20 % 16 = 4 waiting. Stream ciphers and GCM report a block
    // size of 1 and can leave nothing over.
    const int block = EVP_CIPHER_CTX_get_block_size(record.context);
    return block > 1 && record.fed % static_cast<uint64_t>(block) != 0;
}

// What an encryption or a decryption differs in.
struct Direction {
    // OpenSSL's own direction value: 1 encrypts, 0 decrypts.
    int enc;
    // The code returned when an OpenSSL call of this direction fails in the init or update step.
    uint32_t failure;
    const char* initFailed;
    const char* updateFailed;
};
const Direction kEncrypt{1, QZX_ENCRYPT_FAILED, "EncryptInit failed", "EncryptUpdate failed"};
const Direction kDecrypt{0, QZX_DECRYPT_FAILED, "DecryptInit failed", "DecryptUpdate failed"};

// An input or tag argument: a length not below 0 and bytes when it is not 0.
bool badInput(const unsigned char* bytes, int length)
{
    return length < 0 || (bytes == nullptr && length > 0);
}

// Begins an operation on the handle's context, dropping whatever was running there. It must come
// before update and final, which work on the state set up here. The tag matters only for GCM
// decryption. A caller's IV must have the length the cipher expects, which for GCM is the one
// stored at creation, as no length is passed with it.
uint32_t startOperation(CryptHandle* hKey, const Direction& direction, const unsigned char* iv,
                        const unsigned char* aad, int aadLength, const unsigned char* tag, int tagLength, int flags,
                        const char* operation)
{
    QzxSymmetricKey* record = nullptr;
    if (const uint32_t checked = keyOf(hKey, operation, record))
        return checked;
    if (badInput(aad, aadLength) || badInput(tag, tagLength))
        return QZX_BAD_ARGUMENT;
    EVP_CIPHER_CTX* context = record->context;
    if (direction.enc == 0) {
        EVP_CIPHER_CTX_reset(context);
        EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    }
    // Counts message bytes only; the AAD given below is not added.
    record->fed = 0;
    const unsigned char* startIv = iv != nullptr ? iv : record->iv;
    const auto fail = [&](const char* text) {
        ERR_clear_error();
        QZX_OP_TRACE(operation, text);
        return direction.failure;
    };
    if (isGcm(*record)) {
        // GCM is set up in stages: the cipher first, then the IV length, and only then key and IV,
        // since OpenSSL must know how many IV bytes to read.
        if (EVP_CipherInit_ex(context, record->cipher, nullptr, nullptr, nullptr, direction.enc) != 1)
            return fail(direction.initFailed);
        if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, record->ivLength, nullptr) != 1)
            return fail("IV length set failed");
        // The null cipher and the -1 keep the cipher and direction chosen by the first init call.
        if (EVP_CipherInit_ex(context, nullptr, nullptr, record->key, startIv, -1) != 1)
            return fail("Key/IV set failed");
        // The expected tag is handed over now, so that the final step can compare it with the
        // computed one.
        if (direction.enc == 0 && tagLength != 0 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, tagLength, const_cast<unsigned char*>(tag)) != 1)
            return fail("Set tag failed");
        int written = 0;
        // A null output buffer tells OpenSSL that these bytes are to be authenticated, not
        // encrypted. They have to go in before the message.
        if (aadLength != 0 && EVP_CipherUpdate(context, nullptr, &written, aad, aadLength) != 1)
            return fail("AAD set failed");
    } else if (EVP_CipherInit_ex(context, record->cipher, nullptr, record->key, startIv, direction.enc) != 1) {
        return fail(direction.initFailed);
    }
    // Padding is a setting of the context and is applied after the init. It lasts until the final
    // step, whose own flag only controls the check in finalKeyOf.
    EVP_CIPHER_CTX_set_padding(context, (flags & kNoPadding) ? 0 : 1);
    return QZX_OK;
}

// Passes one piece of the message through the context. The output can be shorter than the input,
// as part blocks are held back: 20 bytes into CBC encryption give 16 now and keep 4. It can also
// be longer when held bytes complete a block, so out needs room for inLength plus one block. The
// length is stored only on success.
uint32_t update(CryptHandle* hKey, const Direction& direction, const unsigned char* in, int inLength,
                unsigned char* out, int* outLength, const char* operation)
{
    QzxSymmetricKey* record = nullptr;
    if (const uint32_t checked = keyOf(hKey, operation, record))
        return checked;
    if (badInput(in, inLength) || out == nullptr || outLength == nullptr)
        return QZX_BAD_ARGUMENT;
    int written = 0;
    const int ok = direction.enc != 0 ? EVP_EncryptUpdate(record->context, out, &written, in, inLength)
                                      : EVP_DecryptUpdate(record->context, out, &written, in, inLength);
    if (ok != 1) {
        ERR_clear_error();
        QZX_OP_TRACE(operation, direction.updateFailed);
        return direction.failure;
    }
    // Added only after OpenSSL took the bytes, so that partialBlockLeft matches what the context
    // holds.
    record->fed += static_cast<uint64_t>(inLength);
    *outLength = written;
    return QZX_OK;
}

// The key of a final step, whose output and length must be given; without
// padding, no partial block may be left over.
uint32_t finalKeyOf(CryptHandle* hKey, const unsigned char* out, const int* outLength, int flags, const char* operation,
                    QzxSymmetricKey*& record)
{
    if (const uint32_t checked = keyOf(hKey, operation, record))
        return checked;
    if (out == nullptr || outLength == nullptr)
        return QZX_BAD_ARGUMENT;
    // Refused before OpenSSL's final call, so the operation is still open and the missing bytes
    // can be supplied by another update.
    if ((flags & kNoPadding) && partialBlockLeft(*record))
        return QZX_BAD_ARGUMENT;
    return QZX_OK;
}

// Ends an encryption, writing the last padded block if there is one, and for GCM returns the tag.
// The tag arguments are ignored for other ciphers, and a GCM caller may leave them out.
uint32_t encryptFinal(CryptHandle* hKey, unsigned char* tag, int tagLength, unsigned char* out, int* outLength,
                      int flags, const char* operation)
{
    QzxSymmetricKey* record = nullptr;
    if (const uint32_t checked = finalKeyOf(hKey, out, outLength, flags, operation, record))
        return checked;
    const bool wantTag = isGcm(*record) && tag != nullptr && tagLength > 0;
    // A GCM tag has at most 16 bytes: a longer one is refused before the
    // operation ends, and nothing is copied.
    if (wantTag && tagLength > kMaxTag) {
        QZX_OP_TRACE(operation, "Get tag failed");
        return QZX_BAD_ARGUMENT;
    }
    int written = 0;
    if (EVP_EncryptFinal_ex(record->context, out, &written) != 1) {
        ERR_clear_error();
        QZX_OP_TRACE(operation, "EncryptFinal failed");
        return QZX_ENCRYPT_FAILED;
    }
    *outLength = written;
    if (!wantTag)
        return QZX_OK;
    unsigned char computed[kMaxTag];
    // The tag exists only after the final call. A tagLength of 12 yields its first 12 bytes. By
    // this point outLength is already stored, even if reading the tag fails.
    if (EVP_CIPHER_CTX_ctrl(record->context, EVP_CTRL_GCM_GET_TAG, tagLength, computed) != 1) {
        ERR_clear_error();
        QZX_OP_TRACE(operation, "Get tag failed");
        return QZX_ENCRYPT_FAILED;
    }
    qzlog(QZLOG_DEBUG, "%s", "");
    qzlog_dump(QZLOG_DEBUG, "rtag", computed, static_cast<std::size_t>(tagLength));
    std::memcpy(tag, computed, static_cast<std::size_t>(tagLength));
    return QZX_OK;
}

// Ends a decryption. For padded block modes OpenSSL checks and strips the padding here; for GCM it
// compares the tag given at init. Plaintext from earlier updates is therefore not confirmed until
// this returns QZX_OK.
uint32_t decryptFinal(CryptHandle* hKey, unsigned char* out, int* outLength, int flags, const char* operation)
{
    QzxSymmetricKey* record = nullptr;
    if (const uint32_t checked = finalKeyOf(hKey, out, outLength, flags, operation, record))
        return checked;
    int written = 0;
    if (EVP_DecryptFinal_ex(record->context, out, &written) != 1) {
        ERR_clear_error();
        QZX_OP_TRACE(operation, "DecryptFinal failed");
        return QZX_DECRYPT_FAILED;
    }
    *outLength = written;
    return QZX_OK;
}

// One-call DES without a handle. The result buffer comes from QZCryptMemAlloc and passes to the
// caller through out; out and outLength are written only on success. Failures of the cipher give
// QZX_ENCRYPT_FAILED in both directions.
uint32_t desEncrypt(int cbc, const unsigned char* key, int keyLength, const unsigned char* iv, const unsigned char* in,
                    int inLength, unsigned char** out, int* outLength, int direction)
{
    QZXCryptInitialize();
    if (key == nullptr || badInput(in, inLength) || out == nullptr || outLength == nullptr ||
        (direction != 0 && direction != 1))
        return QZX_BAD_ARGUMENT;
    // Single DES takes 8 key bytes; triple DES reads 24, so a key of any
    // other length below that is refused rather than read past.
    if (keyLength != 8 && keyLength < 24)
        return QZX_BAD_ARGUMENT;
    // The key length alone selects triple DES, which runs in CBC whatever cbc says. Only with an
    // 8-byte key does cbc choose between CBC and ECB.
    const char* name = keyLength != 8 ? "DES-EDE3-CBC" : cbc != 0 ? "DES-CBC" : "DES-ECB";
    const bool chained = keyLength != 8 || cbc != 0;
    if (chained && iv == nullptr)
        return QZX_BAD_ARGUMENT;
    orvane::OsslPtr<EVP_CIPHER, EVP_CIPHER_free> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context)
        return QZX_NO_MEMORY;
    if (!cipher || EVP_CipherInit_ex(context.get(), cipher.get(), nullptr, key, iv, direction) != 1) {
        ERR_clear_error();
        return QZX_ENCRYPT_FAILED;
    }
    // One extra block covers both directions: encrypting 16 bytes gives 24, and decrypting 13,
    // filled up to 16, gives 16.
    const std::size_t capacity = static_cast<std::size_t>(inLength) + kDesBlock;
    QzxMemPtr<unsigned char> result(static_cast<unsigned char*>(QZCryptMemAlloc(capacity)));
    if (!result)
        return QZX_NO_MEMORY;
    int written = 0;
    int finished = 0;
    bool ok = true;
    if (direction == 1) {
        // Standard padding: a whole block is added to whole-block input.
        ok = EVP_CipherUpdate(context.get(), result.get(), &written, in, inLength) == 1 &&
             EVP_CipherFinal_ex(context.get(), result.get() + written, &finished) == 1;
    } else {
        // Every block comes out as it is decrypted, padding bytes included:
        // nothing is checked or removed. A trailing partial block is
        // completed with zero bytes.
        EVP_CIPHER_CTX_set_padding(context.get(), 0);
        const unsigned char zeros[kDesBlock] = {};
        // For 13 input bytes partial is 5, so 3 zero bytes complete the second block.
        const int partial = inLength % kDesBlock;
        int completed = 0;
        ok = EVP_CipherUpdate(context.get(), result.get(), &written, in, inLength) == 1 &&
             (partial == 0 ||
              EVP_CipherUpdate(context.get(), result.get() + written, &completed, zeros, kDesBlock - partial) == 1);
        // No final call is needed: padding is off and the input now ends on a block boundary, so
        // nothing is held back and finished stays 0.
        written += completed;
    }
    if (!ok) {
        ERR_clear_error();
        // The buffer may already hold decrypted bytes, so it is cleared before QzxMemPtr gives it
        // back.
        orvane::wipe(result.get(), capacity);
        return QZX_ENCRYPT_FAILED;
    }
    *outLength = written + finished;
    *out = result.release();
    return QZX_OK;
}

} // namespace

// Takes the digest directly instead of through flags, and needs a real pass length: -1 is refused.
uint32_t PKCS5_PBKDF1_gen_keyiv(const EVP_MD* digest, const char* pass, int passLength, const unsigned char* salt,
                                int saltLength, int iterations, unsigned char* key, int keyLength, unsigned char* iv,
                                int ivLength)
{
    return qzxGuarded(
        [&] { return pbkdf1(digest, pass, passLength, salt, saltLength, iterations, key, keyLength, iv, ivLength); });
}

// Like the PBKDF1 entry point, this takes no -1 as pass length. Iteration counts below 1 are
// accepted and run one round.
uint32_t PKCS5_PBKDF2_gen_keyiv(const char* pass, int passLength, const unsigned char* salt, int saltLength,
                                int iterations, unsigned char* key, int keyLength, unsigned char* iv, int ivLength)
{
    return qzxGuarded(
        [&] { return pbkdf2(pass, passLength, salt, saltLength, iterations, key, keyLength, iv, ivLength); });
}

uint32_t QZXCrypt_ByteToKey(const char* pass, int passLength, const unsigned char* salt, int saltLength, int iterations,
                            int flags, unsigned char* key, int keyLength, unsigned char* iv, int ivLength)
{
    return qzxGuarded(
        [&] { return byteToKey(pass, passLength, salt, saltLength, iterations, flags, key, keyLength, iv, ivLength); });
}

uint32_t QZXCrypt_CreateKey(int algorithm, const unsigned char* key, int keyLength, const unsigned char* iv,
                            int ivLength, int flags, CryptHandle** out)
{
    return qzxGuarded([&] { return createKey(algorithm, key, keyLength, iv, ivLength, flags, out); });
}

uint32_t QZXCrypt_GenerateKey(int algorithm, const char* pass, const unsigned char* salt, int saltLength,
                              int iterations, int flags, CryptHandle** out)
{
    return qzxGuarded([&] { return generateKey(algorithm, pass, salt, saltLength, iterations, flags, out); });
}

// A null iv selects the one stored in the handle. The aad bytes take effect only with a GCM key.
uint32_t QZXCrypt_EncryptInit(CryptHandle* hKey, const unsigned char* iv, const unsigned char* aad, int aadLength,
                              int flags)
{
    return qzxGuarded(
        [&] { return startOperation(hKey, kEncrypt, iv, aad, aadLength, nullptr, 0, flags, "QZXCrypt_EncryptInit"); });
}

uint32_t QZXCrypt_EncryptUpdate(CryptHandle* hKey, const unsigned char* in, int inLength, unsigned char* out,
                                int* outLength)
{
    return qzxGuarded([&] { return update(hKey, kEncrypt, in, inLength, out, outLength, "QZXCrypt_EncryptUpdate"); });
}

// Pass the same padding flag as at init; it makes a leftover partial block an argument error.
uint32_t QZXCrypt_EncryptFinal(CryptHandle* hKey, unsigned char* tag, int tagLength, unsigned char* out, int* outLength,
                               int flags)
{
    return qzxGuarded(
        [&] { return encryptFinal(hKey, tag, tagLength, out, outLength, flags, "QZXCrypt_EncryptFinal"); });
}

// For GCM the tag is needed here, at the start, and not at the final step.
uint32_t QZXCrypt_DecryptInit(CryptHandle* hKey, const unsigned char* iv, const unsigned char* aad, int aadLength,
                              const unsigned char* tag, int tagLength, int flags)
{
    return qzxGuarded([&] {
        return startOperation(hKey, kDecrypt, iv, aad, aadLength, tag, tagLength, flags, "QZXCrypt_DecryptInit");
    });
}

uint32_t QZXCrypt_DecryptUpdate(CryptHandle* hKey, const unsigned char* in, int inLength, unsigned char* out,
                                int* outLength)
{
    return qzxGuarded([&] { return update(hKey, kDecrypt, in, inLength, out, outLength, "QZXCrypt_DecryptUpdate"); });
}

uint32_t QZXCrypt_DecryptFinal(CryptHandle* hKey, unsigned char* out, int* outLength, int flags)
{
    return qzxGuarded([&] { return decryptFinal(hKey, out, outLength, flags, "QZXCrypt_DecryptFinal"); });
}

// The unnamed parameter, an IV length, is ignored: in the chained modes iv must point to a full
// 8-byte block.
uint32_t QZXCrypt_DESEncrypt(int cbc, const unsigned char* key, int keyLength, const unsigned char* iv, int,
                             const unsigned char* in, int inLength, unsigned char** out, int* outLength, int direction)
{
    return qzxGuarded([&] { return desEncrypt(cbc, key, keyLength, iv, in, inLength, out, outLength, direction); });
}
