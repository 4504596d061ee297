/*
 * Paints a card reader notice into a frameless dialog and blocks until something ends it. SetTime
 * has to come before Run, because Run creates the red countdown line only for a positive number of
 * seconds. The outcome travels through the base's Finish into QZErrorCode, which wxTestShowTip
 * prints once Run has returned.
 */
#include "dialogs/wxShowTipDialog.h"
#include "DialogHostCodes.h"
#include "widgets/DialogFont.h"

#include <cstdio>
#include <memory>

namespace {

wxFont tipFont(wxFontWeight weight)
{
    return DialogFont(13, wxFONTFAMILY_MODERN, weight);
}

} // namespace

wxShowTipDialog::wxShowTipDialog(wxLANGUAGE lang)
    // Borderless from the start: GTK cannot take the frame away later.
    : wxTinyDialog(lang, 0, wxString(), wxSize(500, 200), wxBORDER_NONE)
{
}

wxShowTipDialog* wxShowTipDialog::SetTime(int value)
{
    // 1280 is 5 * 256, so the amount wxTestShowTip adds leaves the low byte alone: 300 gives 1580
    // and 44 seconds, while 256 gives 1536, low byte 0, and so -1.
    seconds_ = value & 0xFF;
    if (seconds_ == 0)
        seconds_ = -1;
    return this;
}

void wxShowTipDialog::OnOK(wxMouseEvent& event)
{
    wxTinyDialog::OnOK(event);
}

void wxShowTipDialog::Run()
{
    try {
        // The panels have to exist first: GetPaintPanel answers null until they are built.
        BuildBackgroundPanel(false);
        new wxDrawStaticText(GetPaintPanel(), wxID_ANY, wxString::FromUTF8("請在 二代讀卡機 操作:"), 1, wxPoint(50, 30),
                             wxSize(450, 35), tipFont(wxFONTWEIGHT_NORMAL), wxColour(0, 0, 255));
        new wxDrawStaticText(GetPaintPanel(), wxID_ANY,
                             wxString::FromUTF8("按 確認 鍵繼續進行交易(多次)\n"
                                                "依照字幕顯示需要，按讀卡機上數字鍵輸入密碼並按 確認 鍵 \n"
                                                "或按 取消 鍵放棄交易"),
                             1, wxPoint(50, 65), wxSize(450, 55), tipFont(wxFONTWEIGHT_NORMAL), wxColour(0, 0, 0));
        if (seconds_ > 0) {
            countdownText_ =
                new wxDrawStaticText(GetPaintPanel(), wxID_ANY, wxString::Format("%i", seconds_), 1, wxPoint(50, 125),
                                     wxSize(450, 40), tipFont(wxFONTWEIGHT_BOLD), wxColour(255, 0, 0));
            countdownText_->PaintNow(wxString::Format(
                wxString::FromUTF8("關閉本視窗後，您需要在 %i 秒內完成交易確認，否則交易將取消"), seconds_));
        }
        RunModal();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxShowTipDialog::OnCANCEL(wxMouseEvent& event)
{
    wxTinyDialog::OnCancel(event);
}

void wxShowTipDialog::OnTimer(wxTimerEvent&)
{
    if (HasEnded())
        return;
    // From 2 the ticks show 1 and then 0, and the third ends the dialog. Without a countdown the
    // first tick ends it.
    if (seconds_ > 0) {
        --seconds_;
        if (countdownText_)
            countdownText_->PaintNow(
                wxString::Format(wxString::FromUTF8("您需要在 %i 秒內完成交易確認，否則交易將取消"), seconds_));
        Refresh();
        return;
    }
    Finish(dlgcode::kCountdownExpired, wxID_CANCEL);
}

void wxShowTipDialog::Detect()
{
    semaphore_.Wait();
    // Handing QZErrorCode back keeps the code that is already there.
    Finish(QZErrorCode, wxID_OK);
}

void wxTestShowTip(int seconds)
{
    std::printf("[dialoghost]%d\n", 41);
    auto dialog = std::make_unique<wxShowTipDialog>(wxTinyDialog::LANG_DEFAULT);
    std::printf("[dialoghost]%d\n", 43);
    dialog->SetTime(seconds + 1280);
    dialog->Run();
    std::printf("d_ShowTip_rtn: %d\n", wxGetErrorCode());
}
