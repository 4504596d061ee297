#include "CZELAATMCtrlWrapper.h"

#include "CZELAATMCtrl.h"

namespace zelaatm {

CZELAATMCtrlWrapper::CZELAATMCtrlWrapper() : atmUtil(std::make_unique<CZELAATMCtrl>())
{
    atmUtil->m_iAuthState = 0;
}

CZELAATMCtrlWrapper::~CZELAATMCtrlWrapper() = default;

int CZELAATMCtrlWrapper::ClearCard()
{
    return atmUtil->ClearCard();
}
int CZELAATMCtrlWrapper::GetCardType()
{
    return atmUtil->GetCardType();
}
std::string CZELAATMCtrlWrapper::GetRand()
{
    return atmUtil->GetRand();
}
std::string CZELAATMCtrlWrapper::GetCardNo()
{
    return atmUtil->GetCardNo();
}
std::string CZELAATMCtrlWrapper::GetTAC()
{
    return atmUtil->GetTAC();
}
std::string CZELAATMCtrlWrapper::Get1001()
{
    return atmUtil->Get1001();
}
std::string CZELAATMCtrlWrapper::GetSN()
{
    return atmUtil->GetSN();
}
std::string CZELAATMCtrlWrapper::GetErrorMsg()
{
    return atmUtil->GetErrorMsg();
}
std::string CZELAATMCtrlWrapper::GetAtmDllVersion()
{
    return atmUtil->GetAtmDllVersion();
}
int CZELAATMCtrlWrapper::DisConnectCard()
{
    return atmUtil->DisConnectCard();
}
int CZELAATMCtrlWrapper::ConnectCard()
{
    return atmUtil->ConnectCard();
}
int CZELAATMCtrlWrapper::UnlockANPin()
{
    return atmUtil->UnlockANPin();
}
int CZELAATMCtrlWrapper::ResetANPIN(const std::string& newPin)
{
    return atmUtil->ResetANPIN(newPin);
}
int CZELAATMCtrlWrapper::TermAuth(const std::string& keyId, const std::string& pB64Cryptogram)
{
    return atmUtil->TermAuth(keyId, pB64Cryptogram);
}
int CZELAATMCtrlWrapper::GenRandom()
{
    return atmUtil->GenRandom();
}
int CZELAATMCtrlWrapper::VerifyPin(const std::string& pin)
{
    return atmUtil->VerifyPin(pin);
}
int CZELAATMCtrlWrapper::VerifyANPin(const std::string& pin)
{
    return atmUtil->VerifyANPin(pin);
}
int CZELAATMCtrlWrapper::Read1001()
{
    return atmUtil->Read1001();
}
int CZELAATMCtrlWrapper::ReadSN()
{
    return atmUtil->ReadSN();
}
int CZELAATMCtrlWrapper::ReadCardNo()
{
    return atmUtil->ReadCardNo();
}
int CZELAATMCtrlWrapper::GenerateTAC(const std::string& data)
{
    return atmUtil->GenerateTAC(data);
}
int CZELAATMCtrlWrapper::GetServerAuth()
{
    return atmUtil->GetServerAuth();
}
std::string CZELAATMCtrlWrapper::GetServerCode()
{
    return atmUtil->GetServerCode();
}
int CZELAATMCtrlWrapper::VerifyServerResponse(const std::string& answer)
{
    return atmUtil->VerifyServerResponse(answer);
}
int CZELAATMCtrlWrapper::TWNCH1(const std::string& idno, const std::string& dateTime)
{
    return atmUtil->TWNCH1(idno, dateTime);
}
int CZELAATMCtrlWrapper::TWNCH2(const std::string& idno, const std::string& dateTime)
{
    return atmUtil->TWNCH2(idno, dateTime);
}
int CZELAATMCtrlWrapper::TWNCH3(const std::string& money, const std::string& dateTime, const std::string& inAccount,
                                const std::string& outAccount)
{
    return atmUtil->TWNCH3(money, dateTime, inAccount, outAccount);
}
int CZELAATMCtrlWrapper::FISC1(const std::string& clientCheckCode, const std::string& dateTime,
                               const std::string& phoneNo, const std::string& ID)
{
    return atmUtil->FISC1(clientCheckCode, dateTime, phoneNo, ID);
}
int CZELAATMCtrlWrapper::doKiln1(const std::string& pin, const std::string& dateTime)
{
    return atmUtil->doKiln1(pin, dateTime);
}

} // namespace zelaatm
