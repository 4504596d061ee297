/*
 * Turns a hex text into reader names and lets the user pick one from a drop-down list.
 * wxTestSelect drives the whole path: decode, split at semicolons, SetList, Run, then read the
 * result code and the name. SetList has to come before Run, which fills the combo box from names_.
 * OnOK copies the choice into members, and the getters answer from those and not from the control.
 */
#include "dialogs/wxSelSlotDialog.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "toolkit/QZXCrypt.h"
#include "app/Verbs.h"
#include "dialogs/SplitRuns.h"

namespace {

wxString captionText(int language)
{
    return wxTinyDialog::LanguageText(language, "請選擇讀卡機", "Please select a reader", "请选择读卡机",
                                      "カードリーダー");
}

} // namespace

wxSelSlotDialog::wxSelSlotDialog(wxLANGUAGE lang)
    : wxTinyDialog(lang, 2, captionText(lang), wxSize(260, 125), wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU)
{
    SetOkAttribute(nullptr, wxNullFont, wxNullColour, wxPoint(43, 53), wxSize(70, 30),
                   LanguageText("確定", "OK", "确定", "決定する"));
    SetCloseAttribute(nullptr, wxNullFont, wxNullColour, wxPoint(138, 53), wxSize(70, 30),
                      LanguageText("取消", "Cancel", "取消", "キャンセル"));
}

wxSelSlotDialog* wxSelSlotDialog::SetList(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        names_.emplace_back(name.c_str(), *wxConvCurrent);
    return this;
}

void wxSelSlotDialog::Run()
{
    try {
        BuildNormalPanel();
        combo_ = new wxComboBox(GetPaintPanel(), wxID_ANY, wxString(), wxPoint(15, 15), wxSize(220, 30), 0, nullptr,
                                wxCB_READONLY, wxDefaultValidator, wxASCII_STR("comboBox"));
        combo_->SetToolTip(captionText(language));
        for (const wxString& name : names_)
            combo_->Append(name);
        combo_->Bind(wxEVT_COMBOBOX, &wxSelSlotDialog::OnSelect, this);
        // An empty list has no entry 0 to select. OnOK then finds no selection and records -1 with
        // an empty name.
        if (!names_.empty())
            combo_->SetSelection(0);
        selectedIndex_ = 0;
        combo_->SetFocus();
        RunModal();
        Hide();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxSelSlotDialog::OnSelect(wxCommandEvent& event)
{
    event.Skip();
}

void wxSelSlotDialog::OnOK(wxMouseEvent& event)
{
    if (HasEnded())
        return;
    // Recorded before the base OnOK is called, so position and name are in place when the dialog
    // ends.
    selectedIndex_ = combo_ ? combo_->GetSelection() : -1;
    selectedName_ = selectedIndex_ >= 0 ? combo_->GetString(static_cast<unsigned>(selectedIndex_)) : wxString();
    wxTinyDialog::OnOK(event);
}

std::string wxSelSlotDialog::GetSelectString() const
{
    // Uses the same converter as SetList, here in the other direction. A null result becomes an
    // empty string, since std::string cannot be built from null.
    const wxCharBuffer bytes = selectedName_.mb_str(*wxConvCurrent);
    return bytes.data() ? std::string(bytes.data()) : std::string();
}

std::vector<std::string> SplitReaderNames(const char* text)
{
    return text ? SplitRuns(text, ';') : std::vector<std::string>();
}

int wxTestSelect(const char* hexList, std::string& outName, int language)
{
    unsigned char* decoded = nullptr;
    std::uint32_t decodedLength = 0;
    // strlen must not be given null, so a missing list counts as length 0.
    const std::size_t length = hexList ? std::strlen(hexList) : 0;
    QZXCrypt_HexDecode(hexList, static_cast<std::uint32_t>(length), &decoded, &decodedLength);
    const char* text = reinterpret_cast<const char*>(decoded);
    std::printf("[dialoghost][%d]DecReaderName = %s, DecReaderNameLen = %d\n", 65, text ? text : "(null)",
                static_cast<int>(decodedLength));
    const std::vector<std::string> names = SplitReaderNames(text);
    // text points into this buffer, so it is freed only after the names have been copied out, and
    // text must not be used below.
    QZCryptMemFree(decoded);

    auto dialog = std::make_unique<wxSelSlotDialog>(setLanguage(language));
    dialog->SetList(names);
    dialog->Run();
    const int code = wxGetErrorCode();
    std::printf("d_Select_rtn: %d\n", code);
    outName = dialog->GetSelectString();
    if (code == 0)
        std::printf("Selected: %s\n", outName.c_str());
    return code;
}
