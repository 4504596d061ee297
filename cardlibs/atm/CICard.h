#pragma once
// The card command layer of the chip financial card: finds the card in a
// reader, selects its application and sends single commands, each traced on
// "debugMsgNotice" (type "ATM") with PIN data masked.
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <string>
#include <string_view>

#include <orvane/PcscCard.h>
#include <orvane/PcscContext.h>

#include "CardCommands.h"

namespace zelaatm {

class CICard {
public:
    // The connection and contexts still held go with the object, without
    // the pause of CloseCard.
    CICard();
    CICard(const CICard&) = delete;
    CICard& operator=(const CICard&) = delete;

    // Establishes m_hCheckContext for ZELA_ICCardInsertCheck.
    int init();

    // Scans every reader and keeps the first card that selects a known
    // application: 0, 8193, 8194, 8195 or 8196.
    int OpenCard();
    // Reopens the card in the reader of the last successful OpenCard. Both
    // opens let go of a card that selects no known application (8196).
    int OpenCard2();
    // Leaves the card, releases the context (8197 on failure), pauses 1 s.
    int CloseCard();

    // 0 when selected (9000 or 61xx), else the status word or PC/SC error.
    int SelectApplication(const unsigned char* aid, std::size_t length);
    int SelectFile(unsigned char hi, unsigned char lo);
    // The PIN fills the 16-byte field: more than 16 bytes answers 8216.
    int VerifyANPin(std::string_view pin);
    // The ATM PIN: up to 16 digits 0-9, else 8216.
    int VerifyPin(std::string_view pin);
    // At most 16 data bytes (8216 above).
    int UpdateRec(unsigned char record, const unsigned char* data, std::size_t length);
    // On 0, exactly 8 card random bytes in out.
    int GenRandom(unsigned char out[8]);
    // On 0, the card number's bytes as upper-case hex.
    int getCardNo(std::string& out);
    int TermAuth(unsigned char keyRef, const unsigned char cryptogram[8]);
    int UnlockPin(unsigned char b1, unsigned char b2);
    // On 0, record 2's data after its first two bytes, at most 156 bytes.
    int ReadRec(cardcmd::Bytes& out);
    // On 0, every record from the first as upper-case hex.
    int ReadRecAll(std::string& out);
    // 1 to 250 bytes of data (8216 otherwise); on 0 the answer as hex.
    int GenerateTAC(std::string_view data, std::string& out);
    int MoveCert(const unsigned char first[2], const unsigned char second[2]);
    int Clear8010();

    // The process-wide status text: "" at load, "SUCCESS" once any command
    // ran, never anything else.
    static std::string GetErrorMsg();
    const std::string& getReadertmp() const { return readertmp; }
    int cardType() const { return CardType; }
    // 1 no reader, 2 no card, 3 a card in the first reader, or a PC/SC error.
    int ZELA_ICCardInsertCheck();

    static constexpr std::size_t kReadRecLimit = 156;

    // Hex helpers: Str2Hex reads length characters (odd: a leading "0"), any
    // non-hex character counts with its own code; Hex2Str writes upper-case
    // digits.
    static cardcmd::Bytes Str2Hex(std::size_t length, const char* hexText);
    static std::string Hex2Str(std::size_t count, const unsigned char* bytes);

private:
    static void setSuccess();
    // The reader list into m_pszReaderList: 0 or 8194 (context released).
    int readReaderList();
    // Shared connect (reset when it worked), then exclusive: true when held.
    [[nodiscard]] bool connectExclusive(const std::string& reader);
    // Selects the first application of the table the card knows.
    [[nodiscard]] bool selectKnownApplication();
    // Disconnects a card that selected none of them.
    void leaveUnknownCard();
    // Runs CloseCard before an open when a card was ever connected.
    void closeEarlierConnection();
    cardcmd::Transmit transmitter() const;
    cardcmd::CardChannel channel() const;
    cardcmd::Reply send(cardcmd::Command command, const cardcmd::CommandBytes& bytes);

    int CardType = 0;
    std::string m_pszReaderList;
    const SCARD_IO_REQUEST* m_pioSendPci = nullptr;
    DWORD m_dwActiveProtocol = 0;
    std::string readertmp;
    // The contexts come first, so that the card goes before its context.
    orvane::PcscContext m_hScardContext;
    orvane::PcscContext m_hCheckContext;
    orvane::PcscCard m_hCardHandle;
    // Set by the first exclusive connection and never cleared: every later
    // open begins with a CloseCard (and its pause), also after an explicit
    // one.
    bool connectedBefore_ = false;
};

} // namespace zelaatm
