#pragma once
// The chip financial card controller: card operations named by the caller,
// each result kept as a text, all of them behind a gate that a peer opens by
// answering a SHA-256 challenge.
#include <cstdint>
#include <optional>
#include <string>

#include <orvane/Secret.h>

#include "CICard.h"
#include "CardCodes.h"

namespace zelaatm {

class TradeCheckDlg;

class CZELAATMCtrl {
public:
    // Name of the setting that holds the challenge text K.
    static constexpr const char* kPeerAuthTextSetting = "atm-peer-auth-text";

    // K is read from the setting; absent or empty, no answer ever passes.
    CZELAATMCtrl();
    explicit CZELAATMCtrl(std::optional<std::string> peerAuthText);
    ~CZELAATMCtrl();
    CZELAATMCtrl(const CZELAATMCtrl&) = delete;
    CZELAATMCtrl& operator=(const CZELAATMCtrl&) = delete;

    // Gated operations: 8220 while the gate is closed.
    int ConnectCard();
    int DisConnectCard();
    int ReadSN();
    int Read1001();
    int ReadCardNo();
    int GenRandom();
    int VerifyANPin(const std::string& pin);
    // No PIN (empty): asks for it in the PIN window; cancel answers 8198.
    int VerifyPin(const std::string& pin);
    int TermAuth(const std::string& keyId, const std::string& b64Cryptogram);
    int UnlockANPin();
    int ResetANPIN(const std::string& newPin);
    int ClearCard();

    // Transaction authorisation codes (kept for GetTAC). The windowed flows
    // show the transaction in the confirmation window; all of them but
    // GenerateTAC need the PIN kept by VerifyPin and empty it.
    int GenerateTAC(const std::string& data);
    int TWNCH1(const std::string& idno, const std::string& dateTime);
    int TWNCH2(const std::string& idno, const std::string& dateTime);
    int TWNCH3(const std::string& money, const std::string& dateTime, const std::string& inAccount,
               const std::string& outAccount);
    int FISC1(const std::string& clientCheckCode, const std::string& dateTime, const std::string& phoneNo,
              const std::string& ID);
    // The 64-byte interbank block "2583": 0 or 5001 to 5007 (8220 gated).
    int doKiln1(const std::string& pin, const std::string& dateTime);

    // Without the gate.
    int ConnectCard2();
    int GetServerAuth();
    const std::string& GetServerCode() const { return m_pszServerCode; }
    int VerifyServerResponse(const std::string& answer);
    const std::string& GetSN() const { return m_pszSN; }
    const std::string& Get1001() const { return m_psz1001; }
    const std::string& GetRand() const { return m_pszRand; }
    const std::string& GetTAC() const { return m_pszTAC; }
    const std::string& GetCardNo() const { return m_pszCardNo; }
    std::string GetErrorMsg() const { return CICard::GetErrorMsg(); }
    int GetCardType() const { return m_card.cardType(); }
    std::string GetAtmDllVersion() const { return "1.0.0.0"; }

    // Standard Base64 (RFC 4648): BinToBase64 writes no terminating zero and
    // answers the characters written; Base64ToBin drops CR and LF, decodes
    // nothing unless the rest is a multiple of 4 (at least 4), counts
    // characters outside the alphabet as 0 and answers the bytes written
    // (out must hold 3 per 4 characters).
    static int BinToBase64(int length, const unsigned char* bytes, char* out);
    static int Base64ToBin(int length, const char* text, unsigned char* out);

    // The kept ATM PIN, for the transaction flows.
    const orvane::SecretString& keptPin() const { return m_pszPin; }

private:
    // The wrapper opens the gate at its creation.
    friend class CZELAATMCtrlWrapper;

    struct File1001 {
        std::string bankCode; // the first three bytes of item 1
        std::string account;  // the value of item 3
    };
    // Reads file 10 01 and walks its three items; absent when it cannot be
    // read or an item runs past the end.
    std::optional<File1001> readFile1001();
    // Hands the kept PIN over and empties it.
    orvane::SecretString takeKeptPin();
    // Reconnects on the same reader and checks pin on that card again: 0 or
    // the failing code.
    int reverify(const orvane::SecretString& pin);
    // 8220 or 8203 (no PIN kept) when a flow cannot start, else 0.
    int refuseFlow();
    // Shows the transaction (its window is filled), then GENERATE TAC over
    // text once the user confirmed and the card passed the PIN check again.
    // A cancelled or timed-out window still reconnects, but sends no PIN.
    int confirmAndSign(TradeCheckDlg& window, const std::string& text);
    // Closes the gate and answers 8220 unless it is open.
    bool gateRefuses();
    std::string expectedAnswer(std::uint32_t number) const;

    int m_iAuthState = cardcmd::kGateClosed;
    std::uint32_t m_uChallenge = 0;
    orvane::SecretString m_pszPin;
    std::string m_pszServerCode;
    std::string m_pszSN;
    std::string m_pszRand;
    std::string m_psz1001;
    std::string m_pszTAC;
    std::string m_pszCardNo;
    CICard m_card;
    std::optional<orvane::SecretString> peerAuthText_;
};

// The 14 characters of a date-time as EBCDIC digits ("0"-"9" -> F0-F9, any
// other character -> 00).
std::string dateEBCDICEncode(const std::string& dateTime);
// Digits and the letters A-F as the hex text of their EBCDIC codes ("1" ->
// "F1", "a" -> "C1"); other characters give nothing.
std::string intEBCDICEncode(const std::string& text);

} // namespace zelaatm
