#pragma once
// The agent's back-end of chip financial cards: one framework wrapper,
// every working operation behind the agent's peer-authentication challenge
// (the wrapper's own gate is open). A refused operation answers the gate's
// state (3001, or 3003 after a wrong answer) in errorCode without reaching
// the card; a call that runs answers the wrapper's result unchanged and
// leaves errorCode 0.
#include <memory>
#include <string>

#include "PeerAuthentication.h"

namespace zelaatm {
class CZELAATMCtrlWrapper;
}

class LibObjectATM {
public:
    LibObjectATM();
    // For tests: the gate with a given shared text.
    explicit LibObjectATM(std::optional<std::string> peerAuthText);
    ~LibObjectATM();
    LibObjectATM(const LibObjectATM&) = delete;
    LibObjectATM& operator=(const LibObjectATM&) = delete;

    void resetError();
    int GetErrorCode() const { return errorCode; }
    int GetAuthenState() const { return gate.GetAuthenState(); }

    // Gated operations.
    int ConnectCard();
    int DisConnectCard();
    int GetCardType();
    int ClearCard();
    int UnlockANPin();
    // PINs are taken by value and wiped once the call is done.
    int ResetANPIN(std::string newPin);
    int VerifyANPin(std::string pin);
    // Empty: the framework's PIN window asks (main thread).
    int VerifyPin(std::string pin);
    int GenRandom();
    int TermAuth(const std::string& keyId, const std::string& cryptogram);
    int Read1001();
    int ReadSN();
    int ReadCardNo();
    int GenerateTAC(const std::string& data);
    int TWNCH1(const std::string& idNo, const std::string& dateTime);
    int TWNCH2(const std::string& idNo, const std::string& dateTime);
    int TWNCH3(const std::string& amount, const std::string& dateTime, const std::string& inAccount,
               const std::string& outAccount);
    int FISC1(const std::string& checkCode, const std::string& dateTime, const std::string& phoneNo,
              const std::string& idNo);
    int doKiln1(std::string pin, const std::string& dateTime);

    // Plain getters: the wrapper's texts.
    std::string GetRand();
    std::string GetCardNo();
    std::string GetTAC();
    std::string Get1001();
    std::string GetSN();
    std::string GetErrorMsg();
    std::string GetAtmDllVersion();

    // The challenge of the peer: 0, and the answer text kept for a worker.
    int GetServerAuth();
    const std::string& challengeAnswer() const { return challengeAnswer_; }
    // 0 on the right answer, else 3003; the gate's state becomes the result.
    int VerifyServerResponse(const std::string& response);

private:
    // resetError, then the call when the gate is open; else the gate's state.
    template <class Call>
    int gated(Call call);

    std::unique_ptr<zelaatm::CZELAATMCtrlWrapper> atmWrapper;
    int errorCode = 0;
    std::string errorMsg;
    PeerAuthentication gate;
    std::string challengeAnswer_;
};
