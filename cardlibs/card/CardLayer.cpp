/*
 * Keeps the process's single card connection and turns each card operation into one command sent
 * over it. OpenCard fills the shared state: context, card handle, protocol and card type. The
 * other functions read it through a channel built afresh for each call. The PIN functions first
 * ask CardConnected, and the card type decides how their PIN field is padded.
 */
#include "CardLayer.h"

#include "CardCodes.h"
#include "PcscCalls.h"

namespace zelacard {

using namespace cardcmd;

namespace {

constexpr std::size_t kReadRecLimit = 156;
// A 256-byte receive buffer less the two status bytes.
constexpr std::size_t kLabelRecordLimit = 254;
// The same 140 (0x8C) that the command asks the card for.
constexpr std::size_t kCertificateInfoLimit = 140;
const unsigned char kAnPinFile[2] = {0x00, 0xC7};

// Module state: one connection per process. When the library is unloaded
// (or the process ends) the card and the context are let go.
struct CardState {
    int CardType = 0;
    // The context comes first, so that the card goes before its context.
    orvane::PcscContext m_hScardContext;
    orvane::PcscCard m_hCardHandle;
    DWORD m_dwActiveProtocol = 0;
    const SCARD_IO_REQUEST* m_pioSendPci = nullptr;
    // Set by the first exclusive connection and never cleared: every later
    // open begins with a CloseCard (and its pause).
    bool connectedBefore = false;
};

// Built on first use, so no connection state exists before the first call.
CardState& state()
{
    static CardState current;
    return current;
}

// Captures the handle and protocol by value. A channel made before a reopen would still send to
// the old handle, so take a new one after each OpenCard.
Transmit transmitter()
{
    const CardState& s = state();
    const SCARDHANDLE card = s.m_hCardHandle.get();
    const DWORD protocol = s.m_dwActiveProtocol;
    return [card, protocol](const CommandBytes& command, std::size_t size) {
        return transmitCommand(card, protocol, command, size);
    };
}

int sendCommand(Command command, const CommandBytes& bytes)
{
    return channel().send(command, bytes).code;
}

} // namespace

CardChannel channel()
{
    return CardChannel(Variant::Card, transmitter());
}

// Connects, then tries the known applications and keeps the type of the one that selects. CardType
// is set to 0 first, so a failed context or connection does not leave the previous card's type
// behind.
int OpenCard(const std::string& reader)
{
    CardState& s = state();
    s.CardType = 0;
    if (s.connectedBefore)
        CloseCard();
    if (s.m_hScardContext.establish(SCARD_SCOPE_SYSTEM) != SCARD_S_SUCCESS)
        return kContextFailed;
    if (!connectExclusive(s.m_hScardContext, reader, AfterReset::PauseOneSecond, s.m_hCardHandle))
        return kNoConnection;
    s.connectedBefore = true;
    // Needed before the selection below: under T=1 the select command carries one more byte.
    s.m_dwActiveProtocol = s.m_hCardHandle.protocol();
    s.m_pioSendPci = sendPciOf(s.m_dwActiveProtocol);
    s.CardType = selectFirstApplication(transmitter(), kCardAidCount, s.m_dwActiveProtocol == SCARD_PROTOCOL_T1);
    if (s.CardType == 0) {
        // Not a card of ours: let it go, so that no later call (a PIN above
        // all) reaches it. The context stays until CloseCard.
        s.CardType = -1;
        s.m_hCardHandle.disconnect(SCARD_LEAVE_CARD);
        return kUnknownCard;
    }
    return kCardOk;
}

bool CardConnected()
{
    return state().m_hCardHandle.held();
}

// CardType keeps its value here, so ask CardConnected, not GetCardType, whether a card is held.
int CloseCard()
{
    CardState& s = state();
    return closeConnection(s.m_hCardHandle, s.m_hScardContext);
}

int SelectApplication(const unsigned char* aid, std::size_t length)
{
    return sendSelectApplication(transmitter(), aid, length, state().m_dwActiveProtocol == SCARD_PROTOCOL_T1);
}

// Makes the file current for the verify, update, read and label commands that follow.
int SelectFile(unsigned char hi, unsigned char lo)
{
    return sendCommand(Command::SelectFile, selectFile(hi, lo));
}

// The length is checked before the connection, so an overlong PIN answers 8216 even with no card.
int VerifyANPin(std::string_view pin)
{
    if (pin.size() > kPinFieldLength)
        return kBadInput;
    if (!CardConnected())
        return kNoConnection;
    return sendCommand(Command::VerifyAnPin, verifyAnPin(pin, pinPadding(state().CardType)));
}

int UpdateRec(unsigned char record, const unsigned char* data, std::size_t length)
{
    if (!CardConnected())
        return kNoConnection;
    // Padded by the same rule as in VerifyANPin, so a PIN stored here matches when it is verified
    // later. "1234" on a type 2 card is followed by twelve 0x20 bytes, on other types by twelve
    // 0xFF.
    return sendCommand(Command::UpdateRecord, updateRecord(record, data, length, pinPadding(state().CardType)));
}

// The command itself names the AN-PIN file, so this does not depend on what is selected.
int UnlockPin()
{
    if (!CardConnected())
        return kNoConnection;
    return sendCommand(Command::ResetRetryCounter, resetRetryCounter(kAnPinFile[0], kAnPinFile[1]));
}

int ReadRec(Bytes& out)
{
    // The record's length is not known beforehand, so the request may be repeated with the length
    // the card names.
    return takeRecordData(channel().sendWithLengthResend(Command::ReadRecord, readRecord()), kReadRecLimit, out);
}

int MoveCert(const unsigned char first[2], const unsigned char second[2])
{
    return sendCommand(Command::MoveCertificate, moveCertificate(first, second));
}

int Clear8010()
{
    return channel().clear8010();
}

int DeleteLabelObjectRecord(const unsigned char label[kLabelEntryLength])
{
    // Folds the label command's separate codes into 8450; Clear8010 answers them unfolded.
    return sendCommand(Command::DeleteLabel, deleteLabel(label)) == kCardOk ? kCardOk : kDeleteLabelFailed;
}

int ReadLabelObjectRecord(const unsigned char label[kLabelEntryLength], Bytes& out)
{
    return takeObjectData(channel().send(Command::ReadLabelRecord, readLabelRecord(label)), kLabelRecordLimit, out);
}

int ReadCertificateObjectInfo(Bytes& out)
{
    return takeObjectData(channel().send(Command::ReadCertificateObjectInfo, readCertificateObjectInfo()),
                          kCertificateInfoLimit, out);
}

int GetCardType()
{
    return state().CardType;
}

} // namespace zelacard
