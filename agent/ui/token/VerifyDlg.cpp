/*
 * Runs a PIN window in which the confirming click is one of ten shuffled number buttons.
 * buildContents lays out the controls; from then on edits reach textDidChange, which enables the
 * number buttons only while a PIN is present and the code matches. The button at position compare_
 * takes the PIN and ends the run, while the other nine count errors. Confirming, cancelling and
 * the third wrong click go through end, after which runModal wipes the PIN field and drops pin_
 * unless the result is Confirmed.
 */
#include "VerifyDlg.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include <MyAlert.h>
#include <SystemLog.h>
#include <Utf8Text.h>
#include <ui/Toolkit.h>

#include "SecureField.h"
#include "orvane/Random.h"
#include "TokenWindowFrame.h"

namespace {

// The code alphabet: no 0, I, O, Q or S, which are easily mistaken.
constexpr std::string_view kCodeAlphabet = "123456789ABCDEFGHJKLMNPRTUVWXYZ";
constexpr std::size_t kCodeLength = 6;

const std::string kPinField = "PinEnter";
const std::string kCodeField = "AuthCodeEnter";
const std::string kCodeDisplay = "Captcha_label";

std::string boxId(std::size_t i)
{
    return "box" + std::to_string(i);
}

std::string upper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // bytes of non-ASCII text can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

ui::TextStyle redText(double size = 0)
{
    ui::TextStyle style = ui::TextStyle::ofSize(size);
    style.color = ui::kRed;
    return style;
}

// Of the two y values of a row, the one for the panel the row sits in.
int rowY(bool inMiddle, int middleY, int topY)
{
    return inMiddle ? middleY : topY;
}

} // namespace

VerifyDlg::VerifyDlg() : window_(ui::Toolkit::current().createWindow(tokenWindowFrame({500, 300}, Cancelled)))
{
    systemLog("VerifyDlg -init\n");
    for (std::size_t i = 0; i < ar2_.size(); ++i)
        ar2_[i] = std::to_string(i);
}

int VerifyDlg::runModal()
{
    buildContents();
    // The window's answer replaces what end stored, so a run that no button ended still gets a
    // code.
    retcode_ = window_->runModal();
    wipeField(*window_, kPinField);
    if (retcode_ != Confirmed)
        pin_.clear();
    return retcode_;
}

void VerifyDlg::buildContents()
{
    // The order matters: addNumberButtons reads both the shuffled titles and compare_, and
    // reload_captcha writes into the label that addRows creates.
    shuffleNumbers();
    // The draw is 0 or 1, so the PIN row lands in the middle or the top panel with equal chance
    // and the code row takes the other.
    const bool pinInMiddle = orvane::randomBelow(2) == 1;
    addPanels();
    addRows(pinInMiddle);
    reload_captcha();
    // This is a position in the shuffled row, not a digit: if it is 3 and ar2_[3] is "8", the
    // instruction names 8 and box3 confirms.
    compare_ = orvane::randomBelow(static_cast<std::uint32_t>(ar2_.size()));
    addNumberButtons();
    window_->onTextChange(kPinField, [this] { textDidChange(); });
    window_->onTextChange(kCodeField, [this] { textDidChange(); });
}

// Fisher–Yates, in place: the titles stay shuffled from one showing to the next.
void VerifyDlg::shuffleNumbers()
{
    for (std::size_t i = 0; i < ar2_.size(); ++i) {
        // The swap partner lies between i and the last element: at i = 7, left is 3 and the
        // partner is 7, 8 or 9. In the last round left is 1, so the bound never becomes 0, which
        // randomBelow does not allow.
        const std::size_t left = ar2_.size() - i;
        std::swap(ar2_[i], ar2_[i + orvane::randomBelow(static_cast<std::uint32_t>(left))]);
    }
}

// Empty frames behind the PIN row, the code row and the number buttons.
void VerifyDlg::addPanels()
{
    const std::pair<const char*, ui::Rect> panels[] = {
        {"topPanel", {10, 220, 480, 60}}, {"middlePanel", {10, 150, 480, 60}}, {"bottomPanel", {10, 60, 480, 80}}};
    ui::FieldOptions frame;
    frame.editable = false;
    for (const auto& [id, rect] : panels) {
        window_->addTextField(id, rect, frame);
        window_->setEnabled(id, false);
    }
}

void VerifyDlg::addRows(bool pinInMiddle)
{
    const bool codeInMiddle = !pinInMiddle;

    ui::FieldOptions pinField;
    pinField.placeholder = "請輸入憑證載具密碼";
    pinField.style.size = 16;
    window_->addSecureField(kPinField, {300, rowY(pinInMiddle, 165, 235), 170, 25}, pinField);
    window_->addLabel("pinLabel", {50, rowY(pinInMiddle, 157, 227), 120, 40}, "憑證載具密碼\n(Enter PIN)",
                      ui::TextStyle::ofSize(16));
    window_->addButton("clearButton", {190, rowY(pinInMiddle, 160, 230), 80, 40}, "重設", ui::TextStyle::ofSize(18),
                       [this] { ClearButtonClick(); });

    ui::FieldOptions codeField;
    codeField.placeholder = "請輸入圖形驗證碼";
    window_->addTextField(kCodeField, {300, rowY(codeInMiddle, 180, 250), 170, 20}, codeField);
    window_->addLabel("codeHint", {300, rowY(codeInMiddle, 155, 225), 170, 20}, "英文不分大小寫，限半型字", redText());
    window_->addLabel("codeLabel", {50, rowY(codeInMiddle, 182, 252), 120, 20}, "圖形驗證碼",
                      ui::TextStyle::ofSize(15));
    window_->addLabel(kCodeDisplay, {50, rowY(codeInMiddle, 157, 227), 120, 25}, "", redText(16));
    window_->addButton("reloadButton", {190, rowY(codeInMiddle, 160, 230), 80, 40}, "重新產生",
                       ui::TextStyle::ofSize(16), [this] { ResetButtonClick(); });
}

void VerifyDlg::addNumberButtons()
{
    window_->addLabel("instructionLabel", {20, 112, 350, 20}, "請於輸入憑證載具密碼與圖形驗證碼後，再點選數字按鈕",
                      ui::TextStyle::ofSize(13));
    window_->addButton("targetDigit", {365, 112, 35, 20}, ar2_[compare_], {}, {});
    window_->setEnabled("targetDigit", false);
    window_->addLabel("instructionEnd", {400, 112, 80, 20}, "做﹝確認﹞", ui::TextStyle::ofSize(13));
    for (std::size_t i = 0; i < ar2_.size(); ++i) {
        // Buttons 35 wide at steps of 40 leave gaps of 5; the last starts at 410 and ends at 445,
        // inside the bottom panel.
        const int x = 50 + 40 * static_cast<int>(i);
        auto action =
            i == compare_ ? ui::Window::Action([this] { ConfirmButtonClick(); }) : [this] { AlertButtonClick(); };
        window_->addButton(boxId(i), {x, 67, 35, 35}, ar2_[i], ui::TextStyle::ofSize(17), std::move(action));
        // Both fields start empty, so the buttons start disabled until textDidChange finds the
        // rule met.
        window_->setEnabled(boxId(i), false);
    }
    window_->addButton("cancelButton", {400, 10, 90, 35}, "取消", ui::TextStyle::ofSize(17),
                       [this] { CancelButtonClick(); });
}

void VerifyDlg::reload_captcha()
{
    window_->setTextColor(kCodeDisplay, ui::kRed);
    try {
        // The code is built in a local string: if a draw throws, Captcha_string_ keeps its former
        // value and still agrees with the label. If that was the first draw, it stays empty and
        // codeMatches refuses any input.
        std::string code;
        for (std::size_t i = 0; i < kCodeLength; ++i)
            code += kCodeAlphabet[orvane::randomBelow(static_cast<std::uint32_t>(kCodeAlphabet.size()))];
        Captcha_string_ = code;
        window_->setText(kCodeDisplay, code);
    } catch (const std::exception& failure) {
        systemLog(std::string("VerifyDlg reload_captcha: ") + failure.what());
    }
}

bool VerifyDlg::codeMatches(const std::string& code) const
{
    // Without the empty check, an empty field would match before a code has been drawn. Both sides
    // are raised to upper case, so "ab3k7z" matches "AB3K7Z".
    return !Captcha_string_.empty() && upper(code) == upper(Captcha_string_);
}

// Read in place: the PIN is not copied to find out whether there is one.
bool VerifyDlg::pinEntered() const
{
    return !window_->control(kPinField).text.empty();
}

void VerifyDlg::textDidChange()
{
    std::string code = window_->text(kCodeField);
    // Length is counted in UTF-16 units. A seventh character is cut off again, so "AB3K7ZX"
    // becomes "AB3K7Z", and the checks below use the cut text.
    if (utf16Length(code) > kCodeLength) {
        code = utf16Prefix(code, kCodeLength);
        window_->setText(kCodeField, code);
    }
    // Only a full-length wrong code raises the alert and empties the code field. A shorter one
    // counts as still being typed, and a right code without a PIN just keeps the buttons disabled.
    if (pinEntered() && codeMatches(code)) {
        enableNumberButtons(true);
    } else if (utf16Length(code) == kCodeLength && !codeMatches(code)) {
        MyAlert alert;
        alert.setMyText("圖形驗證碼輸入有誤，請重新輸入!");
        alert.runModal();
        window_->setText(kCodeField, "");
        enableNumberButtons(false);
    } else {
        enableNumberButtons(false);
    }
}

// The number buttons work exactly while a PIN is typed and the code matches.
void VerifyDlg::applyButtonRule()
{
    enableNumberButtons(pinEntered() && codeMatches(window_->text(kCodeField)));
}

void VerifyDlg::enableNumberButtons(bool enabled)
{
    for (std::size_t i = 0; i < ar2_.size(); ++i)
        window_->setEnabled(boxId(i), enabled);
}

void VerifyDlg::ClearButtonClick()
{
    wipeField(*window_, kPinField);
    applyButtonRule();
}

void VerifyDlg::ResetButtonClick()
{
    // Text typed for the old code is dropped along with it, so the buttons go back to disabled
    // until the new code is typed. The PIN field is left alone.
    window_->setText(kCodeField, "");
    reload_captcha();
    applyButtonRule();
}

void VerifyDlg::ConfirmButtonClick()
{
    // The PIN must be taken before the run ends, because runModal wipes the field as soon as the
    // modal loop returns.
    pin_ = takeSecureText(*window_, kPinField);
    end(Confirmed);
}

void VerifyDlg::AlertButtonClick()
{
    // Errors add up over the life of the dialog; a new code or a cleared PIN does not reset them.
    // The first two show an alert with the count, and the third ends the run.
    if (++errorCount_ >= 3) {
        end(WrongNumberButton);
        return;
    }
    MyAlert alert;
    alert.setMyTitle("注意(錯誤" + std::to_string(errorCount_) + "次)");
    alert.setMyText("數字確認按鈕選擇錯誤，請重新輸入!");
    alert.runModal();
}

void VerifyDlg::CancelButtonClick()
{
    end(Cancelled);
}

void VerifyDlg::end(int code)
{
    retcode_ = code;
    window_->stopModal(code);
}
