/*
 * Forwards each public call to the same-named method of the controller the object owns and returns
 * its result unchanged.
 */
#include "CZELAATMCtrlWrapper.h"

#include "CZELAATMCtrl.h"

namespace zelaatm {

CZELAATMCtrlWrapper::CZELAATMCtrlWrapper() : atmUtil(std::make_unique<CZELAATMCtrl>())
{
    atmUtil->m_iAuthState = 0;
}

// Defined here because unique_ptr needs the complete CZELAATMCtrl to destroy it.
CZELAATMCtrlWrapper::~CZELAATMCtrlWrapper() = default;

#define ZELAATM_FORWARD(result, name, parameters, arguments) \
    result CZELAATMCtrlWrapper::name parameters              \
    {                                                        \
        return atmUtil->name arguments;                      \
    }
ZELAATM_FORWARDED_OPERATIONS(ZELAATM_FORWARD)
#undef ZELAATM_FORWARD

int CZELAATMCtrlWrapper::ResetANPIN(const std::string& newPin)
{
    return atmUtil->ResetANPIN(newPin);
}

} // namespace zelaatm
