#pragma once
// The card framework's PIN window: a masked field for the chip financial
// card's PIN, "確定" and "取消", no time limit. One runs at a time.
#include <memory>
#include <optional>

#include <orvane/Secret.h>
#include <ui/Window.h>

namespace zelaatm {

class CInputPINDlg {
public:
    enum Result { Confirmed = 0, Cancelled = 1 };

    CInputPINDlg();
    ~CInputPINDlg();
    CInputPINDlg(const CInputPINDlg&) = delete;
    CInputPINDlg& operator=(const CInputPINDlg&) = delete;

    // Builds the window, runs it modally (main thread) and orders it out:
    // Confirmed or Cancelled (also at once without a display).
    int runModal();
    // The PIN as typed when confirmed; absent until then.
    const std::optional<orvane::SecretString>& getPin() const { return pinCode; }
    int retcode() const { return retcode_; }

    void ConfirmButtonClick();
    void CancelButtonClick();

    static constexpr const char* kTitle = "VEXO 身分識別中心";

private:
    void buildContents();
    void wipeField();

    std::unique_ptr<ui::Window> window_;
    std::optional<orvane::SecretString> pinCode;
    int retcode_ = Cancelled;
};

} // namespace zelaatm
