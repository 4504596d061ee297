#pragma once
// The framework's public class: one chip financial card controller per
// object, every message forwarded to it. A new wrapper's gate is open, so
// card operations need no challenge until GetServerAuth closes it.
#include <memory>
#include <string>

#include "ForwardedOperations.h"

namespace zelaatm {

class CZELAATMCtrl;

class __attribute__((visibility("default"))) CZELAATMCtrlWrapper {
public:
    CZELAATMCtrlWrapper();
    // Destroys the controller, which lets the card go.
    ~CZELAATMCtrlWrapper();
    CZELAATMCtrlWrapper(const CZELAATMCtrlWrapper&) = delete;
    CZELAATMCtrlWrapper& operator=(const CZELAATMCtrlWrapper&) = delete;

    ZELAATM_FORWARDED_OPERATIONS(ZELAATM_DECLARE_OPERATION)
    int ResetANPIN(const std::string& newPin);

private:
    std::unique_ptr<CZELAATMCtrl> atmUtil;
};

} // namespace zelaatm
