/*
 * Drives a bank chip card through PC/SC: it finds a reader, connects exclusively, selects an
 * application the code knows, and then sends one command per method. OpenCard or OpenCard2 has to
 * succeed first, because it sets the card handle, the protocol and CardType that later commands
 * rely on. Commands are built by the cardcmd helpers and go through a CardChannel made anew for
 * each one; the reply's code is handed back, and data is passed out only on success. The
 * card-present check uses a second context of its own, set up by init, so it can run without an
 * open card.
 */
#include "CICard.h"


#include <algorithm>
#include <atomic>
#include <cctype>

#include <orvane/Hex.h>
#include <platform/Notifications.h>

#include "CardCodes.h"
#include "PcscCalls.h"

namespace zelaatm {

using namespace cardcmd;

namespace {

// LogBuffer: shared by every CICard of the process.
std::atomic<const char*> gLogBuffer{""};

void showDebugMsg(const std::string& line)
{
    platform::postDebugMsg("ATM", line);
}

// Also true for an empty text, so a caller that needs at least one digit has to test the length
// itself.
bool allDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

CICard::CICard() = default;

void CICard::setSuccess()
{
    // The atomic holds a pointer to a string literal, which lives as long as the process, so
    // threads can swap and read it without a lock. Do not store a pointer to a temporary string
    // here.
    gLogBuffer = "SUCCESS";
}

std::string CICard::GetErrorMsg()
{
    return gLogBuffer.load();
}

int CICard::init()
{
    // A second call keeps the context it already has instead of establishing another.
    if (m_hCheckContext.held())
        return kCardOk;
    return m_hCheckContext.establish(SCARD_SCOPE_SYSTEM) == SCARD_S_SUCCESS ? kCardOk : kContextFailed;
}

int CICard::readReaderList()
{
    std::optional<std::string> list = cardcmd::readReaderList(m_hScardContext.get());
    if (!list) {
        // Without a reader list the open attempt cannot go on, so the context established for it
        // is given back here and callers can simply return the code.
        m_hScardContext.release();
        return kNoConnection;
    }
    m_pszReaderList = std::move(*list);
    return kCardOk;
}

bool CICard::connectExclusive(const std::string& reader)
{
    if (!cardcmd::connectExclusive(m_hScardContext, reader, AfterReset::Yield, m_hCardHandle))
        return false;
    // From now on each open begins with CloseCard; none of the methods here sets this back to
    // false.
    connectedBefore_ = true;
    // The protocol is settled while connecting and can differ from card to card, so it is taken
    // again after every connection, before the first command is sent.
    m_dwActiveProtocol = m_hCardHandle.protocol();
    m_pioSendPci = sendPciOf(m_dwActiveProtocol);
    return true;
}

bool CICard::selectKnownApplication()
{
    // Zero means that no known application could be selected. Any other value is kept, because
    // VerifyANPin and UpdateRec choose their padding by it.
    CardType =
        selectFirstApplication(transmitter(), kAtmAidCount, m_dwActiveProtocol == SCARD_PROTOCOL_T1, showDebugMsg);
    return CardType != 0;
}

void CICard::closeEarlierConnection()
{
    if (connectedBefore_)
        CloseCard();
}

int CICard::OpenCard()
{
    m_pszReaderList.clear();
    CardType = 0;
    setSuccess();
    closeEarlierConnection();
    if (m_hScardContext.establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS)
        return kContextFailed;
    if (const int code = readReaderList(); code != kCardOk)
        return code;
    // A PC/SC reader list closes with an extra NUL, so a single character or less contains no
    // reader name.
    if (m_pszReaderList.size() <= 1) {
        m_hScardContext.release();
        return kNoReader;
    }
    bool connected = false;
    for (const std::string& reader : readerNames(m_pszReaderList)) {
        if (!connectExclusive(reader))
            continue;
        connected = true;
        if (selectKnownApplication()) {
            // Remembered for OpenCard2, and only on success: a later failed OpenCard leaves the
            // earlier reader name in place.
            readertmp = reader;
            return kCardOk;
        }
        leaveUnknownCard();
    }
    // With an unknown card in one reader and no card in the other, the result is kUnknownCard;
    // kNoConnection means that no reader could be connected at all.
    return connected ? kUnknownCard : kNoConnection;
}

// Reopens the card in the reader where OpenCard last succeeded, without trying the others. Until
// OpenCard has succeeded once there is no such reader and the result is kNoConnection.
int CICard::OpenCard2()
{
    CardType = 0;
    setSuccess();
    closeEarlierConnection();
    if (readertmp.empty())
        return kNoConnection;
    if (m_hScardContext.establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS)
        return kContextFailed;
    if (const int code = readReaderList(); code != kCardOk)
        return code;
    if (!connectExclusive(readertmp))
        return kNoConnection;
    if (selectKnownApplication())
        return kCardOk;
    leaveUnknownCard();
    return kUnknownCard;
}

// Ends the card connection but keeps m_hScardContext, which OpenCard still needs to try the next
// reader.
void CICard::leaveUnknownCard()
{
    // A card we do not know: leave it to other programs, and send it nothing
    // more (a PIN least of all).
    m_hCardHandle.disconnect(SCARD_LEAVE_CARD);
}

int CICard::CloseCard()
{
    setSuccess();
    return closeConnection(m_hCardHandle, m_hScardContext);
}

Transmit CICard::transmitter() const
{
    const SCARDHANDLE card = m_hCardHandle.get();
    const DWORD protocol = m_dwActiveProtocol;
    // Handle and protocol are captured by value, so a sender made before a reconnect would go on
    // using the old handle. That is why a new one is made for each use and none is stored.
    return [card, protocol](const CommandBytes& command, std::size_t size) {
        return transmitCommand(card, protocol, command, size);
    };
}

CardChannel CICard::channel() const
{
    return CardChannel(Variant::Atm, transmitter(), showDebugMsg);
}

Reply CICard::send(Command command, const CommandBytes& bytes)
{
    m_pioSendPci = sendPciOf(m_dwActiveProtocol);
    return channel().send(command, bytes);
}

int CICard::SelectApplication(const unsigned char* aid, std::size_t length)
{
    return sendSelectApplication(transmitter(), aid, length, m_dwActiveProtocol == SCARD_PROTOCOL_T1, showDebugMsg);
}

int CICard::SelectFile(unsigned char hi, unsigned char lo)
{
    setSuccess();
    return send(Command::SelectFile, selectFile(hi, lo)).code;
}

int CICard::VerifyANPin(std::string_view pin)
{
    // A PIN that does not fit the field is refused here, before any command goes out, so it cannot
    // use up one of the card's tries.
    if (pin.size() > kPinFieldLength)
        return kBadInput;
    return send(Command::VerifyAnPin, verifyAnPin(pin, pinPadding(CardType))).code;
}

int CICard::VerifyPin(std::string_view pin)
{
    // Unlike VerifyANPin, this PIN must consist of digits; the padding does not depend on
    // CardType.
    if (pin.size() > kPinFieldLength || !allDigits(pin))
        return kBadInput;
    return send(Command::VerifyAtmPin, verifyAtmPin(pin)).code;
}

int CICard::UpdateRec(unsigned char record, const unsigned char* data, std::size_t length)
{
    setSuccess();
    if (length > kPinFieldLength)
        return kBadInput;
    return send(Command::UpdateRecord, updateRecord(record, data, length, pinPadding(CardType))).code;
}

int CICard::GenRandom(unsigned char out[8])
{
    setSuccess();
    const Reply reply = send(Command::GetChallenge, getChallenge());
    if (reply.code != kCardOk)
        return reply.code;
    // A card can report success and still return fewer bytes, and copying eight would then read
    // past the end. The caller's buffer is left unchanged on every failure.
    if (reply.data.size() < 8)
        return kChallengeFailed;
    std::copy_n(reply.data.begin(), 8, out);
    return kCardOk;
}

int CICard::getCardNo(std::string& out)
{
    setSuccess();
    const Reply reply = send(Command::ReadBinary, readBinary());
    if (reply.code == kCardOk)
        out = Hex2Str(reply.data.size(), reply.data.data());
    return reply.code;
}

// In ISO 7816, EXTERNAL AUTHENTICATE answers a challenge issued by the card, so GenRandom has to
// come first and the cryptogram has to be made from its result.
int CICard::TermAuth(unsigned char keyRef, const unsigned char cryptogram[8])
{
    setSuccess();
    return send(Command::ExternalAuthenticate, externalAuthenticate(keyRef, cryptogram)).code;
}

int CICard::UnlockPin(unsigned char b1, unsigned char b2)
{
    setSuccess();
    return send(Command::ResetRetryCounter, resetRetryCounter(b1, b2)).code;
}

int CICard::ReadRec(Bytes& out)
{
    setSuccess();
    // This method calls the channel directly, as send() does not offer the resend variant, so it
    // has to bring m_pioSendPci up to date itself. ReadRecAll and Clear8010 do the same.
    m_pioSendPci = sendPciOf(m_dwActiveProtocol);
    return takeRecordData(channel().sendWithLengthResend(Command::ReadRecord, readRecord()), kReadRecLimit, out);
}

int CICard::ReadRecAll(std::string& out)
{
    setSuccess();
    m_pioSendPci = sendPciOf(m_dwActiveProtocol);
    const Reply reply = channel().sendWithLengthResend(Command::ReadRecordAll, readRecordAll());
    if (reply.code == kCardOk)
        out = Hex2Str(reply.data.size(), reply.data.data());
    return reply.code;
}

int CICard::GenerateTAC(std::string_view data, std::string& out)
{
    // Both limits are checked before anything is sent, and the output text is left alone.
    if (data.empty() || data.size() > kMaxTacData)
        return kBadInput;
    const Reply reply = send(Command::GenerateTac, generateTac(data));
    if (reply.code == kCardOk)
        out = Hex2Str(reply.data.size(), reply.data.data());
    return reply.code;
}

int CICard::MoveCert(const unsigned char first[2], const unsigned char second[2])
{
    setSuccess();
    return send(Command::MoveCertificate, moveCertificate(first, second)).code;
}

int CICard::Clear8010()
{
    setSuccess();
    m_pioSendPci = sendPciOf(m_dwActiveProtocol);
    return channel().clear8010();
}

// Returns 3 when a card is in the reader, 2 when the reader is empty and 1 when there is no
// reader. Anything else is a PC/SC error as an int, which is negative: SCARD_E_INVALID_HANDLE,
// returned when init has not succeeded, is 0x80100003 and becomes -2146435069.
int CICard::ZELA_ICCardInsertCheck()
{
    if (!m_hCheckContext.held())
        return static_cast<int>(SCARD_E_INVALID_HANDLE);
    LONG error = SCARD_S_SUCCESS;
    const std::optional<std::string> list = cardcmd::readReaderList(m_hCheckContext.get(), &error);
    if (!list)
        return static_cast<int>(error);
    const std::vector<std::string> names = readerNames(*list);
    if (names.empty())
        return 1;
    SCARD_READERSTATE state{};
    // Points into names, which therefore has to live until SCardGetStatusChange has returned. Only
    // the first reader is looked at.
    state.szReader = names.front().c_str();
    // With this state PC/SC reports the current situation at once instead of waiting for a change;
    // the 1000 milliseconds below are just an upper limit.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rv = SCardGetStatusChange(m_hCheckContext.get(), 1000, &state, 1);
    if (rv != SCARD_S_SUCCESS)
        return static_cast<int>(rv);
    return (state.dwEventState & SCARD_STATE_PRESENT) ? 3 : 2;
}

Bytes CICard::Str2Hex(std::size_t length, const char* hexText)
{
    std::string text(hexText, length);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // An odd number of digits gets a leading zero: "1a2" becomes "01A2" and gives the bytes 01 and
    // A2.
    if (text.size() % 2 != 0)
        text.insert(text.begin(), '0');
    // Any other character keeps its own (upper-cased) code as its value.
    auto value = [](unsigned char c) -> unsigned {
        const int digit = orvane::hexDigitValue(static_cast<char>(c));
        return digit < 0 ? c : static_cast<unsigned>(digit);
    };
    Bytes bytes;
    // The cast keeps the low eight bits, which matters for characters that are not hex digits. "G"
    // counts as 0x47, so "1G" gives 0x10 | 0x47 = 0x57, and "G1" gives 0x471, cut to 0x71.
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(value(static_cast<unsigned char>(text[i])) << 4 |
                                                   value(static_cast<unsigned char>(text[i + 1]))));
    return bytes;
}

std::string CICard::Hex2Str(std::size_t count, const unsigned char* bytes)
{
    return hexText(bytes, count);
}

} // namespace zelaatm
