/*
 * Waits for a card or token to be removed and inserted by splitting the work between two threads.
 * The UI thread polls the devices in OnTimer, paints the texts and posts semaphore_ when the
 * change named by state_ is seen. The worker, in Detect, consumes these posts and moves state_ to
 * the next awaited change, then queues the ending for the UI thread. The two share state_,
 * stopping_ and semaphore_. Callbacks, type and time have to be set before Run, which starts the
 * timer and the worker and joins the worker after the modal loop.
 */
#include "dialogs/wxDeviceDetectDialog.h"

#include <cstdio>

#include "QZSCUtil.h"
#include "DialogHostCodes.h"
#include "app/Verbs.h"
#include "widgets/DialogFont.h"

namespace {

constexpr int kCardBit = 1;
constexpr int kUsbBit = 2;
// Masks the sequence out of detectType_, whose low bits name the devices: 0x10001 & 0xF0000 is
// 0x10000, remove then insert, for a card.
constexpr int kSequenceBits = 0xF0000;
constexpr int kWaitRemoval = 1;
constexpr int kWaitInsertion = 2;

wxFont labelFont()
{
    return DialogFont(13, wxFONTFAMILY_MODERN, wxFONTWEIGHT_BOLD);
}

} // namespace

WorkThread::WorkThread(wxTinyDialog* dialog)
    : wxThread(wxTHREAD_JOINABLE), dialog_(static_cast<wxDeviceDetectDialog*>(dialog))
{
}

wxThread::ExitCode WorkThread::Entry()
{
    dialog_->Detect();
    return nullptr;
}

// Just joins the thread. What makes the walk end is StopWorker, which sets stopping_ and posts
// first; without that, Wait could block for good. joined_ keeps a joinable thread from being
// waited for twice.
void WorkThread::Suicide()
{
    if (joined_)
        return;
    joined_ = true;
    Wait();
}

wxDeviceDetectDialog::wxDeviceDetectDialog(wxLANGUAGE lang)
    // Borderless from the start: GTK cannot take the frame away later.
    : wxTinyDialog(lang, wxID_ANY, wxString(), wxSize(398, 151), wxBORDER_NONE), timer_(this)
{
    SetCloseAttribute(xpm::btn_c, wxNullFont, wxNullColour, wxPoint(250, 110), wxDefaultSize, wxString());
    Bind(wxEVT_TIMER, &wxDeviceDetectDialog::OnTimer, this);
    StopOnEnd(timer_);
}

// The worker uses members of this object, so it has to be joined before they are destroyed. After
// a normal Run it already is, and this does nothing more.
wxDeviceDetectDialog::~wxDeviceDetectDialog()
{
    timer_.Stop();
    StopWorker();
}

wxDeviceDetectDialog* wxDeviceDetectDialog::SetCardDetect(CardStatus status, CardDisabled disabled)
{
    cardStatus_ = status;
    cardDisabled_ = disabled;
    return this;
}

wxDeviceDetectDialog* wxDeviceDetectDialog::SetUSBDetect(UsbStatus status, UsbDisabled disabled)
{
    usbStatus_ = status;
    usbDisabled_ = disabled;
    return this;
}

wxDeviceDetectDialog* wxDeviceDetectDialog::SetDetectType(int type)
{
    detectType_ = type;
    return this;
}

wxDeviceDetectDialog* wxDeviceDetectDialog::SetTime(int value)
{
    // 300 becomes 44, and 256 becomes 0. Zero is turned into -1, meaning no countdown, because
    // OnTimer reads 0 as expired.
    countdown_ = value & 0xFF;
    if (countdown_ == 0)
        countdown_ = -1;
    return this;
}

wxDeviceDetectDialog::Poll wxDeviceDetectDialog::PollDevices()
{
    // present() takes 0 as present, so the value for a device that is not checked must differ from
    // 0.
    Poll poll{dlgcode::kPresenceNotChecked, dlgcode::kPresenceNotChecked};
    if (detectType_ & kCardBit)
        poll.card = cardStatus_(cardFilter_.data());
    if (detectType_ & kUsbBit)
        poll.usb = usbStatus_(usbName1_.data(), usbName2_.data());
    return poll;
}

bool wxDeviceDetectDialog::DetectionDisabled()
{
    // One disabled device is enough to give up, even if the other could still be polled.
    if ((detectType_ & kCardBit) && cardDisabled_() == dlgcode::kDetectionDisabled)
        return true;
    return (detectType_ & kUsbBit) && usbDisabled_(usbName1_.data(), usbName2_.data()) == dlgcode::kDetectionDisabled;
}

wxString wxDeviceDetectDialog::StateText() const
{
    if (state_ == kWaitRemoval)
        return LanguageText("請先將ATM卡片拔出後，\n重新插入。", "Please draw out your \ntoken and insert again.",
                            "请先将ATM卡片拔出后，\n重新插入。", "ATMカードを抜いたあと、もう\n一度挿入してください。");
    return LanguageText("請插入ATM卡片。", "Please insert your token.", "请插入ATM卡片。",
                        "ATMカードを挿入してください");
}

void wxDeviceDetectDialog::Run()
{
    try {
        // A device is polled when both of its callbacks are set. The bits are added here, so the
        // setters can be called in any order.
        if (cardStatus_ && cardDisabled_)
            detectType_ |= kCardBit;
        if (usbStatus_ && usbDisabled_)
            detectType_ |= kUsbBit;
        if (!(detectType_ & (kCardBit | kUsbBit))) {
            OnFailure(dlgcode::kNoDetectCallbacks);
            return;
        }
        if (DetectionDisabled()) {
            OnFailure(dlgcode::kDetectionDisabled);
            return;
        }
        const bool present = PollDevices().present();
        // Must be set before the worker starts, because Detect picks its first step by it.
        state_ = present ? kWaitRemoval : kWaitInsertion;
        background_ = present ? xpm::BSP_2 : xpm::BSP_1;
        SetBackgroundBMP(background_);
        BuildBackgroundPanel(false);
        GetOkButton()->Hide();
        messageText_ = new wxDrawStaticText(GetPaintPanel(), wxID_ANY, StateText(), 2, wxPoint(160, 25),
                                            wxSize(240, 70), labelFont(), wxColour(0, 0, 0));
        if (countdown_ > 0)
            countdownText_ = new wxDrawStaticText(GetPaintPanel(), wxID_ANY, wxString::Format("%i", countdown_), 2,
                                                  wxPoint(265, 80), wxSize(30, 30), labelFont(), wxColour(0, 0, 0));
        timer_.Start(1000, wxTIMER_CONTINUOUS);
        worker_ = std::make_unique<WorkThread>(this);
        if (worker_->Run() != wxTHREAD_NO_ERROR)
            worker_.reset();
        RunModal();
        timer_.Stop();
        StopWorker();
        Hide();
    } catch (const std::bad_alloc& failure) {
        StopWorker();
        ReportNoMemory(failure, true);
    }
}

void wxDeviceDetectDialog::OnTimer(wxTimerEvent&)
{
    if (HasEnded())
        return;
    // Tested before the decrement, so the 0 is shown for one tick: from 3 the ticks show 2, 1 and
    // 0, and the fourth ends the dialog.
    if (countdown_ == 0) {
        Finish(dlgcode::kCountdownExpired, wxID_CANCEL);
        return;
    }
    if (DetectionDisabled()) {
        Finish(dlgcode::kDetectionDisabled, wxID_CANCEL);
        return;
    }
    const bool present = PollDevices().present();
    RepaintBackground();
    // Read once, because the worker may change state_ between the tests below.
    const int state = state_;
    if (state == kWaitRemoval || state == kWaitInsertion) {
        if (countdown_ > 0) {
            --countdown_;
            if (countdownText_)
                countdownText_->PaintNow(wxString::Format("%i", countdown_));
        }
        if (messageText_)
            messageText_->PaintNow(StateText());
        if ((state == kWaitRemoval && !present) || (state == kWaitInsertion && present))
            semaphore_.Post();
    }
    Refresh();
}

bool wxDeviceDetectDialog::WaitStep()
{
    // Posts made while stopping may be refused when one is pending, so a
    // stopping worker waits no more than once.
    if (stopping_)
        return false;
    semaphore_.Wait();
    // The post that ended the wait may come from stopping instead of from a tick, so the flag is
    // read again.
    return !stopping_;
}

void wxDeviceDetectDialog::InvokeRemove()
{
    if (WaitStep())
        state_ = kWaitRemoval;
}

void wxDeviceDetectDialog::InvokeInsert()
{
    if (WaitStep())
        state_ = kWaitInsertion;
}

// The semaphore starts at 1, so the first step passes at once and the later ones wait for ticks.
// With a device present, remove-then-insert waits for its removal and then its insertion. With
// none present, it waits for an insertion first, then a removal and another insertion.
void wxDeviceDetectDialog::Detect()
{
    const int sequence = detectType_ & kSequenceBits;
    if (sequence == kRemoveThenInsert) {
        if (state_ == kWaitInsertion)
            InvokeInsert();
        InvokeRemove();
        InvokeInsert();
    } else if (sequence == kInsertOnly) {
        if (state_ != kWaitInsertion)
            InvokeRemove();
        InvokeInsert();
    }
    // The last step only set what to wait for; this waits until that insertion is seen.
    if (!WaitStep())
        return;
    // Performed on the UI thread; a dialog that has ended meanwhile ignores
    // it, and the request dies with the dialog if it never runs.
    CallAfter([this] {
        if (!stopping_ && !HasEnded())
            Finish(QZErrorCode, wxID_OK);
    });
}

void wxDeviceDetectDialog::OnEnding()
{
    // No step is taken and no end requested after this.
    stopping_ = true;
    semaphore_.Post();
}

void wxDeviceDetectDialog::StopWorker()
{
    if (!worker_)
        return;
    // The flag goes before the post, so a woken worker finds it set.
    stopping_ = true;
    semaphore_.Post();
    worker_->Suicide();
}

void wxDeviceDetectDialog::OnCancel(wxMouseEvent& event)
{
    if (HasEnded())
        return;
    stopping_ = true;
    semaphore_.Post();
    wxTinyDialog::OnCancel(event);
}

int wxTestDeviceDetect(int seconds, int language)
{
    // Kept for the whole process: the presence checks hold on to the table.
    static tagUSBInfo tokens[] = {
        {"eToken5200", 0x0529, 0x3002},
        {"eToken5200", 0x0529, 0x0600},
        {"K50", 0x08E6, 0x3438},
    };
    // The count has to match the number of entries in tokens.
    DetectSetUSBList(tokens, 3);
    auto dialog = std::make_unique<wxDeviceDetectDialog>(setLanguage(language));
    dialog->SetCardDetect(DetectCardStatus, DetectCardDisabledStatus);
    dialog->SetUSBDetect(DetectUSBStatus, DetectUSBDisabledStatus);
    dialog->SetDetectType(wxDeviceDetectDialog::kRemoveThenInsert);
    // 1280 is 5 times 256, so it leaves the low 8 bits alone: 30 becomes 1310, which SetTime cuts
    // back to 30.
    dialog->SetTime(seconds + 1280);
    dialog->Run();
    const int code = wxGetErrorCode();
    dialog.reset();
    return code;
}
