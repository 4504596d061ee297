/*
 * Wraps PC/SC in flat functions that answer a result code: list the readers, open one card,
 * exchange commands with it and close it again. QZSCScanCardInReader makes a heap record that owns
 * a context and a card handle; the exchange functions borrow that record, and QZSCStatusRelease
 * closes both handles and frees it. Commands are built or passed through, go to the card in
 * transmit, and come back with a two-byte status word at the end, which each caller strips, maps
 * or hands on in its own way. Buffers given to callers come from QZSCMemMalloc and go back through
 * QZSCMemFree.
 */
#include "QZSCUtil.h"
#include "QZSCUtilInternal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "log/QZLog.h"
#include "orvane/Hex.h"
#include "orvane/PcscCard.h"
#include "orvane/PcscContext.h"

// The format must be a string literal, since it is joined to the prefix, and at least one argument
// has to follow it, because the comma before the variadic part stays in place.
#define QZSC_LOG(level, format, ...) qzlog(level, "%s %d %s " format, "QZSCUtil", __LINE__, __func__, __VA_ARGS__)

namespace {

// Lets an early return close and free a half-built record; QZSCStatusRelease skips handles that
// are still zero.
struct RecordRelease {
    void operator()(_scinfo* record) const { QZSCStatusRelease(record); }
};
using RecordPtr = std::unique_ptr<_scinfo, RecordRelease>;


// Meant for failed results: SCARD_S_SUCCESS has no case of its own and would also come out as
// QZSC_TRANSMIT_FAILED.
unsigned transmitCode(LONG result)
{
    switch (result) {
    case SCARD_E_NOT_TRANSACTED: return QZSC_NOT_TRANSACTED;
    case SCARD_W_RESET_CARD: return QZSC_CARD_RESET;
    case SCARD_W_REMOVED_CARD: return QZSC_CARD_REMOVED;
    default: return QZSC_TRANSMIT_FAILED;
    }
}

// Tests the stored handle without asking the card, so a card pulled out since the scan still
// passes here and shows up as an error from transmit.
bool connected(const _scinfo* record)
{
    return record && record->card;
}

std::vector<unsigned char> buildCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                                        const unsigned char* data, unsigned char lc)
{
    // A null data pointer overrides lc, so the command is then the bare five-byte header with a
    // zero length. With the two-byte file id FE 14 the result is 7 bytes: four header bytes, 02,
    // FE, 14. No expected-length byte is added at the end.
    const unsigned char length = data ? lc : 0;
    std::vector<unsigned char> command(5u + length);
    command[0] = cla;
    command[1] = ins;
    command[2] = p1;
    command[3] = p2;
    command[4] = length;
    if (length > 0)
        std::memcpy(command.data() + 5, data, length);
    return command;
}

LONG transmit(_scinfo* record, const unsigned char* command, DWORD commandLength, unsigned char* response,
              DWORD& responseLength)
{
    // DWORD is wider than the 32-bit lengths used elsewhere, so callers pass a DWORD of their own
    // by reference: the buffer's capacity going in, the bytes received coming out.
    return SCardTransmit(record->card, record->pci, command, commandLength, nullptr, response, &responseLength);
}

int statusWord(const unsigned char* response, DWORD length)
{
    // The length must be at least 2, or the unsigned subtraction wraps; callers test this first.
    // Final bytes 90 00 give 0x90 * 256 + 0 = 0x9000.
    return response[length - 2] * 256 + response[length - 1];
}

unsigned statusCode(unsigned char sw1, unsigned char sw2)
{
    const int word = sw1 * 256 + sw2;
    switch (word) {
    case 0x9000: return QZSC_OK;
    case 0x6608: return QZSC_SW_6608;
    case 0x6620: return QZSC_SW_6620;
    case 0x6A82: return QZSC_SW_FILE_NOT_FOUND;
    default: return QZSC_SW_OTHER;
    }
}

} // namespace

void* QZSCMemMalloc(size_t size)
{
    return std::malloc(size);
}

void* QZSCMemRealloc(void* block, size_t size)
{
    return std::realloc(block, size);
}

void QZSCMemFree(void* block)
{
    std::free(block);
}

unsigned bin_to_hex(const unsigned char* bytes, unsigned count, char* out, int capacity, char separator)
{
    // A null input is accepted when count is 0, which writes just the terminator.
    if ((!bytes && count > 0) || !out)
        return QZSC_BAD_ARGUMENT;
    if (capacity < 1)
        return QZSC_TOO_SMALL;
    const bool separated = separator > 0;
    const long room = capacity;
    long position = 0;
    for (unsigned i = 0; i < count; ++i) {
        // Checked before each byte, with the separator counted even for the first byte, which gets
        // none. Two bytes without a separator reach this with position 2, so the capacity must be
        // above 5. On failure the digits written so far stay in out without a terminator.
        if (position + 3 + (separated ? 1 : 0) >= room)
            return QZSC_TOO_SMALL;
        if (separated && i > 0)
            out[position++] = separator;
        orvane::writeHex(bytes + i, 1, out + position);
        position += 2;
    }
    out[position] = '\0';
    return QZSC_OK;
}

unsigned hex_to_bin(const char* text, char* out, unsigned long* length)
{
    if (!text || !out || !length)
        return QZSC_BAD_ARGUMENT;
    const unsigned long capacity = *length;
    unsigned long written = 0;
    const char* p = text;
    while (*p) {
        unsigned value = 0;
        // A dot takes the character after it along, whatever that is, and sets the byte to F0 when
        // no hex digit follows.
        if (*p == '.') {
            // A final "." has no character after it to skip.
            if (p[1] == '\0') {
                *length = written;
                return QZSC_BAD_ARGUMENT;
            }
            p += 2;
            value = 0xF0;
        }
        // Takes up to two digits and stops early at a delimiter, so "A:B" gives 0A 0B and "ABC"
        // gives AB 0C. An empty field still makes a byte: "1::2" gives 01 00 02.
        for (int digits = 0; digits < 2 && *p && *p != ':' && *p != ' ' && *p != '.'; ++digits, ++p) {
            const int digit = orvane::hexDigitValue(*p);
            if (digit < 0) {
                *length = written;
                return QZSC_BAD_ARGUMENT;
            }
            value = (value << 4) + static_cast<unsigned>(digit);
        }
        // One colon and then one space are skipped, so "01: 02" counts as a single break; a second
        // colon would start an empty field.
        if (*p == ':')
            ++p;
        if (*p == ' ')
            ++p;
        // Tested after the digits are parsed, so text that exactly fills the output succeeds, and
        // a bad digit is reported ahead of a lack of room.
        if (written >= capacity) {
            *length = written;
            return QZSC_TOO_SMALL;
        }
        out[written++] = static_cast<char>(value & 0xFF);
    }
    *length = written;
    return QZSC_OK;
}

void QZSCStatusInit(_scinfo* record)
{
    // The two lengths start as the capacities of their arrays, 33 and 256, because SCardStatus
    // reads them as limits before it stores the real sizes.
    std::memset(record, 0, sizeof *record);
    record->atrLength = sizeof record->atr;
    record->readerNameLength = sizeof record->readerName;
}

void QZSCStatusRelease(_scinfo* record)
{
    // The record itself must come from QZSCMemMalloc, as must whatever owned points to, since both
    // are freed here. The caller's pointer is dead afterwards.
    if (!record)
        return;
    // The record's handles are taken over and let go here, the card before
    // its context.
    if (record->card)
        orvane::PcscCard::adopt(record->card).disconnect(SCARD_LEAVE_CARD);
    if (record->context)
        orvane::PcscContext::adopt(record->context).release();
    QZSCMemFree(record->owned);
    std::memset(record, 0, sizeof *record);
    QZSCMemFree(record);
}

unsigned QZSCListReaders(const char* groups, char** list, unsigned* length)
{
    if (!list)
        return QZSC_BAD_ARGUMENT;
    // The context is local and is needed just for the two list calls; the names are copied into a
    // block that outlives it.
    orvane::PcscContext context;
    LONG result = context.establish(SCARD_SCOPE_USER);
    if (result != SCARD_S_SUCCESS) {
        qzlog(QZLOG_ERROR, "%s %d %s SCardEstablishContext fail: %X", "QZSCUtil", __LINE__, __func__,
              static_cast<unsigned>(result));
        return QZSC_NO_CONTEXT;
    }
    DWORD size = 0;
    // The first call, with no buffer, asks for the size. If a reader is plugged in before the
    // second call, the list may no longer fit and that call fails, which is answered as
    // QZSC_NO_READERS.
    result = SCardListReaders(context.get(), groups, nullptr, &size);
    if (result != SCARD_S_SUCCESS || size == 0) {
        qzlog(QZLOG_ERROR, "%s %d %s SCardListReaders fail: %X", "QZSCUtil", __LINE__, __func__,
              static_cast<unsigned>(result));
        return QZSC_NO_READERS;
    }
    std::unique_ptr<char, qzsc::MemRelease> buffer(static_cast<char*>(QZSCMemMalloc(size)));
    if (!buffer) {
        qzlog(QZLOG_ERROR, "%s %d %s QZSCMalloc(%d) fail: %X", "QZSCUtil", __LINE__, __func__, static_cast<int>(size),
              0u);
        return QZSC_NO_MEMORY;
    }
    result = SCardListReaders(context.get(), groups, buffer.get(), &size);
    if (result != SCARD_S_SUCCESS) {
        qzlog(QZLOG_ERROR, "%s %d %s SCardListReaders fail: %X", "QZSCUtil", __LINE__, __func__,
              static_cast<unsigned>(result));
        return QZSC_NO_READERS;
    }
    *list = buffer.release();
    if (length)
        *length = static_cast<unsigned>(size);
    return QZSC_OK;
}

unsigned QZSCScanCardInReader(const char* reader, int exclusive, _scinfo** out)
{
    // Clearing the result first means that later failures leave the caller with null and nothing
    // to release.
    if (!out)
        return QZSC_BAD_ARGUMENT;
    *out = nullptr;
    RecordPtr record(static_cast<_scinfo*>(QZSCMemMalloc(sizeof(_scinfo))));
    if (!record)
        return QZSC_NO_MEMORY;
    QZSCStatusInit(record.get());
    // The handles go into the record only once everything worked; before,
    // a failure lets them go here.
    orvane::PcscContext context;
    LONG result = context.establish(SCARD_SCOPE_USER);
    if (result != SCARD_S_SUCCESS) {
        QZSC_LOG(QZLOG_DEBUG, "SCardEstablishContext fail: %X", static_cast<unsigned>(result));
        return QZSC_NO_CONTEXT;
    }
    // Declared after the context, so that an early return destroys the card connection before the
    // context it belongs to.
    orvane::PcscCard card;
    result = card.connect(context, reader, exclusive ? SCARD_SHARE_EXCLUSIVE : SCARD_SHARE_SHARED,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
    if (result != SCARD_S_SUCCESS) {
        QZSC_LOG(QZLOG_DEBUG, "SCardConnect '%s' fail: %X", reader ? reader : "(null)", static_cast<unsigned>(result));
        return QZSC_NO_CARD;
    }
    DWORD protocol = card.protocol();
    record->activeProtocol = static_cast<uint32_t>(protocol);
    // SCardStatus takes DWORD pointers, which the 32-bit record fields cannot supply, so the
    // values go through temporaries and are copied back after success.
    DWORD nameLength = record->readerNameLength;
    DWORD state = 0;
    DWORD atrLength = record->atrLength;
    result = SCardStatus(card.get(), record->readerName, &nameLength, &state, &protocol, record->atr, &atrLength);
    if (result != SCARD_S_SUCCESS) {
        QZSC_LOG(QZLOG_DEBUG, "SCardStatus fail: %X", static_cast<unsigned>(result));
        return QZSC_NO_CARD;
    }
    record->readerNameLength = static_cast<uint32_t>(nameLength);
    record->cardState = static_cast<uint32_t>(state);
    record->activeProtocol = static_cast<uint32_t>(protocol);
    record->atrLength = static_cast<uint32_t>(atrLength);
    if (state == SCARD_ABSENT)
        return QZSC_NO_CARD;
    // The send header has to match the protocol the card settled on. It points to a constant of
    // the PC/SC library, so the record does not free it.
    switch (protocol) {
    case SCARD_PROTOCOL_T0: record->pci = SCARD_PCI_T0; break;
    case SCARD_PROTOCOL_T1: record->pci = SCARD_PCI_T1; break;
    case SCARD_PROTOCOL_RAW: record->pci = SCARD_PCI_RAW; break;
    default: record->pci = nullptr;
    }
    // From here the record owns both handles; detaching keeps the local objects from closing them
    // at return.
    record->card = card.detach();
    record->context = context.detach();
    *out = record.release();
    return QZSC_OK;
}

unsigned sendAPDU(_scinfo* record, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                  const unsigned char* data, unsigned char lc, unsigned char** response, uint64_t* length)
{
    // On the early returns, up to and including a failed transmit, neither *response nor *length
    // is changed, so the caller must look at the code before using them.
    if (!connected(record))
        return QZSC_NO_CONNECTION;
    if (!response || !length)
        return QZSC_BAD_ARGUMENT;
    const std::vector<unsigned char> command = buildCommand(cla, ins, p1, p2, data, lc);
    std::printf("APDU: ");
    for (unsigned char byte : command)
        std::printf("%02x ", byte);
    std::fflush(stdout);

    unsigned char local[2] = {0, 0};
    std::unique_ptr<unsigned char, qzsc::MemRelease> allocated;
    // The requested length has to include the status word: 16 data bytes need 18. With 0 the
    // two-byte local buffer is used, which has room for the status word alone.
    if (*length > 0) {
        allocated.reset(static_cast<unsigned char*>(QZSCMemMalloc(*length)));
        if (!allocated)
            return QZSC_NO_MEMORY;
    }
    unsigned char* buffer = allocated ? allocated.get() : local;
    DWORD received = allocated ? static_cast<DWORD>(*length) : sizeof local;
    const LONG result = transmit(record, command.data(), static_cast<DWORD>(command.size()), buffer, received);
    if (result != SCARD_S_SUCCESS) {
        QZSC_LOG(QZLOG_DEBUG, "SCardTransmit fail: %X", static_cast<unsigned>(result));
        return transmitCode(result);
    }
    if (received < 2)
        return QZSC_TRANSMIT_FAILED;
    // More than two bytes cannot have arrived in the local buffer, so allocated is set here and
    // its ownership passes to the caller. A bare 9000 takes the path below instead: QZSC_OK,
    // length 0 and *response untouched.
    if (received > 2 && statusWord(buffer, received) == 0x9000) {
        *response = allocated.release();
        *length = received - 2;
        return QZSC_OK;
    }
    *length = 0;
    return statusCode(buffer[0], buffer[1]);
}

unsigned sendAPDU2(_scinfo* record, unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                   const unsigned char* data, unsigned char lc, unsigned char* response, uint64_t* length,
                   int* statusWordOut)
{
    if (!connected(record))
        return QZSC_NO_CONNECTION;
    if (!response || !length || !statusWordOut)
        return QZSC_BAD_ARGUMENT;
    // The answer lands in a local buffer first, so response is written only for a 9000 answer with
    // data; it must have room for up to 254 bytes. *length is not read, and it keeps its old value
    // when no data is copied.
    const std::vector<unsigned char> command = buildCommand(cla, ins, p1, p2, data, lc);
    unsigned char local[256] = {};
    DWORD received = sizeof local;
    const LONG result = transmit(record, command.data(), static_cast<DWORD>(command.size()), local, received);
    if (result != SCARD_S_SUCCESS) {
        std::printf("Select Status Fail: %02X %02X  ", local[0], local[1]);
        std::fflush(stdout);
        QZSC_LOG(QZLOG_DEBUG, "SCardTransmit fail: %X", static_cast<unsigned>(result));
        return transmitCode(result);
    }
    if (received < 2)
        return QZSC_TRANSMIT_FAILED;
    const int word = statusWord(local, received);
    if (received > 2 && word == 0x9000) {
        std::memcpy(response, local, received - 2);
        *length = received - 2;
    }
    *statusWordOut = word;
    // QZSC_OK says that the exchange took place, not that the card agreed; the caller has to check
    // the status word.
    return QZSC_OK;
}

unsigned sendRawAPDU(_scinfo* record, const unsigned char* command, uint64_t commandLength, unsigned char* response,
                     uint32_t* length, int* statusWordOut)
{
    if (!connected(record))
        return QZSC_NO_CONNECTION;
    if (!command || !response || !length || !statusWordOut)
        return QZSC_BAD_ARGUMENT;
    // The card writes straight into the caller's buffer, so the capacity must cover the status
    // word too. Failures up to the length check leave *length and the status word as they were.
    DWORD received = *length;
    const LONG result = transmit(record, command, static_cast<DWORD>(commandLength), response, received);
    if (result != SCARD_S_SUCCESS) {
        QZSC_LOG(QZLOG_DEBUG, "SCardTransmit fail: %X", static_cast<unsigned>(result));
        QZSC_LOG(QZLOG_DEBUG, "lResult %X", static_cast<unsigned>(result));
        return QZSC_TRANSMIT_FAILED;
    }
    if (received < 2)
        return QZSC_TRANSMIT_FAILED;
    const int word = statusWord(response, received);
    *statusWordOut = word;
    *length = static_cast<uint32_t>(received - 2);
    qzlog_dump(QZLOG_DEBUG, "SEND", command, static_cast<size_t>(commandLength));
    qzlog_dump(QZLOG_DEBUG, "RECV", response, received - 2);
    QZSC_LOG(QZLOG_DEBUG, "uiSW12 %X", static_cast<unsigned>(word));
    // A refused command still has its data, length and status word delivered; only the returned
    // code differs.
    return word == 0x9000 ? QZSC_OK : QZSC_SW_NOT_9000;
}

unsigned sendRawAPDUs(_scinfo* record, uint64_t count, const unsigned char* commands, const uint64_t* lengths,
                      unsigned char* response, uint32_t* length, int* statusWordOut)
{
    if (count > 0 && (!commands || !lengths || !length))
        return QZSC_BAD_ARGUMENT;
    // sendRawAPDU replaces *length with the size of the data, so the capacity is kept here and put
    // back before each command. Every answer overwrites the one before, and the first code other
    // than QZSC_OK ends the run, leaving that command's results. A count of 0 succeeds and writes
    // nothing.
    const uint32_t capacity = length ? *length : 0;
    unsigned result = QZSC_OK;
    for (uint64_t i = 0; i < count && result == QZSC_OK; ++i) {
        // A command longer than its 256-byte slot would run into the next.
        if (lengths[i] > 256)
            return QZSC_BAD_ARGUMENT;
        *length = capacity;
        result = sendRawAPDU(record, commands + 256 * i, lengths[i], response, length, statusWordOut);
    }
    return result;
}

unsigned QZSC_XGPKISelectFile(_scinfo* record, void* fileId, int length, int)
{
    if (!connected(record))
        return QZSC_NO_CONNECTION;
    // The length travels in a single byte of the command, hence the limit of 255.
    if (!fileId || length <= 0 || length > 255)
        return QZSC_BAD_ARGUMENT;
    unsigned char* response = nullptr;
    // A length of 0 tells sendAPDU that just the status word is wanted, so it allocates nothing
    // and response stays null, which the free accepts.
    uint64_t responseLength = 0;
    const unsigned result = sendAPDU(record, 0x00, 0xA4, 0x02, 0x0C, static_cast<const unsigned char*>(fileId),
                                     static_cast<unsigned char>(length), &response, &responseLength);
    QZSCMemFree(response);
    return result;
}

unsigned QZSC_XReadSerial(_scinfo* record, unsigned char* out)
{
    if (!connected(record))
        return QZSC_NO_CONNECTION;
    if (!out)
        return QZSC_BAD_ARGUMENT;
    static const unsigned char readBinary[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
    // The capacity promised to PC/SC for out, which the caller must really provide. The command's
    // last byte, 0x10, asks for 16 bytes, so a full answer is 18 with the status word.
    DWORD received = 128;
    const LONG result = transmit(record, readBinary, sizeof readBinary, out, received);
    if (result != SCARD_S_SUCCESS) {
        QZSC_LOG(QZLOG_DEBUG, "SCardTransmit fail: %X", static_cast<unsigned>(result));
        return transmitCode(result);
    }
    return QZSC_OK;
}

unsigned QZSC_GPKIGetCardNumber(char* reader, char* out)
{
    if (!out)
        return QZSC_BAD_ARGUMENT;
    // Selecting comes before reading because the read command names no file and works on the one
    // currently selected. The card is opened shared and closed when record goes out of scope. What
    // lands in out is raw card bytes, not terminated text, and it needs the same 128 bytes as
    // QZSC_XReadSerial.
    _scinfo* scanned = nullptr;
    const unsigned scan = QZSCScanCardInReader(reader, 0, &scanned);
    if (scan != QZSC_OK)
        return scan;
    RecordPtr record(scanned);
    unsigned char fileId[] = {0xFE, 0x14};
    unsigned result = QZSC_XGPKISelectFile(record.get(), fileId, sizeof fileId, 0);
    if (result == QZSC_OK)
        result = QZSC_XReadSerial(record.get(), reinterpret_cast<unsigned char*>(out));
    return result;
}
