#pragma once
// The card PIN window: one PIN field, OK and Cancel, in Chinese when the
// user's first preferred language is Chinese, else in English.
#include <memory>

#include <ui/Window.h>

#include "SecureString.h"

class CInputPINDlg {
public:
    enum Result { Confirmed = 0, Cancelled = 1 };

    CInputPINDlg();

    // Builds the window, runs it modally (once per window) and hides it.
    // Answers Confirmed with the PIN in getPin() (possibly empty), or
    // Cancelled; without a display Cancelled.
    int runModal();

    // The PIN exactly as typed; empty unless confirmed. The window's own copy
    // is wiped when runModal returns.
    const SecureString& getPin() const { return pinCode_; }
    int retcode() const { return retcode_; }

    void ConfirmButtonClick();
    void CancelButtonClick();

private:
    void buildContents(bool isZh);

    std::unique_ptr<ui::Window> window_;
    SecureString pinCode_;
    int retcode_ = Cancelled;
};
