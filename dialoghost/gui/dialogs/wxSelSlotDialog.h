#pragma once
// The reader choice: a read-only drop-down list of reader names with OK and
// Close. OK records the chosen position and name.
#include <string>
#include <vector>

#include <wx/combobox.h>

#include "dialogs/wxTinyDialog.h"

class wxSelSlotDialog : public wxTinyDialog {
public:
    explicit wxSelSlotDialog(wxLANGUAGE language);

    // Appends the names (multibyte texts of the current locale) after those
    // already given.
    wxSelSlotDialog* SetList(const std::vector<std::string>& names);
    void Run() override;
    void OnSelect(wxCommandEvent& event);
    void OnOK(wxMouseEvent& event) override;

    int GetSelectIndex() const { return selectedIndex_; }
    std::string GetSelectString() const;
    wxComboBox* GetComboBox() const { return combo_; }

private:
    std::vector<wxString> names_;
    wxComboBox* combo_ = nullptr;
    int selectedIndex_ = 0;
    wxString selectedName_;
};

// The decoded reader list split at ";": runs of separators count as one and
// empty ends are dropped.
std::vector<std::string> SplitReaderNames(const char* text);

// Decodes the hex list, lets the user choose; outName receives the chosen
// name (empty without a choice). Answers the result code.
int wxTestSelect(const char* hexList, std::string& outName, int language);
