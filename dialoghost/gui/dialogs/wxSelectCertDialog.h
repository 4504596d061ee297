#pragma once
// The certificate choice: the message being signed above a sortable list of
// certificates, a button for the chosen certificate's properties, one that
// opens the message in the default application, OK and Close.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/grid.h>

#include "dialogs/CertInfo.h"
#include "dialogs/wxMessageArea.h"
#include "dialogs/wxTinyDialog.h"

class wxSelectCertDialog : public wxTinyDialog {
public:
    explicit wxSelectCertDialog(wxLANGUAGE language);

    wxSelectCertDialog* SetCerts(const std::vector<CertInfo>& certs);
    // Stores the caption that replaces the window's at Run (when not empty).
    void SetTitle(const wxString& title) override;
    wxSelectCertDialog* SetMessageAreaType(int type);
    wxSelectCertDialog* SetMessage(const MessageInfo& message);
    wxSelectCertDialog* SetArrange(const std::vector<CellInfo>& columns);

    void Run() override;
    int GetSelectedIndex() const { return selectedIndex_; }

    void OnViewCertButton(wxMouseEvent& event);
    void OnViewMessage(wxMouseEvent& event);
    void DisableCtrlKeyHandler(wxGridEvent& event);
    void DisableDraggingHandler(wxMouseEvent& event);
    void OnViewCertGrid(wxGridEvent& event);
    void OnSort(wxGridEvent& event);
    void OnOK(wxMouseEvent& event) override;
    void BuildCertTable();

    wxGrid* GetGrid() const { return grid_; }
    wxMessageArea* GetMessageArea() const { return area_.get(); }
    const std::vector<CertInfo>& GetCerts() const { return certs_; }

private:
    void BuildGrid();
    void ShowSelectedCert();
    int FirstSelectedRow() const;

    wxString title_;
    MessageInfo message_;
    int areaType_ = 0;
    std::unique_ptr<wxMessageArea> area_;
    wxGrid* grid_ = nullptr;
    std::vector<CellInfo> columns_;
    std::vector<CertInfo> certs_;
    int selectedIndex_ = 0;
    bool sortToggle_ = false;
    wxImageButton* viewButton_ = nullptr;
    wxImageButton* openButton_ = nullptr;
};

// One certificate entry of the verb's list: holder, number, start and end
// dates.
struct CertListEntry {
    std::string text;
    std::string holder;
    int number = 0;
    std::string notBefore;
    std::string notAfter;
};

// Splits the decoded list at "[" (runs count as one) and each of the first
// count pieces at "]" into its four fields. False for a count outside 1 to
// 200, fewer pieces than count, or a piece with fewer than four fields.
bool ParseCertList(const char* decoded, int count, std::vector<CertListEntry>& entries);

// Decodes the verb's hex list and parses its first count entries; decoded
// receives the decoded text when the hex decoder gave one. False for a list
// that does not decode or parse.
bool DecodeCertList(const char* hexList, int count, std::optional<std::string>& decoded,
                    std::vector<CertListEntry>& entries);

// The holder as shown: UTF-8 when the bytes are valid UTF-8, otherwise each
// byte widened to the character of the same code.
wxString HolderText(const std::string& bytes);

// Answers the result code, or 5005 for a list that does not decode or parse;
// outIndex receives the chosen row on 0.
int wxTestSelectCert(const char* message, int count, const char* hexList, int language, int& outIndex);
