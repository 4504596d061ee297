/*
 * Runs the chip card operations behind a challenge gate and keeps each result as text for the
 * getters. A peer opens the gate by answering the number from GetServerAuth; gated calls check it
 * before they touch the card. VerifyPin keeps an accepted PIN, and the transaction flows take it
 * out, reconnect, check it on the card again and only then ask for the code. The flows that sign
 * with a window share confirmAndSign, while doKiln1 connects and verifies by itself. Results are
 * replaced only on success, so a getter can still return the text of an earlier call.
 */
#include "CZELAATMCtrl.h"

#include <cstdio>
#include <mutex>

#include <orvane/Random.h>
#include <platform/Notifications.h>
#include <platform/Settings.h>

#include "CInputPINDlg.h"
#include "TradeCheckDlg.h"
#include "CardCodes.h"
#include "ChallengeDigest.h"

namespace zelaatm {

using namespace cardcmd;

namespace {

constexpr std::size_t kDigestLength = 64;
constexpr std::size_t kMinAnPin = 6;
constexpr std::size_t kMaxPin = 16;
constexpr std::size_t kSerialBuffer = 156;

const unsigned char kFile1001[2] = {0x10, 0x01};
const unsigned char kAnPinFile[2] = {0x00, 0xC7};
const unsigned char kAtmPinFile[2] = {0x00, 0xC2};
const unsigned char kLabelFile[2] = {0x80, 0x10};
const unsigned char kCert1[2] = {0x80, 0x01};
const unsigned char kCert2[2] = {0x80, 0x02};
const unsigned char kCert3[2] = {0x80, 0x03};

void logMissingTextOnce()
{
    // The flag is static, so the message appears once per process, however many controllers are
    // created or answers refused.
    static std::once_flag logged;
    std::call_once(logged, [] {
        platform::postDebugMsg("ATM", std::string("No ") + CZELAATMCtrl::kPeerAuthTextSetting +
                                          " setting: no peer can pass VerifyServerResponse");
    });
}

std::optional<std::string> readPeerAuthText()
{
    std::optional<std::vector<std::string>> lines = platform::readSettingLines(CZELAATMCtrl::kPeerAuthTextSetting);
    std::optional<std::string> text;
    if (lines && !lines->empty())
        text = lines->front();
    // The first line was copied above, so each line of the setting can be wiped here, including
    // those that are not used.
    if (lines)
        for (std::string& line : *lines)
            orvane::wipe(line);
    if (!text)
        logMissingTextOnce();
    return text;
}

// Characters as UTF-16 code units: every byte that does not continue a
// sequence starts one, and a 4-byte sequence needs two.
std::size_t characterCount(std::string_view text)
{
    // The bytes C3 A9 count as one character, since A9 only continues the sequence; F0 9F 98 80
    // counts as two.
    std::size_t units = 0;
    for (unsigned char c : text)
        units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
    return units;
}

// An AN-PIN: 6 to 16 characters that fit the 16-byte field.
bool anPinFits(std::string_view pin)
{
    // Characters and bytes are limited separately: nine two-byte characters pass the 6 to 16
    // range, but their 18 bytes do not fit the field.
    const std::size_t characters = characterCount(pin);
    return characters >= kMinAnPin && characters <= kMaxPin && pin.size() <= kPinFieldLength;
}

} // namespace

CZELAATMCtrl::CZELAATMCtrl() : CZELAATMCtrl(readPeerAuthText()) {}

CZELAATMCtrl::CZELAATMCtrl(std::optional<std::string> peerAuthText)
{
    // An empty text is treated like a missing one: peerAuthText_ stays absent, and
    // VerifyServerResponse then refuses every answer to a challenge.
    if (peerAuthText && !peerAuthText->empty())
        peerAuthText_.emplace(*peerAuthText);
    if (peerAuthText)
        orvane::wipe(*peerAuthText);
}

CZELAATMCtrl::~CZELAATMCtrl() = default;

// State 0 is the only open one. Any other state, including the one left by a wrong answer, is set
// back to kGateClosed, so a refused call also overwrites that earlier result.
bool CZELAATMCtrl::gateRefuses()
{
    if (m_iAuthState == 0)
        return false;
    m_iAuthState = kGateClosed;
    return true;
}

std::string CZELAATMCtrl::expectedAnswer(std::uint32_t number) const
{
    return challengeDigest(peerAuthText_ ? peerAuthText_->view() : std::string_view(), number);
}

// Starting a challenge closes an open gate, so gated calls are refused until the peer has
// answered. The code handed out is the digest for the number, a "-" and the number in decimal.
int CZELAATMCtrl::GetServerAuth()
{
    m_iAuthState = kGateClosed;
    const std::uint32_t high = orvane::randomBelow(32768);
    const std::uint32_t low = orvane::randomBelow(32768);
    // The two halves are joined into one number: high 2 and low 5 give 131077. With both halves
    // below 32768 the largest value is 2147450879, so adding 1 for the answer cannot wrap.
    m_uChallenge = high * 65536 + low;
    m_pszServerCode = expectedAnswer(m_uChallenge) + "-" + std::to_string(m_uChallenge);
    return kCardOk;
}

int CZELAATMCtrl::VerifyServerResponse(const std::string& answer)
{
    // An open gate has no challenge pending; the call answers kNoChallenge and leaves the gate
    // open.
    if (m_iAuthState == 0)
        return kNoChallenge;
    if (!peerAuthText_) {
        logMissingTextOnce();
        m_iAuthState = kWrongPeerAnswer;
        return m_iAuthState;
    }
    // The peer must answer for the number after the challenge: for 131077 it sends the digest of
    // 131078. Sending back the digest from the server code therefore does not match.
    const std::string expected = expectedAnswer(m_uChallenge + 1);
    // Only the first 64 characters are compared, so text may follow the digest; the length test
    // comes first so that a short answer is refused.
    const bool right = answer.size() >= kDigestLength && answer.compare(0, kDigestLength, expected) == 0;
    m_iAuthState = right ? 0 : kWrongPeerAnswer;
    return m_iAuthState;
}

int CZELAATMCtrl::ConnectCard()
{
    return gateRefuses() ? kGateClosed : m_card.OpenCard();
}

int CZELAATMCtrl::ConnectCard2()
{
    return m_card.OpenCard2();
}

int CZELAATMCtrl::DisConnectCard()
{
    return gateRefuses() ? kGateClosed : m_card.CloseCard();
}

int CZELAATMCtrl::ReadSN()
{
    if (gateRefuses())
        return kGateClosed;
    // ReadRec takes no file argument and reads from the file selected last, so the select has to
    // come first.
    if (const int code = m_card.SelectFile(kFile1001[0], kFile1001[1]); code != kCardOk)
        return code;
    Bytes record;
    if (const int code = m_card.ReadRec(record); code != kCardOk)
        return code;
    // The serial is the record's text up to its first zero byte, within the
    // caller's 156-byte buffer that ends in a zero byte.
    record.resize(std::min(record.size(), kSerialBuffer - 1));
    std::string serial(record.begin(), record.end());
    m_pszSN = serial.substr(0, serial.find('\0'));
    return kCardOk;
}

int CZELAATMCtrl::Read1001()
{
    if (gateRefuses())
        return kGateClosed;
    if (const int code = m_card.SelectFile(kFile1001[0], kFile1001[1]); code != kCardOk)
        return code;
    std::string hex;
    if (const int code = m_card.ReadRecAll(hex); code != kCardOk)
        return code;
    m_psz1001 = std::move(hex);
    return kCardOk;
}

int CZELAATMCtrl::ReadCardNo()
{
    if (gateRefuses())
        return kGateClosed;
    std::string hex;
    if (const int code = m_card.getCardNo(hex); code != kCardOk)
        return code;
    m_pszCardNo = std::move(hex);
    return kCardOk;
}

int CZELAATMCtrl::GenRandom()
{
    if (gateRefuses())
        return kGateClosed;
    // The card fills only the first 8 bytes.
    unsigned char random[16] = {};
    if (const int code = m_card.GenRandom(random); code != kCardOk)
        return code;
    // 8 bytes become 12 Base64 characters. BinToBase64 writes no terminating zero, so the zeroed
    // 13th element ends the text.
    char text[13] = {};
    BinToBase64(8, random, text);
    m_pszRand = text;
    return kCardOk;
}

int CZELAATMCtrl::VerifyANPin(const std::string& pin)
{
    if (gateRefuses())
        return kGateClosed;
    // Checked before any command goes out, so a PIN of the wrong length never reaches the card.
    if (!anPinFits(pin))
        return kBadInput;
    if (const int code = m_card.SelectFile(kAnPinFile[0], kAnPinFile[1]); code != kCardOk)
        return code;
    return m_card.VerifyANPin(pin);
}

int CZELAATMCtrl::VerifyPin(const std::string& pin)
{
    if (gateRefuses())
        return kGateClosed;
    // Works on a copy so that a PIN typed in the window passes the same checks as one given by the
    // caller.
    orvane::SecretString entered(pin);
    if (entered.empty()) {
        CInputPINDlg window;
        if (window.runModal() != CInputPINDlg::Confirmed || !window.getPin())
            return kCardUserCancelled;
        entered = *window.getPin();
    }
    // Only the digits 0-9 pack into the command; anything else would send
    // another PIN and spend one of the card's tries.
    if (entered.size() > kMaxPin ||
        !std::all_of(entered.begin(), entered.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kBadInput;
    if (const int code = m_card.SelectFile(kAtmPinFile[0], kAtmPinFile[1]); code != kCardOk)
        return code;
    if (const int code = m_card.VerifyPin(entered.view()); code != kCardOk)
        return code;
    // Kept only after the card accepted it; the flows later send this PIN again without asking the
    // user.
    m_pszPin = std::move(entered);
    return kCardOk;
}

int CZELAATMCtrl::TermAuth(const std::string& keyId, const std::string& b64Cryptogram)
{
    if (gateRefuses())
        return kGateClosed;
    unsigned char keyRef = 0;
    unsigned char cryptogram[8] = {};
    // Both inputs are decoded before the card is addressed, so a malformed key or cryptogram sends
    // no command.
    if (const int code = termAuthInputs(keyId, b64Cryptogram, keyRef, cryptogram); code != kCardOk)
        return code;
    return m_card.TermAuth(keyRef, cryptogram);
}

int CZELAATMCtrl::UnlockANPin()
{
    if (gateRefuses())
        return kGateClosed;
    return m_card.UnlockPin(kAnPinFile[0], kAnPinFile[1]);
}

int CZELAATMCtrl::ResetANPIN(const std::string& newPin)
{
    if (gateRefuses())
        return kGateClosed;
    m_card.UnlockPin(kAnPinFile[0], kAnPinFile[1]);
    if (!anPinFits(newPin))
        return kBadInput;
    // UpdateRec names a record but no file, so the AN-PIN file must be selected before record 1 is
    // overwritten.
    if (const int code = m_card.SelectFile(kAnPinFile[0], kAnPinFile[1]); code != kCardOk)
        return code;
    return m_card.UpdateRec(1, reinterpret_cast<const unsigned char*>(newPin.data()), newPin.size());
}

int CZELAATMCtrl::ClearCard()
{
    if (gateRefuses())
        return kGateClosed;
    // Clear8010 takes no file argument and relies on this select. If either step fails, the call
    // ends before any certificate is moved.
    if (const int code = m_card.SelectFile(kLabelFile[0], kLabelFile[1]); code != kCardOk)
        return code;
    if (const int code = m_card.Clear8010(); code != kCardOk)
        return code;
    m_card.MoveCert(kCert1, kCert2);
    m_card.MoveCert(kCert1, kCert2);
    m_card.MoveCert(kCert3, kCert3);
    m_card.MoveCert(kCert3, kCert3);
    return kCardOk;
}

int CZELAATMCtrl::BinToBase64(int length, const unsigned char* bytes, char* out)
{
    return binToBase64(length, bytes, out);
}

int CZELAATMCtrl::Base64ToBin(int length, const char* text, unsigned char* out)
{
    return base64ToBin(length, text, out);
}

} // namespace zelaatm

namespace zelaatm {

namespace {

// Answered by TWNCH2 and FISC1 when file 10 01 cannot be read or walked; the card's own code is
// not passed on.
constexpr int kUnreadableFile = -1;

// The text up to its first zero byte, at most limit bytes.
std::string cutAtZero(const std::string& text, std::size_t limit)
{
    const std::string head = text.substr(0, limit);
    return head.substr(0, head.find('\0'));
}

} // namespace

// The result is 14 bytes long for any input: "2024" gives F2 F0 F2 F4 followed by ten zero bytes,
// and characters past the 14th are ignored.
std::string dateEBCDICEncode(const std::string& dateTime)
{
    std::string encoded(14, '\0');
    for (std::size_t i = 0; i < encoded.size() && i < dateTime.size(); ++i)
        if (dateTime[i] >= '0' && dateTime[i] <= '9')
            encoded[i] = static_cast<char>(0xF0 + (dateTime[i] - '0'));
    return encoded;
}

std::string intEBCDICEncode(const std::string& text)
{
    // "1Af" becomes "F1C1C6": lower-case letters get the codes of the upper-case ones, and skipped
    // characters make the result shorter.
    std::string encoded;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            encoded += std::string("F") + c;
        else if (c >= 'A' && c <= 'F')
            encoded += std::string("C") + static_cast<char>('1' + (c - 'A'));
        else if (c >= 'a' && c <= 'f')
            encoded += std::string("C") + static_cast<char>('1' + (c - 'a'));
    }
    return encoded;
}

// Goes through Read1001, so it is gated and also replaces the text that Get1001 returns.
std::optional<CZELAATMCtrl::File1001> CZELAATMCtrl::readFile1001()
{
    if (Read1001() != kCardOk)
        return std::nullopt;
    const std::string& hex = m_psz1001;
    // Item i: a tag byte, a length byte, the value; the walk never reads
    // past the text.
    auto byteAt = [&](std::size_t index) -> std::optional<std::size_t> {
        // Two hex digits make one byte: with 10 digits, index 4 is the last one that can be read.
        if (2 * index + 2 > hex.size())
            return std::nullopt;
        return CICard::Str2Hex(2, hex.c_str() + 2 * index)[0];
    };
    auto valueAt = [&](std::size_t index, std::size_t length) -> std::optional<std::string> {
        if (2 * (index + length) > hex.size())
            return std::nullopt;
        const Bytes bytes = CICard::Str2Hex(2 * length, hex.c_str() + 2 * index);
        return std::string(bytes.begin(), bytes.end());
    };
    // Each length sets where the next item starts. With lengths 3 and 2 for the first two items,
    // the second length is byte 6, the third length is byte 10 and the account starts at byte 11.
    const std::optional<std::size_t> l1 = byteAt(1);
    if (!l1)
        return std::nullopt;
    const std::optional<std::size_t> l2 = byteAt(3 + *l1);
    if (!l2)
        return std::nullopt;
    const std::optional<std::size_t> l3 = byteAt(5 + *l1 + *l2);
    const std::optional<std::string> item1 = valueAt(2, *l1);
    if (!l3 || !item1)
        return std::nullopt;
    const std::optional<std::string> account = valueAt(6 + *l1 + *l2, *l3);
    if (!account)
        return std::nullopt;
    // A first item shorter than three bytes gives a shorter bank code instead of an error.
    return File1001{item1->substr(0, 3), *account};
}

int CZELAATMCtrl::GenerateTAC(const std::string& data)
{
    if (gateRefuses())
        return kGateClosed;
    std::string hex;
    if (const int code = m_card.GenerateTAC(data, hex); code != kCardOk)
        return code;
    m_pszTAC = std::move(hex);
    return kCardOk;
}

orvane::SecretString CZELAATMCtrl::takeKeptPin()
{
    orvane::SecretString pin = std::move(m_pszPin);
    // The explicit clear empties the member without relying on what the move leaves behind.
    m_pszPin.clear();
    return pin;
}

// OpenCard2 closes an earlier connection first, including the one-second pause of CloseCard. The
// PIN goes straight to the card object, so unlike VerifyPin this does not keep it again.
int CZELAATMCtrl::reverify(const orvane::SecretString& pin)
{
    if (const int code = m_card.OpenCard2(); code != kCardOk)
        return code;
    if (const int code = m_card.SelectFile(kAtmPinFile[0], kAtmPinFile[1]); code != kCardOk)
        return code;
    return m_card.VerifyPin(pin.view());
}

// The gate is tested before the PIN, so a closed gate answers 8220 whether or not a PIN is kept.
int CZELAATMCtrl::refuseFlow()
{
    if (gateRefuses())
        return kGateClosed;
    return m_pszPin.empty() ? kVerifyCommandFailed : kCardOk;
}

int CZELAATMCtrl::confirmAndSign(TradeCheckDlg& window, const std::string& text)
{
    // The window needs the reader name before it runs.
    window.setReader(m_card.getReadertmp());
    const int result = window.runModal();
    // The PIN is emptied whatever the window answered.
    const orvane::SecretString pin = takeKeptPin();
    // Any result other than these two counts as confirmed.
    if (result == TradeCheckDlg::TimedOut || result == TradeCheckDlg::Cancelled) {
        // The card was moved: reconnect to whatever the reader holds now,
        // but a transaction the user did not confirm sends it no PIN.
        m_card.OpenCard2();
        return result == TradeCheckDlg::TimedOut ? kConfirmTimedOut : kCardUserCancelled;
    }
    if (const int code = reverify(pin); code != kCardOk)
        return code;
    return GenerateTAC(text);
}

int CZELAATMCtrl::TWNCH1(const std::string& idno, const std::string& dateTime)
{
    if (const int refused = refuseFlow(); refused != kCardOk)
        return refused;
    // The lengths are checked before the PIN is taken, so a wrong argument leaves it kept for a
    // corrected call.
    if (characterCount(idno) != 10 || characterCount(dateTime) != 14)
        return kBadInput;
    if (const int code = reverify(takeKeptPin()); code != kCardOk)
        return code;
    // Signs 28 characters, 4 + 14 + 10, without showing a window; TWNCH2 signs the same text after
    // a confirmation.
    return GenerateTAC("2500" + dateTime + idno);
}

int CZELAATMCtrl::TWNCH2(const std::string& idno, const std::string& dateTime)
{
    if (const int refused = refuseFlow(); refused != kCardOk)
        return refused;
    if (characterCount(idno) != 10 || characterCount(dateTime) != 14)
        return kBadInput;
    // The file is read before the window runs, because its account is shown there; it is not part
    // of the signed text.
    const std::optional<File1001> file = readFile1001();
    if (!file)
        return kUnreadableFile;
    TradeCheckDlg window;
    window.setEdit2(file->account);
    window.setEdit1(idno);
    return confirmAndSign(window, "2500" + dateTime + idno);
}

int CZELAATMCtrl::TWNCH3(const std::string& money, const std::string& dateTime, const std::string& inAccount,
                         const std::string& outAccount)
{
    if (const int refused = refuseFlow(); refused != kCardOk)
        return refused;
    if (characterCount(money) != 14 || characterCount(dateTime) != 14 || characterCount(inAccount) != 16 ||
        characterCount(outAccount) != 16)
        return kBadInput;
    // The labels are replaced because this flow shows four values. The same strings are shown and
    // signed: 4 + 14 + 14 + 16 + 16 = 64 characters.
    TradeCheckDlg window;
    window.setStatic1("交    易    金    額  :");
    window.setStatic2("交    易    時    間  :");
    window.setStatic3("入    帳    帳    號  :");
    window.setStatic4("扣    款    帳    號  :");
    window.setEdit1(money);
    window.setEdit2(dateTime);
    window.setEdit3(inAccount);
    window.setEdit4(outAccount);
    return confirmAndSign(window, "2561" + money + dateTime + inAccount + outAccount);
}

int CZELAATMCtrl::FISC1(const std::string& clientCheckCode, const std::string& dateTime, const std::string& phoneNo,
                        const std::string& ID)
{
    if (const int refused = refuseFlow(); refused != kCardOk)
        return refused;
    const std::size_t idLength = characterCount(ID);
    if (characterCount(clientCheckCode) != 8 || characterCount(dateTime) != 14 || characterCount(phoneNo) != 10 ||
        (idLength != 10 && idLength != 8))
        return kBadInput;
    const std::optional<File1001> file = readFile1001();
    if (!file)
        return kUnreadableFile;
    // The account is cut to its text because it goes into the signed data without padding. A full
    // 16-character account and a 10-character ID make 89 characters; an 8-character ID makes 87.
    const std::string account = cutAtZero(file->account, 16);
    TradeCheckDlg window;
    window.setEdit2(account);
    window.setEdit1(ID);
    return confirmAndSign(window, "2566" + std::string(14, '0') + account + "10002638" + "00001" + clientCheckCode +
                                      dateTime + phoneNo + ID);
}

// Runs the whole sequence in one call, from connecting to the code, and maps each failing stage to
// its own kiln code. It does not disconnect, so the card stays with the caller afterwards.
int CZELAATMCtrl::doKiln1(const std::string& pin, const std::string& dateTime)
{
    if (gateRefuses())
        return kGateClosed;
    // Refusing an empty PIN here also keeps VerifyPin from opening its window.
    if (pin.empty() || characterCount(dateTime) != 14)
        return kKilnBadInput;
    if (ConnectCard() != kCardOk)
        return kKilnNoCard;
    const int verified = VerifyPin(pin);
    // This flow stays on one connection and needs no second PIN check, so the kept PIN is emptied
    // whether or not the check passed.
    m_pszPin.clear();
    // Status 6620 has a code of its own and must be tested before the general failure below.
    if (verified == kVerify6620)
        return kKilnPin6620;
    if (verified != kCardOk)
        return kKilnPinFailed;
    const std::optional<File1001> file = readFile1001();
    if (!file)
        return kKilnNoFile;
    if (file->bankCode != "700")
        return kKilnOtherBank;
    // The fields have fixed widths: 4 + 16 + 6 + 8 + 14 + 16 = 64 bytes.
    std::string block = "2583" + std::string(16, '0');
    block += "\xC7\xF5\xF0\xF1\xD7\xD2";         // G501PK
    block += "\xC5\xC1\xE3\xD4\x6D\xF9\xF9\xF9"; // EATM_999
    block += dateEBCDICEncode(dateTime);
    // A 12-byte account is padded to 16 here, and the cut at the first zero byte drops the padding
    // again, which leaves 60 bytes to sign when the date is all digits.
    std::string account = file->account.substr(0, 16);
    account.resize(16, '\0');
    block += account;
    // The card computes over the block up to its first zero byte.
    return GenerateTAC(block.substr(0, block.find('\0'))) == kCardOk ? kCardOk : kKilnTacFailed;
}

} // namespace zelaatm
