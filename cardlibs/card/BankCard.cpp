/*
 * Runs the multi-step card procedures on top of the command layer: most select a file, then
 * verify, read or write through the one shared connection, and stop at the first code that is not
 * 0. The card's current file is therefore shared state, and these procedures leave it changed.
 * Listing the readers uses a PC/SC context of its own, while counting and connecting go on from
 * that list to OpenCard. The random number and the serial are built in static buffers before they
 * are copied out.
 */
#include "BankCard.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <orvane/PcscContext.h>

#include "CardCodes.h"
#include "CardLayer.h"
#include "PcscCalls.h"

namespace zelacard {

using namespace cardcmd;

namespace {

constexpr std::size_t kCommonNameOffset = 74;
// With the offset, the name field spans bytes 74 to 137 of the certificate object's information.
constexpr std::size_t kCommonNameLength = 64;
constexpr std::size_t kCountListSize = 4096;
const unsigned char kAnPinFile[2] = {0x00, 0xC7};
const unsigned char kLabelFile[2] = {0x80, 0x10};
const unsigned char kMoveSource[2] = {0x80, 0x08};

// The last random number and serial, as the library keeps them.
char pRandom[kRandomSize];
char CardSN[kSerialSize];

// Splits at line feeds and drops a last piece that has none; GetReaderList ends each name with
// one, so no name is lost.
std::vector<std::string> namesOfList(const char* list)
{
    std::vector<std::string> names;
    std::string name;
    for (const char* at = list; *at != '\0'; ++at) {
        if (*at == '\n') {
            names.push_back(name);
            name.clear();
        } else {
            name += *at;
        }
    }
    return names;
}

// The common name of the selected certificate object: 0 or 8213.
int ReadCertificateObjectCN(std::string& cn)
{
    Bytes info;
    if (const int code = ReadCertificateObjectInfo(info); code != kCardOk)
        return code;
    // A short answer is filled with zeros up to 138 bytes (74 + 64), so the name is read inside
    // the buffer and comes out cut or empty. strnlen also copes with a name that fills all 64
    // bytes without a zero.
    info.resize(std::max(info.size(), kCommonNameOffset + kCommonNameLength), 0);
    const char* name = reinterpret_cast<const char*>(info.data()) + kCommonNameOffset;
    cn.assign(name, strnlen(name, kCommonNameLength));
    return kCardOk;
}

} // namespace

// Selects the AN-PIN file, proves the old PIN and only then writes the new one to record 1. The
// select must come first, as VERIFY and UPDATE RECORD act on the current file.
int ChangeANPin(const std::string& oldPin, const std::string& newPin)
{
    // Checked here because the update command keeps only the first 16 bytes: a longer new PIN
    // would be stored cut short.
    if (oldPin.size() > kPinFieldLength || newPin.size() > kPinFieldLength)
        return kBadInput;
    if (!CardConnected())
        return kNoConnection;
    if (const int code = SelectFile(kAnPinFile[0], kAnPinFile[1]); code != kCardOk)
        return code;
    if (const int code = VerifyANPin(oldPin); code != kCardOk)
        return code;
    return UpdateRec(1, reinterpret_cast<const unsigned char*>(newPin.data()), newPin.size());
}

// Sets a new PIN without asking for the old one: the retry counter is reset, then record 1 of the
// AN-PIN file is written. The result is that of the select or the write; the answer to the unlock
// does not stop the sequence.
int ResetANPin(const std::string& newPin)
{
    if (newPin.size() > kPinFieldLength)
        return kBadInput;
    if (!CardConnected())
        return kNoConnection;
    UnlockPin();
    if (const int code = SelectFile(kAnPinFile[0], kAnPinFile[1]); code != kCardOk)
        return code;
    return UpdateRec(1, reinterpret_cast<const unsigned char*>(newPin.data()), newPin.size());
}

// Eight random bytes become 12 Base64 characters, and the other 68 of the 80 bytes are zero. On
// failure neither out nor the kept copy is touched.
int GenRandom(char* out)
{
    const Reply reply = channel().send(Command::GetChallenge, getChallenge());
    if (reply.code != kCardOk || reply.data.size() < 8)
        return kChallengeFailed;
    std::memset(pRandom, 0, sizeof pRandom);
    binToBase64(8, reply.data.data(), pRandom);
    std::memcpy(out, pRandom, sizeof pRandom);
    return kCardOk;
}

// The key id and the cryptogram are checked before anything is sent, so bad input costs no attempt
// on the card.
int TermAuth(const std::string& keyId, const std::string& b64Cryptogram)
{
    unsigned char keyRef = 0;
    unsigned char cryptogram[8] = {};
    if (const int code = termAuthInputs(keyId, b64Cryptogram, keyRef, cryptogram); code != kCardOk)
        return code;
    return channel().send(Command::ExternalAuthenticate, externalAuthenticate(keyRef, cryptogram)).code;
}

// Leaves file 10 01 selected, so a caller working on another file must select it again.
int ReadSN(char* out)
{
    if (const int code = SelectFile(0x10, 0x01); code != kCardOk)
        return code;
    Bytes record;
    if (const int code = ReadRec(record); code != kCardOk)
        return code;
    std::memset(CardSN, 0, sizeof CardSN);
    // Longer records are cut to 40 bytes; a serial of exactly 40 has no zero byte after it.
    std::memcpy(CardSN, record.data(), std::min(record.size(), sizeof CardSN));
    std::memcpy(out, CardSN, sizeof CardSN);
    return kCardOk;
}

int GetReaderList(char* out, std::size_t size)
{
    orvane::PcscContext context;
    if (context.establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS)
        return kContextFailed;
    const std::optional<std::string> list = readReaderList(context.get());
    context.release();
    if (!list)
        return kNoConnection;
    std::memset(out, 0, size);
    std::size_t used = 0;
    // Only whole names go in, each with its line feed, before the zero byte.
    for (const std::string& name : readerNames(*list)) {
        // The 2 stands for the line feed and the closing zero byte. With 470 of 480 bytes used, a
        // name of 8 still fits (470 + 8 + 2 = 480) and one of 9 is skipped, though a shorter name
        // after it may yet go in.
        if (used + name.size() + 2 > size)
            continue;
        std::memcpy(out + used, name.data(), name.size());
        used += name.size();
        out[used++] = '\n';
    }
    return kCardOk;
}

// Gathers the entries of successive answers without their first byte, which is 0 on the last
// answer. On failure the list may hold the entries gathered so far.
int ListAllLabelObjectNames(Bytes& list)
{
    list.clear();
    for (;;) {
        // An empty list means the first request. A round that continues has added at least one
        // byte, so later rounds use the "next" form.
        const Reply reply = channel().send(list.empty() ? Command::ListLabels : Command::ListLabelsNext,
                                           list.empty() ? listLabels() : listLabelsNext());
        if (reply.code != kCardOk)
            return kLabelsFailed;
        // An answer without its first byte, or without entries, ends the list.
        if (reply.data.size() <= 1)
            return kCardOk;
        if (list.size() + reply.data.size() - 1 > kLabelListSize)
            return kLabelsFailed;
        list.insert(list.end(), reply.data.begin() + 1, reply.data.end());
        if (reply.data[0] == 0)
            return kCardOk;
    }
}

// Works in two stages: find which of the files 80 01 to 80 06 carries the name, then delete the
// labels in file 80 10 that point at it. The labels are all listed before the first one is
// deleted.
int RemoveCert(const std::string& cn)
{
    // The name field has 64 bytes, and a name that long is refused along with the empty one.
    if (cn.empty() || cn.size() >= kCommonNameLength)
        return kBadInput;
    unsigned char found = 0;
    for (unsigned char i = 1; i <= 6 && found == 0; ++i) {
        if (const int code = SelectFile(0x80, i); code != kCardOk)
            return code;
        std::string name;
        if (const int code = ReadCertificateObjectCN(name); code != kCardOk)
            return code;
        if (name == cn)
            found = i;
    }
    if (found == 0)
        return kNoCertificateNamed;
    if (const int code = SelectFile(kLabelFile[0], kLabelFile[1]); code != kCardOk)
        return code;
    Bytes list;
    if (ListAllLabelObjectNames(list) != kCardOk)
        return kLabelsFailed;
    int result = kCardOk;
    // An entry that begins with a zero byte ends the walk, as does a tail too short for a whole
    // entry.
    for (std::size_t at = 0; at + kLabelEntryLength <= list.size() && list[at] != 0; at += kLabelEntryLength) {
        const unsigned char* entry = list.data() + at;
        Bytes record;
        if (ReadLabelObjectRecord(entry, record) != kCardOk)
            return kResetRetryFailed;
        // A record shorter than 41 bytes points at no object.
        if (record.size() < 41 || record[40] != found)
            continue;
        if (const int code = DeleteLabelObjectRecord(entry); code != kCardOk)
            return code;
        // Bytes 39 and 40 of the record are the object's file identifier. For a certificate found
        // in 80 03, byte 40 is 3.
        const unsigned char object[2] = {record[39], record[40]};
        // A failed move is reported, but the other labels are still removed.
        if (MoveCert(kMoveSource, object) != kCardOk)
            result = kMoveCertFailed;
    }
    return result;
}

// Opens and closes each reader in turn, so a connection held before the call is gone afterwards,
// and the pauses add up with the number of readers.
int CountCardConnected()
{
    std::vector<char> list(kCountListSize);
    if (GetReaderList(list.data(), list.size()) != kCardOk)
        return -1;
    int count = 0;
    for (const std::string& name : namesOfList(list.data())) {
        count += OpenCard(name) == kCardOk;
        // Also runs after a failed open, because an unknown card leaves its context held.
        CloseCard();
    }
    return count;
}

// Tries only the first reader listed: if its card does not open, that code is the answer even when
// another reader has a usable card.
int ConnectFirstCard()
{
    char list[kReaderListSize];
    if (GetReaderList(list, sizeof list) != kCardOk)
        return -1;
    const std::vector<std::string> names = namesOfList(list);
    return names.empty() ? kNoConnection : OpenCard(names.front());
}

} // namespace zelacard
