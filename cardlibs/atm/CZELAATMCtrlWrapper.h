#pragma once
// The framework's public class: one chip financial card controller per
// object, every message forwarded to it. A new wrapper's gate is open, so
// card operations need no challenge until GetServerAuth closes it.
#include <memory>
#include <string>

namespace zelaatm {

class CZELAATMCtrl;

class __attribute__((visibility("default"))) CZELAATMCtrlWrapper {
public:
    CZELAATMCtrlWrapper();
    // Destroys the controller, which lets the card go.
    ~CZELAATMCtrlWrapper();
    CZELAATMCtrlWrapper(const CZELAATMCtrlWrapper&) = delete;
    CZELAATMCtrlWrapper& operator=(const CZELAATMCtrlWrapper&) = delete;

    int ClearCard();
    int GetCardType();
    std::string GetRand();
    std::string GetCardNo();
    std::string GetTAC();
    std::string Get1001();
    std::string GetSN();
    std::string GetErrorMsg();
    std::string GetAtmDllVersion();
    int DisConnectCard();
    int ConnectCard();
    int UnlockANPin();
    int ResetANPIN(const std::string& newPin);
    int TermAuth(const std::string& keyId, const std::string& pB64Cryptogram);
    int GenRandom();
    // Empty: the PIN window asks for the PIN (main thread).
    int VerifyPin(const std::string& pin);
    int VerifyANPin(const std::string& pin);
    int Read1001();
    int ReadSN();
    int ReadCardNo();
    int GenerateTAC(const std::string& data);
    int GetServerAuth();
    std::string GetServerCode();
    int VerifyServerResponse(const std::string& answer);
    int TWNCH1(const std::string& idno, const std::string& dateTime);
    int TWNCH2(const std::string& idno, const std::string& dateTime);
    int TWNCH3(const std::string& money, const std::string& dateTime, const std::string& inAccount,
               const std::string& outAccount);
    int FISC1(const std::string& clientCheckCode, const std::string& dateTime, const std::string& phoneNo,
              const std::string& ID);
    int doKiln1(const std::string& pin, const std::string& dateTime);

private:
    std::unique_ptr<CZELAATMCtrl> atmUtil;
};

} // namespace zelaatm
