/*
 * Builds the card's command bytes, maps status words to result codes, and runs the exchanges over
 * a transmit function supplied by the caller. A CardChannel joins the three: it traces a command,
 * transmits it, splits the answer into data and status word, and looks the status up for its
 * command and variant. The builders hold no state and check little, so length limits are the
 * caller's. Callers pass the Reply to the take functions, which cut its data to size. Base64, key
 * id and PIN packing helpers serve the same commands.
 */
#include "CardCommands.h"

#include <algorithm>
#include <cstdio>

#include <orvane/Base64Alphabet.h>

#include "CardCodes.h"
#include "orvane/Hex.h"

namespace cardcmd {

// The number after each identifier is the card type, not a position: there is no 4, and the fourth
// entry is type 5. pinPadding depends on it, so renumbering would change how PINs are filled up.
const Aid kAids[7] = {
    {{0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x01, 0x01}, 1}, {{0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x00, 0x01}, 2},
    {{0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x01, 0x03}, 3}, {{0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x01, 0x05}, 5},
    {{0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x01, 0x02}, 6}, {{0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x01, 0x06}, 7},
    {{0xA0, 0x00, 0x00, 0x01, 0x72, 0x95, 0x01, 0x08}, 8},
};

namespace {

constexpr std::size_t kReceiveSize = 512;
constexpr std::size_t kObjectReceiveSize = 256;
// Class, instruction, two parameters and the length byte: where a command's data begins.
constexpr std::size_t kHeaderLength = 5;

// One status word with a code of its own; with atmOnly set, the Card variant falls through to the
// row's otherCode.
struct StatusRule {
    unsigned statusWord;
    int code;
    bool atmOnly;
};

struct CommandRow {
    Command command;
    std::vector<StatusRule> rules;
    int otherCode; // any other status, a failed transmission, a short answer
};

const std::vector<StatusRule> kVerifyRules = {
    {0x6602, kVerify6602, false}, {0x6608, kVerify6608, false}, {0x6620, kVerify6620, false}};

// SelectApplication has no row because its status is answered as it is; mapStatus and
// transmissionFailure deal with it before they come here. A new command needs a row, or such a
// branch in both.
const std::vector<CommandRow>& commandTable()
{
    static const std::vector<CommandRow> table = {
        {Command::SelectFile, {{0x6620, kVerify6620, true}}, kSelectFileFailed},
        {Command::VerifyAnPin, kVerifyRules, kVerifyCommandFailed},
        {Command::VerifyAtmPin, kVerifyRules, kVerifyCommandFailed},
        {Command::UpdateRecord, {}, kUpdateRecordFailed},
        {Command::GetChallenge, {}, kChallengeFailed},
        {Command::ReadBinary, {}, kChallengeFailed},
        {Command::ExternalAuthenticate,
         {{0x6602, kExternalAuth6602, false}, {0x6608, kExternalAuth6608, false}, {0x6620, kExternalAuth6620, false}},
         kExternalAuthFailed},
        {Command::ResetRetryCounter, {{0x6610, kResetRetry6610, false}}, kResetRetryFailed},
        {Command::ReadRecord, {}, kReadRecordFailed},
        {Command::ReadRecordAll, {}, kReadRecordFailed},
        {Command::GenerateTac, kVerifyRules, kVerifyCommandFailed},
        {Command::MoveCertificate, {}, kMoveCertFailed},
        {Command::ListLabels, {{0x6610, kLabels6610, false}}, kLabelsFailed},
        {Command::ListLabelsNext, {}, kLabelsFailed},
        {Command::DeleteLabel, {{0x6610, kLabels6610, false}}, kLabelsFailed},
        {Command::ReadLabelRecord, {}, kResetRetryFailed},
        {Command::ReadCertificateObjectInfo, {}, kReadRecordFailed},
    };
    return table;
}

const CommandRow& rowOf(Command command)
{
    const auto& table = commandTable();
    // The result is dereferenced without a check, so the command must be in the table.
    return *std::find_if(table.begin(), table.end(), [&](const CommandRow& row) { return row.command == command; });
}

CommandBytes header(unsigned char ins, unsigned char p1, unsigned char p2)
{
    return CommandBytes{0x00, ins, p1, p2};
}

void append(CommandBytes& bytes, const unsigned char* data, std::size_t length)
{
    bytes.insert(bytes.end(), data, data + length);
}

// Needs at least two bytes. An answer ending in 90 00 gives 0x9000.
unsigned statusWordOf(const Bytes& answer)
{
    return static_cast<unsigned>(answer[answer.size() - 2]) << 8 | answer[answer.size() - 1];
}

// A character outside the alphabet counts as "A" (0), as "=" does.
unsigned base64Value(char c)
{
    const int value = orvane::base64Sextet(static_cast<unsigned char>(c));
    return value < 0 ? 0u : static_cast<unsigned>(value);
}

} // namespace

// Writes four characters for each three bytes begun, so 8 bytes make 12 characters.
int binToBase64(int length, const unsigned char* bytes, char* out)
{
    if (length <= 0)
        return 0;
    return static_cast<int>(orvane::encodeBase64(bytes, static_cast<std::size_t>(length), out));
}

// Answers the number of bytes written, or 0 when the text without its line breaks is shorter than
// 4 or not a multiple of 4. out needs room for three bytes per four characters.
int base64ToBin(int length, const char* text, unsigned char* out)
{
    if (length <= 0)
        return 0;
    std::string kept;
    for (int i = 0; i < length; ++i)
        if (text[i] != '\r' && text[i] != '\n')
            kept += text[i];
    if (kept.size() < 4 || kept.size() % 4 != 0)
        return 0;
    int written = 0;
    for (std::size_t at = 0; at < kept.size(); at += 4) {
        const unsigned sextets[4] = {base64Value(kept[at]), base64Value(kept[at + 1]), base64Value(kept[at + 2]),
                                     base64Value(kept[at + 3])};
        const bool last = at + 4 == kept.size();
        // Only the last group can be short: "QQ==" gives 1 byte, "QUI=" gives 2. An "=" in an
        // earlier group counts as 0 and the group still gives 3.
        const int bytes = !last ? 3 : kept[at + 2] == '=' ? 1 : kept[at + 3] == '=' ? 2 : 3;
        orvane::decodeBase64Group(sextets, static_cast<std::size_t>(bytes), out + written);
        written += bytes;
    }
    return written;
}

// Sets keyRef and cryptogram only when both inputs are good. The cryptogram must be 12 characters
// ending in a single "=": 3 + 3 + 2 = 8 bytes. Of the key id only the first two characters count,
// so "C3" and "C3x" both give 0x18.
int termAuthInputs(const std::string& keyId, const std::string& b64Cryptogram, unsigned char& keyRef,
                   unsigned char cryptogram[8])
{
    // Room for 9 bytes: 12 characters without "=" decode to 9, refused here.
    unsigned char decoded[9] = {};
    if (b64Cryptogram.size() != 12 || base64ToBin(12, b64Cryptogram.c_str(), decoded) != 8)
        return kBadInput;
    if (keyId.size() < 2 || keyId[0] != 'C')
        return kBadKeyId;
    switch (keyId[1]) {
    case '0': keyRef = 0x08; break;
    case '3': keyRef = 0x18; break;
    case '4': keyRef = 0x20; break;
    default: return kBadKeyId;
    }
    std::copy_n(decoded, 8, cryptogram);
    return kCardOk;
}

std::string hexText(const unsigned char* bytes, std::size_t length)
{
    return orvane::hexText(bytes, length);
}

// The fill byte for the unused part of a PIN field. Verify and update must use the same one, or a
// PIN just written would not match.
unsigned char pinPadding(int cardType)
{
    return cardType == 2 ? 0x20 : 0xFF;
}

// The label and certificate object commands get the smaller buffer, but only in the Card variant;
// the limit of 254 data bytes in that library's card layer rests on it.
std::size_t receiveSize(Command command, Variant variant)
{
    const bool objectCommand = command == Command::ListLabels || command == Command::ListLabelsNext ||
                               command == Command::DeleteLabel || command == Command::ReadLabelRecord ||
                               command == Command::ReadCertificateObjectInfo;
    return variant == Variant::Card && objectCommand ? kObjectReceiveSize : kReceiveSize;
}

// Turns a status word into a result code. SELECT FILE answering 6620 gives 8201 for the Atm
// variant, but 8204 for Card, whose rule is skipped.
int mapStatus(Command command, Variant variant, unsigned statusWord)
{
    if (command == Command::SelectApplication)
        return statusWord == 0x9000 || (statusWord >> 8) == 0x61 ? kCardOk : static_cast<int>(statusWord);
    if (statusWord == 0x9000)
        return kCardOk;
    const CommandRow& row = rowOf(command);
    for (const StatusRule& rule : row.rules)
        if (rule.statusWord == statusWord && (!rule.atmOnly || variant == Variant::Atm))
            return rule.code;
    return row.otherCode;
}

// The code for an exchange without a usable answer. It equals the command's code for an unlisted
// status, so the two cannot be told apart by code alone.
int transmissionFailure(Command command)
{
    return command == Command::SelectApplication ? -1 : rowOf(command).otherCode;
}

// The length goes into a single byte, so an identifier may have at most 255. Under T=1 a closing
// 00 asks for the response data; under T=0 the command ends with its data.
CommandBytes selectApplication(const unsigned char* aid, std::size_t length, bool t1)
{
    CommandBytes bytes = header(0xA4, 0x04, 0x00);
    bytes.push_back(static_cast<unsigned char>(length));
    append(bytes, aid, length);
    if (t1)
        bytes.push_back(0x00);
    return bytes;
}

CommandBytes selectFile(unsigned char hi, unsigned char lo)
{
    return CommandBytes{0x00, 0xA4, 0x02, 0x00, 0x02, hi, lo};
}

// The PIN goes in as characters and the field is filled to 16 bytes, making the command 21 bytes
// long. Anything past 16 is dropped here, so callers refuse longer PINs first.
CommandBytes verifyAnPin(std::string_view pin, unsigned char padding)
{
    CommandBytes bytes = header(0x20, 0x01, 0x28);
    bytes.push_back(kPinFieldLength);
    const std::size_t length = std::min(pin.size(), kPinFieldLength);
    append(bytes, reinterpret_cast<const unsigned char*>(pin.data()), length);
    bytes.resize(kHeaderLength + kPinFieldLength, padding);
    return bytes;
}

// Packs two digits into each byte, high half first, over a field preset to 0xFF. Digits past the
// sixteenth are ignored.
CommandBytes verifyAtmPin(std::string_view digits)
{
    constexpr std::size_t kPackedLength = 8;
    CommandBytes bytes = header(0x20, 0x00, 0x10);
    bytes.push_back(kPackedLength);
    bytes.resize(kHeaderLength + kPackedLength, 0xFF);
    const std::size_t count = std::min(digits.size(), 2 * kPackedLength);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char& target = bytes[kHeaderLength + i / 2];
        const unsigned char value = static_cast<unsigned char>(digits[i] - '0') & 0x0F;
        // The first digit of a pair leaves F in the low half for the second to replace. "12345"
        // becomes 12 34 5F and then five FF bytes.
        target = i % 2 == 0 ? static_cast<unsigned char>(value << 4 | 0x0F)
                            : static_cast<unsigned char>((target & 0xF0) | value);
    }
    return bytes;
}

// Shares the field length of verifyAnPin; data past 16 bytes is dropped without an error.
CommandBytes updateRecord(unsigned char record, const unsigned char* data, std::size_t length, unsigned char padding)
{
    CommandBytes bytes = header(0xD2, record, 0x04);
    bytes.push_back(kPinFieldLength);
    append(bytes, data, std::min(length, kPinFieldLength));
    bytes.resize(kHeaderLength + kPinFieldLength, padding);
    return bytes;
}

// The closing 08 asks for eight bytes, the number GenRandom needs.
CommandBytes getChallenge()
{
    return CommandBytes{0x00, 0x86, 0x00, 0x00, 0x08};
}

CommandBytes readBinary()
{
    return CommandBytes{0x00, 0xB0, 0x00, 0x00, 0x10};
}

CommandBytes externalAuthenticate(unsigned char keyRef, const unsigned char cryptogram[8])
{
    CommandBytes bytes = header(0x82, 0x00, keyRef);
    bytes.push_back(0x08);
    append(bytes, cryptogram, 8);
    return bytes;
}

CommandBytes resetRetryCounter(unsigned char b1, unsigned char b2)
{
    return CommandBytes{0x00, 0x2C, 0x00, 0x00, 0x02, b1, b2};
}

// Reads record 2. The closing 00 is the expected length, which sendWithLengthResend overwrites
// when the card names the right one.
CommandBytes readRecord()
{
    return CommandBytes{0x00, 0xB2, 0x02, 0x04, 0x00};
}

CommandBytes readRecordAll()
{
    return CommandBytes{0x00, 0xB2, 0x01, 0x05, 0x00};
}

// The length is a single byte, so the data must not exceed 255 bytes. The closing 00 asks for the
// card's answer.
CommandBytes generateTac(std::string_view data)
{
    CommandBytes bytes = header(0xE2, 0x10, 0x80);
    bytes.push_back(static_cast<unsigned char>(data.size()));
    append(bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    bytes.push_back(0x00);
    return bytes;
}

CommandBytes moveCertificate(const unsigned char first[2], const unsigned char second[2])
{
    CommandBytes bytes = header(0x72, 0x00, 0x00);
    bytes.push_back(0x04);
    append(bytes, first, 2);
    append(bytes, second, 2);
    return bytes;
}

CommandBytes listLabels()
{
    return CommandBytes{0x00, 0x74, 0x00, 0x00, 0x00};
}

CommandBytes listLabelsNext()
{
    return CommandBytes{0x00, 0x74, 0x01, 0x00, 0x00};
}

CommandBytes deleteLabel(const unsigned char entry[kLabelEntryLength])
{
    CommandBytes bytes = header(0x80, 0x00, 0x00);
    bytes.push_back(kLabelEntryLength);
    append(bytes, entry, kLabelEntryLength);
    return bytes;
}

CommandBytes readLabelRecord(const unsigned char entry[kLabelEntryLength])
{
    CommandBytes bytes = header(0x7E, 0x00, 0x00);
    bytes.push_back(kLabelEntryLength);
    append(bytes, entry, kLabelEntryLength);
    bytes.push_back(0x00);
    return bytes;
}

CommandBytes readCertificateObjectInfo()
{
    return CommandBytes{0x00, 0x4C, 0x00, 0x00, 0x8C};
}

// UPDATE RECORD belongs here because the record it writes holds the new PIN. A new command with a
// PIN in its data must be added, or traceText would write it out in full.
bool carriesPin(Command command)
{
    return command == Command::VerifyAnPin || command == Command::VerifyAtmPin || command == Command::UpdateRecord;
}

std::string traceText(Command command, const CommandBytes& bytes)
{
    std::string text = "APDU: ";
    // Such a command shows its first five bytes and then asterisks, so the field length is visible
    // but not its contents.
    if (carriesPin(command)) {
        text += hexText(bytes.data(), std::min(bytes.size(), kHeaderLength));
        text += "*****";
    } else {
        text += hexText(bytes.data(), bytes.size());
    }
    return text;
}

// Entries start at 1 because the listing's first byte is not part of one. An incomplete entry at
// the end is left out.
std::vector<Bytes> labelEntries(const Bytes& listingData)
{
    std::vector<Bytes> entries;
    for (std::size_t at = 1; at + kLabelEntryLength <= listingData.size(); at += kLabelEntryLength)
        entries.emplace_back(listingData.begin() + static_cast<std::ptrdiff_t>(at),
                             listingData.begin() + static_cast<std::ptrdiff_t>(at + kLabelEntryLength));
    return entries;
}

// Drops the first two bytes of the record and caps the rest: 30 bytes of data with a limit of 156
// give 28. Fewer than two is a failed read, exactly two an empty result. On failure out keeps its
// old contents.
int takeRecordData(const Reply& reply, std::size_t limit, Bytes& out)
{
    if (reply.code != kCardOk)
        return reply.code;
    if (reply.data.size() < 2)
        return kReadRecordFailed;
    const std::size_t length = std::min(reply.data.size() - 2, limit);
    out.assign(reply.data.begin() + 2, reply.data.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    return kCardOk;
}

// Like takeRecordData, but keeps the data from its first byte, so an empty answer is a success
// with empty out.
int takeObjectData(const Reply& reply, std::size_t limit, Bytes& out)
{
    if (reply.code != kCardOk)
        return reply.code;
    const std::size_t length = std::min(reply.data.size(), limit);
    out.assign(reply.data.begin(), reply.data.begin() + static_cast<std::ptrdiff_t>(length));
    return kCardOk;
}

CardChannel::CardChannel(Variant variant, Transmit transmit, Trace trace)
    : variant_(variant), transmit_(std::move(transmit)), trace_(std::move(trace))
{
}

// The trace comes before the transmission, so a command that then fails is still recorded. A
// channel without a trace function skips it.
std::optional<Bytes> CardChannel::exchange(Command command, const CommandBytes& bytes) const
{
    if (trace_)
        trace_(traceText(command, bytes));
    return transmit_(bytes, receiveSize(command, variant_));
}

// Data is handed over only on success, without the two status bytes. The status word is kept on
// failure too, because several of them can share one code.
Reply CardChannel::mapAnswer(Command command, const std::optional<Bytes>& answer) const
{
    if (!answer || answer->size() < 2)
        return {transmissionFailure(command), {}};
    const unsigned statusWord = statusWordOf(*answer);
    Reply reply{mapStatus(command, variant_, statusWord), {}, statusWord};
    if (reply.code == kCardOk)
        reply.data.assign(answer->begin(), answer->end() - 2);
    return reply;
}

Reply CardChannel::send(Command command, const CommandBytes& bytes) const
{
    return mapAnswer(command, exchange(command, bytes));
}

// Repeats a command while the card answers 6Cxx, with xx put in as the expected length: after 6C
// 1C the command goes out again ending in 1C. Use it only for commands whose last byte is that
// length, since the byte is overwritten.
Reply CardChannel::sendWithLengthResend(Command command, CommandBytes bytes) const
{
    std::optional<Bytes> answer = exchange(command, bytes);
    for (int resends = 0; answer && answer->size() >= 2 && (*answer)[answer->size() - 2] == 0x6C; ++resends) {
        // Bounds the repeats, so a card that keeps answering 6Cxx ends in a failure, not an
        // endless loop.
        if (resends == kMaxLengthResends)
            return {transmissionFailure(command), {}};
        bytes.back() = (*answer)[answer->size() - 1];
        answer = exchange(command, bytes);
    }
    return mapAnswer(command, answer);
}

// Lists the label objects of the current file and deletes the listed entries one by one. The first
// failed deletion ends it, leaving the earlier ones deleted.
int CardChannel::clear8010() const
{
    const Reply listing = sendWithLengthResend(Command::ListLabels, listLabels());
    // The card answers 6602 when it holds no label objects.
    if (listing.statusWord == 0x6602)
        return kCardOk;
    if (listing.code != kCardOk)
        return listing.code;
    for (const Bytes& entry : labelEntries(listing.data)) {
        const int code = send(Command::DeleteLabel, deleteLabel(entry.data())).code;
        if (code != kCardOk)
            return code;
    }
    return kCardOk;
}

} // namespace cardcmd
