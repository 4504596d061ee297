/*
 * Runs a modal password entry in which presses on painted keys build up the text. Run sizes the
 * window for the mode bits, creates the fields and then the keys, fits the painted texts around
 * them and enters the modal loop, so the setters have to be called before it. A key press goes
 * through OnOprButtonClick into typed_, while the text control gets only asterisks. OnOK puts the
 * typed text through the password rules and copies it to accepted_, which OnEnding leaves alone
 * and the getters read. The free functions at the end run the dialog and take its result code from
 * wxGetErrorCode.
 */
#include "dialogs/wxPassDialog.h"
#include "widgets/DialogFont.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include <orvane/Random.h>

#include <layout/TextWrap.h>

#include "app/Verbs.h"
#include "DialogHostCodes.h"
#include "widgets/FramedTextCtrl.h"

namespace {

wxFont modernFont(int points, wxFontWeight weight = wxFONTWEIGHT_NORMAL)
{
    return DialogFont(points, wxFONTFAMILY_MODERN, weight);
}

wxString countdownSentence(int seconds)
{
    return wxString::Format(wxString::FromUTF8("您有 %i 秒的時間輸入密碼，否則逾時交易將取消"), seconds);
}

wxString okText()
{
    return wxTinyDialog::LanguageText("確定", "OK", "确定", "決定する");
}

wxString cancelText()
{
    return wxTinyDialog::LanguageText("取消", "Cancel", "取消", "キャンセル");
}

// Overwrites a text's characters before it is dropped.
void wipeText(wxString& text)
{
    // Has to run before clear(): afterwards the iterators span nothing, and the old characters
    // could stay behind in the buffer.
    for (wxString::iterator it = text.begin(); it != text.end(); ++it)
        *it = wxUniChar(' ');
    text.clear();
}

// The typed text as the rules read it, its room taken before it is filled
// so that no copy is left behind; the caller wipes it.
wxString rulesText(const orvane::SecretString& typed)
{
    wxString text;
    text.reserve(typed.size());
    // Going through unsigned char keeps a byte above 127 from turning negative where char is
    // signed: 0xE9 becomes character 233.
    for (const char c : typed)
        text += wxUniChar(static_cast<unsigned char>(c));
    return text;
}

} // namespace

wxPassDialog::wxPassDialog(wxLANGUAGE lang, int kind)
    : wxTinyDialog(
          lang, kind == 1 ? 3 : 4,
          LanguageText(lang, "請輸入密碼", "Please input password", "请输入密码", "パスワードを入力してください"),
          kind == 1 ? wxSize(350, 300) : wxSize(350, 400), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      kind_(kind)
{
    // An allocation failure while building is caught here and handed to ReportNoMemory.
    try {
        Build();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

// A dialog deleted without having ended (never run, or its building failed)
// still takes no typed text along in its fields.
wxPassDialog::~wxPassDialog()
{
    timer_.Stop();
    // Inside a destructor the call cannot reach a further override, and the qualified name says
    // so. It belongs in the body, where fields_ and typed_ still exist. After a normal end it
    // merely empties empty texts again.
    wxPassDialog::OnEnding();
}

void wxPassDialog::Build()
{
    // SetOwner gives the timer its id, so it has to precede the Bind that reads GetId(). The timer
    // is not started here; only the large-key layout does that.
    timer_.SetOwner(this);
    Bind(wxEVT_TIMER, &wxPassDialog::OnTimer, this, timer_.GetId());
    StopOnEnd(timer_);
    SetBackgroundBMP(kind_ == 1 ? xpm::pwd_bg : xpm::pwd_bg_ch_morvale);

    const wxString hint = LanguageText("請使用滑鼠點選螢幕上的數字鍵，輸入晶片卡密碼",
                                       "Please use the number buttom on the screen to enter the password of smartcard",
                                       "請使用滑鼠點選螢幕上的數字鍵，輸入晶片卡密碼",
                                       "チップカードのパスワードを入力するには、画面上の数字キーを使用してください");
    std::vector<BgTextInfo> texts;
    // The order of the texts matters to FitTexts: it takes the last one as the hint, and for kind
    // 2 pairs the first three with the old, new and confirmation fields by index.
    if (kind_ == 2) {
        const wxFont label = modernFont(13);
        texts.emplace_back(true, LanguageText("原密碼", "Old Password", "原密码", "古いパスワード"), *wxBLACK, label,
                           wxPoint(13, 20), 0.0);
        texts.emplace_back(true, LanguageText("新密碼", "New Password", "新密码", "新しいパスワード"), *wxBLACK, label,
                           wxPoint(13, 75), 0.0);
        texts.emplace_back(true,
                           LanguageText("確認新密碼", "Confirm New Password", "确认新密码", "新しいパスワードを確認"),
                           *wxBLACK, label, wxPoint(13, 133), 0.0);
        texts.emplace_back(true, hint, *wxRED, modernFont(12), wxPoint(13, 193), 0.0);
    } else {
        texts.emplace_back(true, hint, *wxRED, modernFont(12, wxFONTWEIGHT_BOLD), wxPoint(12, 63), 0.0);
    }
    SetBackgroundTexts(texts);

    SetOkAttribute(xpm::pwd_ok_MAC, wxNullFont, *wxWHITE, wxPoint(245, kind_ == 1 ? 20 : 65), wxSize(76, 24), okText());
    SetCloseAttribute(xpm::pwd_ok_MAC, wxNullFont, *wxWHITE, wxPoint(245, kind_ == 1 ? 60 : 105), wxSize(76, 24),
                      cancelText());
    // Starting values only. Each setter returns the dialog, and a caller can replace any of them
    // between construction and Run.
    SetMode(0)->SetRearrange(true, false)->SetPasswordLength(32)->SetNumberFontSize(8)->SetLetterFontSize(8);
}

wxPassDialog* wxPassDialog::SetMode(int mode)
{
    mode_ = mode;
    return this;
}

// The flags are read when the keys are created and again at each press of the reshuffle key.
wxPassDialog* wxPassDialog::SetRearrange(bool numbers, bool letters)
{
    shuffleNumbers_ = numbers;
    shuffleLetters_ = letters;
    return this;
}

// AddField reads the length to limit the control and to reserve room for the typed text, so it has
// to be set before Run. With zero or a negative length the keypad can type nothing.
wxPassDialog* wxPassDialog::SetPasswordLength(int length)
{
    passwordLength_ = length;
    return this;
}

wxPassDialog* wxPassDialog::SetNumberFontSize(int points)
{
    numberFontSize_ = points;
    return this;
}

wxPassDialog* wxPassDialog::SetLetterFontSize(int points)
{
    letterFontSize_ = points;
    return this;
}

// The keypad bit decides alone when it is set; without it the keypad still appears unless 0x100,
// 0x200 or the compact bit is present. Mode 0 gives true, 0x400 gives false, and 0x400 | 0x800
// gives true again.
bool wxPassDialog::HasKeypad() const
{
    return (mode_ & PASS_LAYOUT_KEYPAD) || !(mode_ & (0x100 | 0x200 | PASS_LAYOUT_COMPACT | PASS_LAYOUT_KEYPAD));
}

bool wxPassDialog::IsLarge() const
{
    return (mode_ & PASS_LAYOUT_KEYPAD) && (mode_ & PASS_LAYOUT_LARGE);
}

void wxPassDialog::Run()
{
    try {
        SizeForMode();
        BuildBackgroundPanel(false);
        AddFields();
        // The number is the top of the full keypad. Its last row starts 90 below and is 27 high,
        // so it ends at 227 for kind 1 and at 342 for kind 2, within the window heights of 300 and
        // 400.
        if (HasKeypad()) {
            if (mode_ & PASS_LAYOUT_LARGE)
                AddLargeKeys();
            else
                AddFullKeypad(kind_ == 1 ? 110 : 225);
        }
        // Measures the fields, buttons and keys, so all of them have to exist by now; the modal
        // loop then starts with the corrected places.
        FitTexts();
        RunModal();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxPassDialog::SizeForMode()
{
    if (mode_ & PASS_LAYOUT_COMPACT) {
        SetBackgroundBMP(kind_ == 1 ? xpm::pwd_bg_s_morvale : xpm::pwd_bg_ch2);
        SetSize(kind_ == 1 ? wxSize(350, 200) : wxSize(350, 240));
    }
    // Not an else: when the compact bit is set along with both large-layout bits, this block runs
    // second and its background and size replace the compact ones.
    if (IsLarge()) {
        SetBackgroundBMP(kind_ == 1 ? xpm::pwd_bg_s_morvale : xpm::pwd_bg_ch_morvale);
        SetSize(kind_ == 1 ? wxSize(405, 270) : wxSize(405, 400));
        SetOkAttribute(xpm::pwd_ok_MAC, wxNullFont, *wxWHITE, kind_ == 1 ? wxPoint(290, 12) : wxPoint(288, 140),
                       wxSize(130, 70), okText());
        SetCloseAttribute(xpm::pwd_ok_MAC, wxNullFont, *wxWHITE, kind_ == 1 ? wxPoint(290, 48) : wxPoint(288, 180),
                          wxSize(130, 70), cancelText());
    }
}

// May be called three times at most, since typed_ has three places and is indexed by the number of
// fields so far.
wxTextCtrl* wxPassDialog::AddField(const wxPoint& position, const wxSize& size)
{
    auto* field = new FramedTextCtrl(GetPaintPanel(), position, size, wxTE_PASSWORD | wxTE_READONLY);
    // A negative length is raised to 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned value.
    field->SetMaxLength(static_cast<unsigned long>(passwordLength_ > 0 ? passwordLength_ : 0));
    // With its whole room from the start, the typed text never moves.
    typed_[fields_.size()].reserve(static_cast<std::size_t>(passwordLength_ > 0 ? passwordLength_ : 0));
    // Pushed only after the reserve above: until here fields_.size() is the new field's own index
    // into typed_.
    fields_.push_back(field);
    return field;
}

// The order of creation gives the indexes their meaning: field 0 is the single or old password, 1
// the new one and 2 the confirmation. OnOK and CheckChange rely on it.
void wxPassDialog::AddFields()
{
    if (IsLarge())
        AddField(kind_ == 1 ? wxPoint(10, 18) : wxPoint(13, 35), wxSize(265, 25));
    else
        AddField(kind_ == 1 ? wxPoint(10, 20) : wxPoint(10, 35), wxSize(220, 25));
    if (kind_ == 2) {
        // Outside the large layout the OK and Cancel buttons stand beside the
        // new password: the field ends before them.
        AddField(wxPoint(13, 88), wxSize(IsLarge() ? 265 : 220, 25));
        AddField(wxPoint(13, 148), wxSize(265, 25));
    }
    // Gives the keypad a target from the start; CurrentIndex would also fall back to this field.
    fields_.front()->SetFocus();
}

// Measures in the text's own font, because the painted texts do not use the window's font.
int wxPassDialog::TextHeight(const BgTextInfo& text)
{
    int width = 0, height = 0;
    GetTextExtent(text.text, &width, &height, nullptr, nullptr, &text.font);
    return height;
}

// Where the layout's places meet real fonts, keeps the painted texts clear of
// the fields, the buttons and the keys: a label too tall for the room above
// its field moves up; the hint wraps in the room it has (left of the buttons
// where it stands beside them, else the dialog's width) and, when it would
// reach the keys, moves up towards the last field.
void wxPassDialog::FitTexts()
{
    std::vector<BgTextInfo> texts = GetBackgroundTexts();
    if (texts.empty())
        return;
    constexpr int kGap = 2;
    // The bound i + 1 < texts.size() keeps the hint out of this loop. A label only ever moves up:
    // planned at 75 above a field at 88, a 16 high label goes to 88 - 16 - 2 = 70, while a 10 high
    // one stays at 75.
    if (kind_ == 2)
        for (std::size_t i = 0; i < 3 && i < fields_.size() && i + 1 < texts.size(); ++i)
            texts[i].position.y =
                std::min(texts[i].position.y, fields_[i]->GetPosition().y - TextHeight(texts[i]) - kGap);
    BgTextInfo& hint = texts.back();
    // Keeps the unwrapped sentence, since the second pass must wrap the original words and not the
    // lines made by the first.
    const wxString words = hint.text;
    const wxRect buttons = GetOkButton()->GetRect().Union(GetCloseButton()->GetRect());
    // Starts at the bottom of the client area, which stays the limit in a layout without keys.
    // Looking at the number keys is enough because they form the topmost rows.
    int keysTop = GetClientSize().y;
    for (wxImageButton* key : numberKeys_)
        keysTop = std::min(keysTop, key->GetPosition().y);
    const int lowest = keysTop - kGap;
    // GetBottom names the last row inside the field, hence the + 1. A field at y 20 with height 25
    // ends at 44, so the hint may start at 47.
    const int highest = fields_.back()->GetRect().GetBottom() + 1 + kGap;
    // Moving up can bring the hint beside the buttons: a second pass wraps
    // it again for its new place.
    for (int pass = 0; pass < 2; ++pass) {
        // The hint counts as beside the buttons while it starts no lower than their last row. With
        // buttons from x 245 the right limit is then 245 - 6 = 239, which leaves a hint at x 12 a
        // width of 227.
        const bool besideButtons = hint.position.y <= buttons.GetBottom();
        const int right = besideButtons ? buttons.x - 3 * kGap : GetClientSize().x - 4 * kGap;
        hint.text = layout::wrapText(words, right - hint.position.x, [this, &hint](const wxString& line) {
            int width = 0, height = 0;
            GetTextExtent(line, &width, &height, nullptr, nullptr, &hint.font);
            return width;
        });
        // Clearing the field wins over clearing the keys, because max is taken last. With keys at
        // 110 the lowest end is 108: a hint at 63 that is 60 high would end at 123, so it moves to
        // max(47, 48) = 48.
        const int height = TextHeight(hint);
        if (hint.position.y + height > lowest)
            hint.position.y = std::max(highest, lowest - height);
    }
    // The changes were made to a copy of the texts, so they have to be handed back before the
    // repaint.
    SetBackgroundTexts(texts);
    RepaintBackground();
}

wxImageButton* wxPassDialog::AddKey(int id, const BtnTextInfo& info)
{
    // The panel, as parent window, owns the key and deletes it; the vectors and members hold plain
    // pointers. The id is what OnOprButtonClick and GetKey use to find the key.
    auto* key = new wxImageButton(GetPaintPanel(), id, info);
    key->Bind(wxEVT_LEFT_DOWN, &wxPassDialog::OnOprButtonClick, this);
    // A quick second press arrives as a double click; it types too.
    key->Bind(wxEVT_LEFT_DCLICK, &wxPassDialog::OnOprButtonClick, this);
    return key;
}

// Builds ten digit keys in two rows of five, a backspace key and the countdown. The letter,
// reshuffle and case keys are not created here, so their pointers stay null and letterKeys_ stays
// empty.
void wxPassDialog::AddLargeKeys()
{
    // The shuffle has to come before the loop, which copies the labels out of numberLayout_.
    if (shuffleNumbers_)
        Rearrange(numberLayout_.data(), 10);
    const int firstRow = kind_ == 1 ? 107 : 230;
    for (int i = 0; i < 10; ++i) {
        // For kind 1, key 7 lands in column 2 of the second row: x = 5 + 55 * 2 = 115 and y = 107
        // + 55 = 162.
        const wxPoint position(5 + 55 * (i % 5), i < 5 ? firstRow : firstRow + 55);
        numberKeys_.push_back(AddKey(i, BtnTextInfo(xpm::pwd_number_big_MAC, wxString(numberLayout_[i]), modernFont(40),
                                                    *wxWHITE, *wxRED, position, wxSize(55, 55), 2)));
    }
    backspaceKey_ = AddKey(kKeyBackspace, BtnTextInfo(xpm::pwd_back_big_MAC, wxString::FromUTF8("退回"), modernFont(23),
                                                      *wxWHITE, *wxRED, wxPoint(287, firstRow), wxSize(100, 50), 2));
    countdownLabel_ = new wxDrawStaticText(GetPaintPanel(), wxID_ANY, wxString::Format("%i", countdown_), 1,
                                           kind_ == 1 ? wxPoint(13, 225) : wxPoint(15, 350), wxSize(450, 40),
                                           modernFont(12, wxFONTWEIGHT_BOLD), wxColour(255, 0, 0));
    // Replaces the bare number the label was created with by the full sentence, before the first
    // tick arrives a second later.
    ShowCountdown();
    timer_.Start(1000);
}

void wxPassDialog::AddFullKeypad(int y0)
{
    if (shuffleNumbers_)
        Rearrange(numberLayout_.data(), 10);
    for (int i = 0; i < 10; ++i)
        numberKeys_.push_back(
            AddKey(i, BtnTextInfo(xpm::pwd_number, wxString(numberLayout_[i]), modernFont(numberFontSize_ + 4),
                                  *wxWHITE, *wxRED, wxPoint(8 + 30 * i, y0), wxSize(27, 27), 2)));
    if (shuffleLetters_)
        Rearrange(letterLayout_.data(), 26);
    // Places 26 letters in rows of 10, 10 and 6. The last row leaves out columns 0, 1, 8 and 9,
    // where the reshuffle key (two columns wide), the case key and the backspace key go.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 10; ++c) {
            if (r == 2 && (c < 2 || c > 7))
                continue;
            // In the last row c runs from 2 to 7, so 18 + c gives 20 to 25 and continues the count
            // without a gap. Keys are therefore pushed in the order of letterLayout_, and their
            // ids run from 10 to 35.
            const int k = r < 2 ? 10 * r + c : 18 + c;
            letterKeys_.push_back(AddKey(
                k + 10, BtnTextInfo(xpm::pwd_letter, wxString(letterLayout_[k]), modernFont(letterFontSize_ + 4),
                                    wxNullColour, *wxRED, wxPoint(8 + 30 * c, y0 + 30 + 30 * r), wxSize(27, 27), 2)));
        }
    }
    reshuffleKey_ = AddKey(kKeyReshuffle, BtnTextInfo(xpm::pwd_renew, wxString(), wxNullFont, wxNullColour,
                                                      wxNullColour, wxPoint(8, y0 + 90), wxSize(54, 27), 2));
    caseKey_ = AddKey(kKeyCase, BtnTextInfo(xpm::pwd_UC, wxString(), wxNullFont, wxNullColour, wxNullColour,
                                            wxPoint(248, y0 + 90), wxSize(27, 27), 2));
    backspaceKey_ = AddKey(kKeyBackspace, BtnTextInfo(xpm::pwd_back, wxString(), wxNullFont, wxNullColour, wxNullColour,
                                                      wxPoint(278, y0 + 90), wxSize(27, 27), 2));
}

void wxPassDialog::Rearrange(char* keys, int count)
{
    // Fisher-Yates: every order equally likely.
    for (int i = count - 1; i > 0; --i) {
        // The bound i + 1 lets j equal i, so a character may stay where it is; without that, some
        // orders could never come up. A count of 0 or 1 never enters the loop.
        const int j = static_cast<int>(orvane::randomBelow(static_cast<std::uint32_t>(i + 1)));
        std::swap(keys[i], keys[j]);
    }
}

// Falls back to field 0 when the focus is on something other than a field, so a key press still
// has a target.
int wxPassDialog::CurrentIndex() const
{
    wxWindow* focus = wxWindow::FindFocus();
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == focus)
            return static_cast<int>(i);
    return fields_.empty() ? -1 : 0;
}

void wxPassDialog::ShowTyped(std::size_t index)
{
    // ChangeValue, unlike SetValue, sends no text-changed event.
    fields_[index]->ChangeValue(wxString(typed_[index].size(), wxUniChar('*')));
}

// The keypad's labels are ASCII digits and letters.
void wxPassDialog::AppendToCurrent(wxUniChar c)
{
    const int index = CurrentIndex();
    if (index < 0)
        return;
    orvane::SecretString& typed = typed_[index];
    // A press on a full field does nothing. The limit is also what keeps the text within the room
    // AddField reserved, so appending does not reallocate it.
    if (typed.size() < static_cast<std::size_t>(passwordLength_ > 0 ? passwordLength_ : 0)) {
        typed += static_cast<char>(c.GetValue());
        ShowTyped(static_cast<std::size_t>(index));
    }
}

// Matches keys and characters by position and stops at the shorter of the two, so an empty key
// list is left alone. The ids do not change, only what the keys show.
void wxPassDialog::Relabel(std::vector<wxImageButton*>& keys, const std::string& layout)
{
    for (std::size_t i = 0; i < keys.size() && i < layout.size(); ++i) {
        keys[i]->SetPaintLabel(wxString(layout[i]));
        keys[i]->PaintNow();
    }
}

void wxPassDialog::OnOprButtonClick(wxMouseEvent& event)
{
    if (HasEnded())
        return;
    const int id = event.GetId();
    if (id >= 0 && id <= 9 && static_cast<std::size_t>(id) < numberKeys_.size()) {
        // The character is read from the key's label, not worked out from its id, so a shuffled
        // keypad types what it shows: with a layout starting "38", key 0 types 3 and key 1 types
        // 8.
        AppendToCurrent(numberKeys_[static_cast<std::size_t>(id)]->GetPaintLabel()[0]);
    } else if (id >= 10 && id <= 35 && static_cast<std::size_t>(id - 10) < letterKeys_.size()) {
        AppendToCurrent(letterKeys_[static_cast<std::size_t>(id - 10)]->GetPaintLabel()[0]);
    } else if (id == kKeyReshuffle) {
        // Only the keys change places; the text typed so far stays as it is.
        if (shuffleNumbers_) {
            Rearrange(numberLayout_.data(), 10);
            Relabel(numberKeys_, numberLayout_);
        }
        if (shuffleLetters_) {
            Rearrange(letterLayout_.data(), 26);
            Relabel(letterKeys_, letterLayout_);
        }
    } else if (id == kKeyCase) {
        Toggle();
    } else if (id == kKeyBackspace) {
        const int index = CurrentIndex();
        // Backspace removes from the end, matching the append-only typing, and does nothing on an
        // empty field.
        if (index >= 0 && !typed_[index].empty()) {
            // The removed character's place takes the terminating zero.
            typed_[index].pop_back();
            ShowTyped(static_cast<std::size_t>(index));
        }
    }
    // The press is not passed on: a key never takes the focus from the field.
}

// Flips the case of each letter in place, so a shuffled order survives: "qaz" becomes "QAZ" and
// the next call brings it back. Reached from the case key and from Caps Lock.
void wxPassDialog::Toggle()
{
    for (char& letter : letterLayout_) {
        if (letter >= 'A' && letter <= 'Z') {
            letter = static_cast<char>(letter - 'A' + 'a');
            AdjustBackgroundText(0, false);
        } else if (letter >= 'a' && letter <= 'z') {
            letter = static_cast<char>(letter - 'a' + 'A');
            AdjustBackgroundText(0, true);
        }
    }
    RepaintBackground();
    // Without a keypad only the stored layout changes, as there are no letter keys to relabel.
    if (HasKeypad())
        Relabel(letterKeys_, letterLayout_);
    Refresh();
}

int wxPassDialog::CheckPassword(const wxString& password) const
{
    std::string trace;
    const int code = CheckPasswordRules(password, mode_, passwordLength_, trace);
    std::fputs(trace.c_str(), stdout);
    return code;
}

int wxPassDialog::CheckTyped(const orvane::SecretString& typed) const
{
    wxString text = rulesText(typed);
    // The answer is held in a local so that the temporary copy can be wiped before returning.
    const int code = CheckPassword(text);
    wipeText(text);
    return code;
}

void wxPassDialog::OnOK(wxMouseEvent& event)
{
    if (HasEnded())
        return;
    // Entry 0 is the only password for kind 1 and the old one for kind 2, so both kinds start with
    // the same check.
    int code = CheckTyped(typed_[0]);
    if (code == 0) {
        // Copied now because OnEnding wipes typed_ when the dialog ends, while the getters are
        // called after that.
        accepted_[0] = typed_[0];
        if (kind_ == 2)
            code = CheckChange();
    }
    if (code != 0) {
        // A refused text goes to OnFailure and never reaches the base OnOK below.
        OnFailure(code);
        return;
    }
    wxTinyDialog::OnOK(event);
}

int wxPassDialog::CheckChange()
{
    const orvane::SecretString& fresh = typed_[1];
    const orvane::SecretString& confirmation = typed_[2];
    // A broken rule, a mismatch and, below, a new password equal to the old one share one code, so
    // the caller cannot tell them apart.
    if (CheckTyped(fresh) != 0 || CheckTyped(confirmation) != 0 || fresh != confirmation)
        return dlgcode::kPasswordSequenceRule;
    accepted_[1] = fresh;
    return fresh == typed_[0] ? dlgcode::kPasswordSequenceRule : 0;
}

void wxPassDialog::ShowCountdown()
{
    // The label exists only in the large-key layout; elsewhere this does nothing.
    if (countdownLabel_)
        countdownLabel_->PaintNow(countdownSentence(countdown_));
}

void wxPassDialog::OnTimer(wxTimerEvent&)
{
    if (HasEnded())
        return;
    // Zero is tested before counting down, so the 0 is shown for a full second: from 60, the
    // sixtieth tick displays 0 and the sixty-first ends the dialog with the expiry code.
    if (countdown_ == 0) {
        Finish(dlgcode::kCountdownExpired, wxID_CANCEL);
        return;
    }
    --countdown_;
    ShowCountdown();
    Refresh();
}

void wxPassDialog::OnKeyDown(wxKeyEvent& event)
{
    // Caps Lock switches the letter keys too and is still passed on for its normal handling.
    if (event.GetKeyCode() == WXK_CAPITAL) {
        Toggle();
        event.Skip();
        return;
    }
    // With the keypad bit set, other keys are swallowed by not skipping the event; in the
    // remaining modes they go on to the default handling.
    if (!(mode_ & PASS_LAYOUT_KEYPAD))
        event.Skip();
}

void wxPassDialog::OnEnding()
{
    // The typed texts leave the windows and the dialog with its end.
    for (wxTextCtrl* field : fields_)
        field->ChangeValue(wxString());
    for (orvane::SecretString& typed : typed_) {
        // The wipe has to precede clear(), after which size() is 0 and nothing would be covered.
        // accepted_ is left out on purpose of the getters, which still need it.
        orvane::wipe(typed.data(), typed.size());
        typed.clear();
    }
}

orvane::SecretString wxPassDialog::GetPassword() const
{
    return kind_ == 1 ? accepted_[0] : orvane::SecretString();
}

std::vector<orvane::SecretString> wxPassDialog::GetPasswords() const
{
    if (kind_ != 2)
        return {};
    // For kind 2 there are two entries in every case, which the at(0) and at(1) calls in
    // wxTestCHPass count on.
    return {accepted_[0], accepted_[1]};
}

wxTextCtrl* wxPassDialog::GetField(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < fields_.size() ? fields_[static_cast<std::size_t>(index)]
                                                                          : nullptr;
}

// Uses the same id ranges as OnOprButtonClick: 0 to 9 digits, 10 to 35 letters, then the three
// special keys. A key the current layout did not build gives null.
wxImageButton* wxPassDialog::GetKey(int id) const
{
    if (id >= 0 && id <= 9)
        return static_cast<std::size_t>(id) < numberKeys_.size() ? numberKeys_[static_cast<std::size_t>(id)] : nullptr;
    if (id >= 10 && id <= 35)
        return static_cast<std::size_t>(id - 10) < letterKeys_.size() ? letterKeys_[static_cast<std::size_t>(id - 10)]
                                                                      : nullptr;
    if (id == kKeyReshuffle)
        return reshuffleKey_;
    if (id == kKeyCase)
        return caseKey_;
    return id == kKeyBackspace ? backspaceKey_ : nullptr;
}

int wxTestPass(std::optional<orvane::SecretString>& outPassword, int mode, int language)
{
    auto dialog = std::make_unique<wxPassDialog>(setLanguage(language), 1);
    dialog->SetMode(mode);
    dialog->Run();
    // The result code is not returned by Run; it is fetched separately once the dialog has ended.
    const int code = wxGetErrorCode();
    if (code != 0) {
        std::printf("rtn = %d\n", code);
    } else {
        std::printf("rtn=0\n");
        // Assigned only on success, so on failure the caller's optional keeps what it held before.
        outPassword = dialog->GetPassword();
        std::printf("pwdlen = %d\n", static_cast<int>(outPassword->size()));
    }
    return code;
}

int wxTestCHPass(std::optional<orvane::SecretString>& outOld, std::optional<orvane::SecretString>& outNew, int mode,
                 int language)
{
    auto dialog = std::make_unique<wxPassDialog>(setLanguage(language), 2);
    dialog->SetMode(mode);
    dialog->Run();
    const int code = wxGetErrorCode();
    std::printf("rtn: %d\n", code);
    if (code == 0) {
        std::vector<orvane::SecretString> passwords = dialog->GetPasswords();
        // The list is a local copy, so its strings can be moved out instead of copied again.
        outOld = std::move(passwords.at(0));
        outNew = std::move(passwords.at(1));
    }
    return code;
}

const char* wxTestPass(int language)
{
    static char* buffer = nullptr;
    auto dialog = std::make_unique<wxPassDialog>(setLanguage(language), 1);
    dialog->SetMode(QZWX_PASS_FLAG_CHECK_PASSWD);
    dialog->Run();
    if (wxGetErrorCode() != 0) {
        std::printf("Fail!!\n");
        return "0";
    }
    constexpr std::size_t kSize = 100;
    // Allocated at the first success and reused afterwards: a later success overwrites the text an
    // earlier caller still points to, while a failure leaves it unchanged.
    if (!buffer)
        buffer = new char[kSize]();
    const orvane::SecretString password = dialog->GetPassword();
    const std::size_t length = std::min(password.size(), kSize - 1);
    std::memcpy(buffer, password.data(), length);
    // Clears the whole rest of the buffer, which both ends the text and removes the tail of a
    // longer earlier password. A length of 8 clears 92 bytes; the cap of 99 leaves at least one.
    std::memset(buffer + length, 0, kSize - length);
    return buffer;
}
