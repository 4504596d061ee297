#pragma once
// Asks the user to pull the chip card or USB token out and put it back (or
// only to put it in) and watches for it: a one-second tick on the UI thread
// polls the detection callbacks and posts a semaphore when the awaited
// change is seen; a worker thread walks the awaited sequence on that
// semaphore and asks the UI thread to end the dialog when it is done.
#include <atomic>
#include <memory>
#include <string>

#include <wx/thread.h>
#include <wx/timer.h>

#include "dialogs/wxTinyDialog.h"
#include "widgets/wxDrawStaticText.h"

class wxDeviceDetectDialog;

// The worker: runs the dialog's Detect, joined before the dialog's Run
// returns.
class WorkThread : public wxThread {
public:
    explicit WorkThread(wxTinyDialog* dialog);
    ~WorkThread() override = default;
    // Stops the walk and waits for the thread to end; does nothing once it
    // has ended.
    void Suicide();

protected:
    ExitCode Entry() override;

private:
    wxDeviceDetectDialog* dialog_;
    bool joined_ = false;
};

class wxDeviceDetectDialog : public wxTinyDialog {
public:
    using CardStatus = int (*)(char*);
    using CardDisabled = int (*)();
    using UsbStatus = int (*)(char*, char*);
    using UsbDisabled = int (*)(char*, char*);

    static constexpr int kRemoveThenInsert = 0x10000;
    static constexpr int kInsertOnly = 0x20000;

    explicit wxDeviceDetectDialog(wxLANGUAGE language);
    ~wxDeviceDetectDialog() override;

    wxDeviceDetectDialog* SetCardDetect(CardStatus status, CardDisabled disabled);
    wxDeviceDetectDialog* SetUSBDetect(UsbStatus status, UsbDisabled disabled);
    wxDeviceDetectDialog* SetDetectType(int type);
    // Keeps the low 8 bits as the countdown in seconds; none when they are 0.
    wxDeviceDetectDialog* SetTime(int value);

    void Run() override;
    void OnCancel(wxMouseEvent& event) override;
    void OnTimer(wxTimerEvent& event);
    void InvokeInsert();
    void InvokeRemove();
    void Detect();

    int GetTime() const { return countdown_; }
    int GetDetectType() const { return detectType_; }
    int GetState() const { return state_; }
    wxDrawStaticText* GetMessageText() const { return messageText_; }
    wxDrawStaticText* GetCountdownText() const { return countdownText_; }
    // The background chosen when the window opened.
    xpm::Data GetBackground() const { return background_; }

protected:
    void OnEnding() override;

private:
    struct Poll {
        int card;
        int usb;
        bool present() const { return card == 0 || usb == 0; }
    };
    Poll PollDevices();
    bool DetectionDisabled();
    // Waits for a tick's post; false when the worker is being stopped.
    bool WaitStep();
    void StopWorker();
    wxString StateText() const;

    int detectType_ = kRemoveThenInsert;
    int countdown_ = -1;
    std::string cardFilter_;
    std::string usbName1_;
    std::string usbName2_;
    CardStatus cardStatus_ = nullptr;
    CardDisabled cardDisabled_ = nullptr;
    UsbStatus usbStatus_ = nullptr;
    UsbDisabled usbDisabled_ = nullptr;
    wxSemaphore semaphore_{1, 1};
    std::atomic<int> state_{0};
    std::atomic<bool> stopping_{false};
    wxTimer timer_;
    std::unique_ptr<WorkThread> worker_;
    wxDrawStaticText* messageText_ = nullptr;
    wxDrawStaticText* countdownText_ = nullptr;
    xpm::Data background_ = nullptr;
};

// Waits for the card or token to be pulled out and put back within seconds
// (low 8 bits); answers the result code.
int wxTestDeviceDetect(int seconds, int language);
