#pragma once
// The chip card command set shared by ZELAATM and libZELACARD: the bytes of
// every command, the status words each one maps to a result code, the 6Cxx
// resend, the trace text and the clearing of the label objects. The two
// libraries differ only in the parameters given here (the variant).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/Secret.h>

namespace cardcmd {

using Bytes = std::vector<unsigned char>;
// Command buffers are wiped when released: VERIFY and UPDATE RECORD carry PINs.
using CommandBytes = orvane::SecretBytes;

enum class Variant { Atm, Card };

enum class Command {
    SelectApplication,
    SelectFile,
    VerifyAnPin,
    VerifyAtmPin,
    UpdateRecord,
    GetChallenge,
    ReadBinary,
    ExternalAuthenticate,
    ResetRetryCounter,
    ReadRecord,
    ReadRecordAll,
    GenerateTac,
    MoveCertificate,
    ListLabels,
    ListLabelsNext,
    DeleteLabel,
    ReadLabelRecord,
    ReadCertificateObjectInfo,
};

constexpr std::size_t kAidLength = 8;
constexpr std::size_t kLabelEntryLength = 36;
constexpr std::size_t kPinFieldLength = 16;
constexpr std::size_t kMaxTacData = 250;
// How often a 6Cxx answer is followed: a card that keeps asking for another
// length cannot hold the caller forever.
constexpr int kMaxLengthResends = 3;

struct Aid {
    unsigned char bytes[kAidLength];
    int cardType;
};

// The applications in the order they are tried; ZELAATM knows the first four.
extern const Aid kAids[7];
constexpr std::size_t kAtmAidCount = 4;
constexpr std::size_t kCardAidCount = 7;

// The padding byte of the 16-byte PIN and record fields: a space for card
// type 2, 0xFF for every other type.
unsigned char pinPadding(int cardType);

// Receive buffer offered for a command.
std::size_t receiveSize(Command command, Variant variant);

// 0 for success, else the command's result code for this status word. SELECT
// by AID answers 0 for 9000 and 61xx and the status word itself otherwise.
int mapStatus(Command command, Variant variant, unsigned statusWord);
// The code of a failed transmission or an answer shorter than 2 bytes.
int transmissionFailure(Command command);

// Command builders.
CommandBytes selectApplication(const unsigned char* aid, std::size_t length, bool t1);
CommandBytes selectFile(unsigned char hi, unsigned char lo);
// The PIN (at most 16 bytes, checked by the caller) padded to 16 bytes.
CommandBytes verifyAnPin(std::string_view pin, unsigned char padding);
// Digits only (checked by the caller): two per byte, high half first, an odd
// count closed with F, the rest FF.
CommandBytes verifyAtmPin(std::string_view digits);
CommandBytes updateRecord(unsigned char record, const unsigned char* data, std::size_t length, unsigned char padding);
CommandBytes getChallenge();
CommandBytes readBinary();
CommandBytes externalAuthenticate(unsigned char keyRef, const unsigned char cryptogram[8]);
CommandBytes resetRetryCounter(unsigned char b1, unsigned char b2);
CommandBytes readRecord();
CommandBytes readRecordAll();
// At most kMaxTacData bytes (checked by the caller).
CommandBytes generateTac(std::string_view data);
CommandBytes moveCertificate(const unsigned char first[2], const unsigned char second[2]);
CommandBytes listLabels();
CommandBytes listLabelsNext();
CommandBytes deleteLabel(const unsigned char entry[kLabelEntryLength]);
CommandBytes readLabelRecord(const unsigned char entry[kLabelEntryLength]);
CommandBytes readCertificateObjectInfo();

// The card libraries' Base64 coder (standard alphabet, "=" padding).
// binToBase64 writes no terminating zero and answers the characters written
// (0 for length <= 0); base64ToBin drops CR and LF, decodes nothing unless
// the rest is a multiple of 4 (at least 4), counts characters outside the
// alphabet as 0 and answers the bytes written (3 per 4 characters at most).
int binToBase64(int length, const unsigned char* bytes, char* out);
int base64ToBin(int length, const char* text, unsigned char* out);

// The checks of EXTERNAL AUTHENTICATE's inputs: a 12-character Base64
// cryptogram of exactly 8 bytes (else 8216), a key identifier "C0", "C3" or
// "C4" (else 8218; later characters are not examined). On 0, the P2 byte and
// the 8 bytes.
int termAuthInputs(const std::string& keyId, const std::string& b64Cryptogram, unsigned char& keyRef,
                   unsigned char cryptogram[8]);

// Upper-case hexadecimal digits of the bytes, two per byte.
std::string hexText(const unsigned char* bytes, std::size_t length);

// Whether the command's data is a PIN (shown masked in the trace).
bool carriesPin(Command command);
// "APDU: " and the command in upper-case hex; a PIN-bearing command shows its
// five header bytes and "*****".
std::string traceText(Command command, const CommandBytes& bytes);

// The whole answers of the label listing's data: the 36-byte entries after
// the first byte.
std::vector<Bytes> labelEntries(const Bytes& listingData);

// Sends one command and gives the card's whole answer (data and status word);
// absent when the transmission failed.
using Transmit = std::function<std::optional<Bytes>(const CommandBytes& command, std::size_t receiveSize)>;
using Trace = std::function<void(const std::string& line)>;

struct Reply {
    int code = 0;
    Bytes data;              // the answer without its status word, when code is 0
    unsigned statusWord = 0; // 0 when no whole answer came back
};

// READ RECORD: the record data after its first two bytes, at most limit
// bytes; fewer than 2 data bytes is 8213. A failed reply keeps its code.
int takeRecordData(const Reply& reply, std::size_t limit, Bytes& out);
// The data of an object command, at most limit bytes.
int takeObjectData(const Reply& reply, std::size_t limit, Bytes& out);

class CardChannel {
public:
    CardChannel(Variant variant, Transmit transmit, Trace trace = {});

    // Traces, sends and maps the answer of one command.
    Reply send(Command command, const CommandBytes& bytes) const;
    // As send, but a 6Cxx answer sends the command again with Le = xx (the
    // last byte of the command), at most kMaxLengthResends times.
    Reply sendWithLengthResend(Command command, CommandBytes bytes) const;

    // Deletes the label objects the currently selected file lists (one
    // listing): 0, 8214 or 8215.
    int clear8010() const;

    Variant variant() const { return variant_; }

private:
    std::optional<Bytes> exchange(Command command, const CommandBytes& bytes) const;
    Reply mapAnswer(Command command, const std::optional<Bytes>& answer) const;

    Variant variant_;
    Transmit transmit_;
    Trace trace_;
};

} // namespace cardcmd
