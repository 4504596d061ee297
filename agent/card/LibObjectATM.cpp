/*
 * Runs chip card operations through one wrapper object, with a challenge in front of them. Each
 * card operation hands a small lambda to gated(), which clears the last error, asks the gate and
 * either runs the lambda on the wrapper or answers the gate's state. GetServerAuth and then
 * VerifyServerResponse must succeed before those operations get through. The text getters skip the
 * gate and read straight from the wrapper.
 */
#include "LibObjectATM.h"

#include "CZELAATMCtrlWrapper.h"
#include "orvane/Secret.h"

// Reads the shared text and delegates, so both constructors set up the members in one place.
LibObjectATM::LibObjectATM() : LibObjectATM(PeerAuthentication::readPeerAuthText()) {}

LibObjectATM::LibObjectATM(std::optional<std::string> peerAuthText)
    : atmWrapper(std::make_unique<zelaatm::CZELAATMCtrlWrapper>()), gate(std::move(peerAuthText))
{
}

// Defined here because the header only forward-declares the wrapper, and unique_ptr needs the
// complete type to delete it.
LibObjectATM::~LibObjectATM() = default;

void LibObjectATM::resetError()
{
    errorCode = 0;
    errorMsg.clear();
}

// The lambda runs before this returns, so callers may capture their parameters by reference.
template <class Call>
int LibObjectATM::gated(Call call)
{
    // Clearing first keeps an old refusal from lingering: after a 3001, a later call that gets
    // through leaves errorCode at 0.
    resetError();
    if (!gate.passed()) {
        // The state is both stored and returned, so a refused call reads 3001 either way.
        errorCode = gate.GetAuthenState();
        return errorCode;
    }
    // The wrapper's result is not copied into errorCode; a failure of the card shows only in the
    // return value.
    return call(*atmWrapper);
}

using Wrapper = zelaatm::CZELAATMCtrlWrapper;

int LibObjectATM::ConnectCard()
{
    return gated([](Wrapper& w) { return w.ConnectCard(); });
}
int LibObjectATM::DisConnectCard()
{
    return gated([](Wrapper& w) { return w.DisConnectCard(); });
}
int LibObjectATM::GetCardType()
{
    return gated([](Wrapper& w) { return w.GetCardType(); });
}
int LibObjectATM::ClearCard()
{
    return gated([](Wrapper& w) { return w.ClearCard(); });
}
int LibObjectATM::UnlockANPin()
{
    return gated([](Wrapper& w) { return w.UnlockANPin(); });
}

int LibObjectATM::ResetANPIN(std::string newPin)
{
    // The guard is destroyed after gated() has returned, so the copy is wiped on a refusal too. It
    // covers this copy only, not the caller's string.
    const orvane::WipeOnExit wiped(newPin);
    return gated([&](Wrapper& w) { return w.ResetANPIN(newPin); });
}

int LibObjectATM::VerifyANPin(std::string pin)
{
    const orvane::WipeOnExit wiped(pin);
    return gated([&](Wrapper& w) { return w.VerifyANPin(pin); });
}

int LibObjectATM::VerifyPin(std::string pin)
{
    // An empty PIN is passed on unchanged, but a closed gate answers first and no PIN window
    // appears.
    const orvane::WipeOnExit wiped(pin);
    return gated([&](Wrapper& w) { return w.VerifyPin(pin); });
}

int LibObjectATM::GenRandom()
{
    return gated([](Wrapper& w) { return w.GenRandom(); });
}

int LibObjectATM::TermAuth(const std::string& keyId, const std::string& cryptogram)
{
    return gated([&](Wrapper& w) { return w.TermAuth(keyId, cryptogram); });
}

int LibObjectATM::Read1001()
{
    return gated([](Wrapper& w) { return w.Read1001(); });
}
int LibObjectATM::ReadSN()
{
    return gated([](Wrapper& w) { return w.ReadSN(); });
}
int LibObjectATM::ReadCardNo()
{
    return gated([](Wrapper& w) { return w.ReadCardNo(); });
}

int LibObjectATM::GenerateTAC(const std::string& data)
{
    return gated([&](Wrapper& w) { return w.GenerateTAC(data); });
}

int LibObjectATM::TWNCH1(const std::string& idNo, const std::string& dateTime)
{
    return gated([&](Wrapper& w) { return w.TWNCH1(idNo, dateTime); });
}

int LibObjectATM::TWNCH2(const std::string& idNo, const std::string& dateTime)
{
    return gated([&](Wrapper& w) { return w.TWNCH2(idNo, dateTime); });
}

int LibObjectATM::TWNCH3(const std::string& amount, const std::string& dateTime, const std::string& inAccount,
                         const std::string& outAccount)
{
    return gated([&](Wrapper& w) { return w.TWNCH3(amount, dateTime, inAccount, outAccount); });
}

int LibObjectATM::FISC1(const std::string& checkCode, const std::string& dateTime, const std::string& phoneNo,
                        const std::string& idNo)
{
    return gated([&](Wrapper& w) { return w.FISC1(checkCode, dateTime, phoneNo, idNo); });
}

int LibObjectATM::doKiln1(std::string pin, const std::string& dateTime)
{
    const orvane::WipeOnExit wiped(pin);
    return gated([&](Wrapper& w) { return w.doKiln1(pin, dateTime); });
}

// Like the getters below, this neither asks the gate nor resets errorCode.
std::string LibObjectATM::GetRand()
{
    return atmWrapper->GetRand();
}
std::string LibObjectATM::GetCardNo()
{
    return atmWrapper->GetCardNo();
}
std::string LibObjectATM::GetTAC()
{
    return atmWrapper->GetTAC();
}
std::string LibObjectATM::Get1001()
{
    return atmWrapper->Get1001();
}
std::string LibObjectATM::GetSN()
{
    return atmWrapper->GetSN();
}
std::string LibObjectATM::GetErrorMsg()
{
    return atmWrapper->GetErrorMsg();
}
std::string LibObjectATM::GetAtmDllVersion()
{
    return atmWrapper->GetAtmDllVersion();
}

// Does not use gated(), since a closed gate could then never be opened. The return value is always
// 0; the text to send is read with challengeAnswer().
int LibObjectATM::GetServerAuth()
{
    resetError();
    challengeAnswer_ = gate.GetServerAuth();
    return 0;
}

int LibObjectATM::VerifyServerResponse(const std::string& response)
{
    resetError();
    // Unlike a wrapper result, this one is kept in errorCode as well as returned.
    errorCode = gate.VerifyServerResponse(response);
    return errorCode;
}
