#pragma once
// A borderless notice telling the user to go on at the card reader, with the
// number of seconds the transaction confirmation will wait.
#include <wx/thread.h>

#include "dialogs/wxTinyDialog.h"
#include "widgets/wxDrawStaticText.h"

class wxShowTipDialog : public wxTinyDialog {
public:
    explicit wxShowTipDialog(wxLANGUAGE lang);

    // Keeps the low 8 bits of value as the countdown; none when they are 0.
    wxShowTipDialog* SetTime(int value);
    int GetTime() const { return seconds_; }

    void OnOK(wxMouseEvent& event) override;
    void Run() override;
    virtual void OnCANCEL(wxMouseEvent& event);
    // Not bound to any event: a countdown tick, and the wait for a detection.
    void OnTimer(wxTimerEvent& event);
    void Detect();

    wxDrawStaticText* GetCountdownText() const { return countdownText_; }

private:
    wxSemaphore semaphore_{0, 0};
    int seconds_ = -1;
    wxDrawStaticText* countdownText_ = nullptr;
};

// Shows the tip with a countdown of seconds (low 8 bits); answers nothing.
void wxTestShowTip(int seconds);
