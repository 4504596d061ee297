/*
 * Draws a random code into the background picture and compares it with what the user types.
 * DrawCaptcha builds code_ and the matching list of turned characters together, lets
 * SpaceCharacters move or shrink them, and hands the list to the background. Run does this before
 * it builds the panel, then lays out OK, Close, Renew and the input field and blocks in RunModal.
 * Renew repeats the drawing, which replaces code_, so OnOK compares with the latest picture. Mode
 * and count have to be set before Run.
 */
#include "dialogs/wxCaptchaDialog.h"
#include "widgets/DialogFont.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include <layout/InkBox.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <orvane/Random.h>

#include "app/Verbs.h"
#include "DialogHostCodes.h"
#include "widgets/FramedTextCtrl.h"

namespace {

constexpr const char* kDigitPool = "23456789";
// Leaves out c, i, j, l and o, while the upper-case pool leaves out I, J, N, O and T. With the 8
// digits and 21 letters in each case, the full pool has 50 characters.
constexpr const char* kLowerPool = "abdefghkmnpqrstuvwxyz";
constexpr const char* kUpperPool = "ABCDEFGHKLMPQRSUVWXYZ";

constexpr wxFontFamily kFamilies[] = {wxFONTFAMILY_DECORATIVE, wxFONTFAMILY_ROMAN, wxFONTFAMILY_SCRIPT,
                                      wxFONTFAMILY_SWISS, wxFONTFAMILY_MODERN};

// Callers use the result as an array or string index, so it has to lie from 0 to bound - 1. The
// bound must be positive: the cast would turn a negative one into a huge unsigned number.
int draw(int bound)
{
    return static_cast<int>(orvane::randomBelow(static_cast<std::uint32_t>(bound)));
}

} // namespace

wxCaptchaDialog::wxCaptchaDialog(wxLANGUAGE lang)
    : wxTinyDialog(lang, 5,
                   LanguageText(lang, "請輸入以下圖形驗證碼", "Confirm the verification code", "请输入以下图形验证码",
                                "セキュリティコード"),
                   wxSize(260, 200), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    try {
        // A bad_alloc out of Build goes to ReportNoMemory instead of leaving the constructor;
        // other exceptions pass through.
        Build();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxCaptchaDialog::Build()
{
    SetBackgroundBMP(xpm::backgroun);
    // The buttons get no position of their own because the grid sizer in Run places them.
    SetOkAttribute(nullptr, wxNullFont, wxNullColour, wxDefaultPosition, wxSize(110, 30),
                   LanguageText("確定", "OK", "确定", "決定する"));
    SetCloseAttribute(nullptr, wxNullFont, wxNullColour, wxDefaultPosition, wxSize(110, 30),
                      LanguageText("取消", "Cancel", "取消", "キャンセル"));
    // 0x100007 is kShuffleControls (0x100000) plus the three pool bits 1, 2 and 4.
    SetMode(0x100007)->SetCount(6);
}

wxCaptchaDialog* wxCaptchaDialog::SetMode(int mode)
{
    mode_ = mode;
    return this;
}

wxCaptchaDialog* wxCaptchaDialog::SetCount(int count)
{
    count_ = count;
    return this;
}

wxString wxCaptchaDialog::Pool(int mode)
{
    // A mode without a pool bit gets all three pools, so the result is not empty and DrawCaptcha
    // has something to pick from. For example, 0x100000 asks for shuffling alone and still yields
    // all 50 characters.
    if (!(mode & (kDigits | kLowerCase | kUpperCase)))
        mode |= kDigits | kLowerCase | kUpperCase;
    wxString pool;
    if (mode & kDigits)
        pool += kDigitPool;
    if (mode & kLowerCase)
        pool += kLowerPool;
    if (mode & kUpperCase)
        pool += kUpperPool;
    return pool;
}

void wxCaptchaDialog::DrawCaptcha()
{
    const wxString pool = Pool(mode_);
    code_.clear();
    std::vector<BgTextInfo> texts;
    for (int i = 0; i < count_; ++i) {
        const wxUniChar character = pool[static_cast<std::size_t>(draw(static_cast<int>(pool.length())))];
        // The limits keep the colours dark: red and blue stay below 150 and green below 50.
        const int red = draw(150);
        const int green = draw(50);
        const int blue = draw(150);
        const wxColour colour(static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                              static_cast<unsigned char>(blue));
        const wxFont font = DialogFont(34, kFamilies[draw(5)], wxFONTWEIGHT_BOLD);
        // Gives whole degrees from -20 to 19. A draw of 20 gives 0, the upright case that
        // paintedBox measures differently.
        const double angle = draw(40) - 20;
        // Characters start 30 pixels apart: with six of them x runs 10, 40, 70, 100, 130, 160.
        // SpaceCharacters corrects these places afterwards.
        texts.emplace_back(true, wxString(character), colour, font, wxPoint(10 + 30 * i, 20), angle);
        code_ += character;
    }
    SpaceCharacters(texts);
    SetBackgroundTexts(texts);
}

namespace {

// Where a character's pixels lie, from its origin: a turned one by its ink;
// an upright one (a draw of 0 degrees) by its whole text extent, since an
// upright text is read as the box it is measured in.
wxRect paintedBox(const BgTextInfo& text)
{
    if (text.angle != 0.0)
        return layout::rotatedInkBox(text.text, text.font, text.angle);
    // A memory DC needs a bitmap selected before it can measure text; one pixel is enough, as
    // nothing is drawn.
    wxBitmap probe(1, 1);
    wxMemoryDC dc(probe);
    dc.SetFont(text.font);
    return wxRect(wxPoint(0, 0), dc.GetMultiLineTextExtent(text.text));
}

} // namespace

// Wide letters of 34 points, turned, do not fit 30 pixels apart: each
// character keeps its place unless its pixels would meet the previous one's,
// and moves right just far enough. When the row then runs past the picture,
// every character gets smaller until it fits.
void wxCaptchaDialog::SpaceCharacters(std::vector<BgTextInfo>& texts) const
{
    constexpr int kGap = 2;
    const int width = GetClientSize().x;
    for (;;) {
        int right = 0;
        for (BgTextInfo& text : texts) {
            const wxRect ink = paintedBox(text);
            // ink.x is taken off because the pixels may begin left or right of the origin. If the
            // previous pixels end before 45 and ink.x is -3, a character planned at 40 moves to 45
            // + 2 + 3 = 50, and its pixels start at 47.
            text.position.x = std::max(text.position.x, right + kGap - ink.x);
            // GetRight is the last column inside the box, so adding 1 gives the first free column.
            right = std::max(right, text.position.x + ink.GetRight() + 1);
        }
        // All characters share one size, so the first one's stands for the row. At 8 points the
        // loop stops even if the row is still too wide, and the empty test has to come before
        // front().
        if (right + kGap <= width || texts.empty() || texts.front().font.GetPointSize() <= 8)
            return;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            texts[i].font.SetFractionalPointSize(texts[i].font.GetFractionalPointSize() * 0.9);
            // Back to the planned places before the next pass: the maximum above moves characters
            // to the right and not back, so the row would otherwise keep its old width.
            texts[i].position.x = 10 + 30 * static_cast<int>(i);
        }
    }
}

void wxCaptchaDialog::Run()
{
    try {
        std::printf("Compile time:%s\n", __TIME__);
        DrawCaptcha();
        BuildBackgroundPanel(true);
        auto* grid = new wxGridSizer(2, 2, 1, 1);
        renew_ = new wxImageButton(
            GetPaintPanel(), wxID_ANY,
            BtnTextInfo(nullptr, LanguageText("重新產生", "Renew", "重新产生", "再生する"), wxNullFont, wxNullColour,
                        wxNullColour, wxDefaultPosition, wxSize(110, 30), 2));
        renew_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) { OnRenew(event); });
        input_ = new FramedTextCtrl(GetPaintPanel(), wxDefaultPosition, wxSize(110, 30), 0);
        wxWindow* controls[] = {GetOkButton(), GetCloseButton(), renew_, input_};
        // Each slot is swapped with a drawn one, possibly itself. Draws of 2, 3, 2, 0 turn OK,
        // Close, Renew, input into Close, input, OK, Renew.
        if (mode_ & kShuffleControls)
            for (int i = 0; i < 4; ++i)
                std::swap(controls[i], controls[draw(4)]);
        for (wxWindow* control : controls)
            grid->Add(control, 0, wxALIGN_CENTER, 0);
        GetMainSizer()->Add(grid, 1, wxEXPAND, 0);
        GetPaintPanel()->Layout();
        // The code is typed at once: the field has the focus when the dialog shows.
        CallAfter([this] {
            if (input_)
                input_->SetFocus();
        });
        std::printf("[%d] %s\n", 858, "wx/MRVB/QZwxUI");
        RunModal();
        Hide();
        std::printf("[%d]Run End\r\n", 862);
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxCaptchaDialog::OnOK(wxMouseEvent& event)
{
    if (HasEnded())
        return;
    std::printf("[%d] OnOK", 904);
    const wxString typed = input_ ? input_->GetValue() : wxString();
    // Both sides are raised to upper case, so "a7K" matches "A7k".
    if (typed.Upper() == code_.Upper())
        wxTinyDialog::OnOK(event);
    else
        OnFailure(dlgcode::kCaptchaMismatch);
}

void wxCaptchaDialog::OnRenew(wxMouseEvent&)
{
    if (HasEnded())
        return;
    // The new texts must be set before the repaint, or the old picture would be shown with a new
    // code_.
    DrawCaptcha();
    RepaintBackground();
}

void wxCaptchaDialog::OnCancel(wxMouseEvent& event)
{
    OnCANCEL(event);
}

void wxCaptchaDialog::OnCANCEL(wxMouseEvent& event)
{
    if (HasEnded())
        return;
    std::printf("[%d]CANCEL Destroy\r\n", 916);
    wxTinyDialog::OnCancel(event);
    std::printf("[%d]CANCEL Destroy finish\r\n", 918);
}

void wxCaptchaDialog::CallDestroy()
{
    // Passes on whatever QZErrorCode holds at this moment, so the result has to be stored there
    // before the call.
    std::printf("[%d] OnOK", 928);
    Finish(QZErrorCode, wxID_OK);
}

int wxTestCaptcha(int mode, int language)
{
    auto dialog = std::make_unique<wxCaptchaDialog>(setLanguage(language));
    std::printf("[%d] %s\r\n", 186, "dialoghost");
    // The mode replaces the default completely: 1 gives digits in a fixed control order, and
    // 0x100001 gives digits with shuffled controls.
    dialog->SetMode(mode);
    dialog->SetCount(6);
    dialog->Run();
    std::printf("[%d] %s\r\n", 192, "dialoghost");
    const int code = wxGetErrorCode();
    std::printf("=%d=\n", code);
    return code;
}
