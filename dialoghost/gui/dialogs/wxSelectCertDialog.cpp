/*
 * Shows a message and a table of certificates and reports which row the user confirmed.
 * wxTestSelectCert drives it: it decodes and parses the list, turns each entry into a CertInfo,
 * hands certificates, message and columns to the dialog and calls Run. The setters only store
 * their values, so they have to come before Run, which builds the message area, the grid and then
 * its contents. Table rows follow the order of certs_, and viewing, sorting and OK all depend on
 * that match.
 */
#include "dialogs/wxSelectCertDialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <platform/Opener.h>

#include "app/Verbs.h"
#include "DialogHostCodes.h"
#include "dialogs/SplitRuns.h"
#include "dialogs/wxCertInfoDialog.h"
#include "toolkit/QZXCrypt.h"
#include "widgets/DialogFont.h"
#include "widgets/wxDrawStaticText.h"

namespace {

// The largest count ParseCertList accepts; 200 itself still passes.
constexpr int kMaxEntries = 200;
constexpr const char* kRule = "====================================";

wxFont modern(int points)
{
    return DialogFont(points, wxFONTFAMILY_MODERN);
}

} // namespace

wxSelectCertDialog::wxSelectCertDialog(wxLANGUAGE lang)
    : wxTinyDialog(lang, 7, LanguageText(lang, "選擇憑證", "Certificates", "选择凭证", "証明書"), wxSize(465, 315),
                   wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU)
{
    try {
        SetBackgroundBMP(xpm::module);
        SetOkAttribute(xpm::m_button_1, modern(13), wxNullColour, wxPoint(255, 252), wxSize(70, 30),
                       LanguageText("確定", "OK", "确定", "決定する"));
        SetCloseAttribute(xpm::m_button_1, modern(13), wxNullColour, wxPoint(350, 252), wxSize(70, 30),
                          LanguageText("取消", "Cancel", "取消", "キャンセル"));
        // Default columns, each given by its item alone; SetArrange replaces the whole set.
        for (CertInfo::CertInfoItem item :
             {CertInfo::ITEM_OWNER, CertInfo::ITEM_NOTBEFORE, CertInfo::ITEM_NOTAFTER, CertInfo::ITEM_ISSUER})
            columns_.emplace_back(item);
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

wxSelectCertDialog* wxSelectCertDialog::SetCerts(const std::vector<CertInfo>& certs)
{
    certs_ = certs;
    return this;
}

// Only stores the title. Run applies it, and an empty one leaves the caption given to the
// constructor.
void wxSelectCertDialog::SetTitle(const wxString& title)
{
    title_ = title;
}

wxSelectCertDialog* wxSelectCertDialog::SetMessageAreaType(int type)
{
    areaType_ = type;
    return this;
}

wxSelectCertDialog* wxSelectCertDialog::SetMessage(const MessageInfo& message)
{
    message_ = message;
    return this;
}

wxSelectCertDialog* wxSelectCertDialog::SetArrange(const std::vector<CellInfo>& columns)
{
    columns_ = columns;
    return this;
}

void wxSelectCertDialog::Run()
{
    try {
        // The qualified name reaches the base's SetTitle; an unqualified call would only store the
        // text in title_ again.
        if (!title_.empty())
            wxTinyDialog::SetTitle(title_);
        BuildBackgroundPanel(false);
        wxPanel* panel = GetPaintPanel();
        new wxDrawStaticText(panel, wxID_ANY, LanguageText("原文訊息", "Text", "原文讯息", "データ"), 2,
                             wxPoint(120, 5), wxSize(50, 20), modern(11), wxColour(0, 0, 0));
        // Wide enough for "Certificates", and clear of the message area.
        new wxDrawStaticText(panel, wxID_ANY, LanguageText("選擇憑證", "Certificates", "选择凭证", "証明書"), 2,
                             wxPoint(15, 120), wxSize(90, 20), modern(11), wxColour(0, 0, 0));
        viewButton_ = new wxImageButton(
            panel, wxID_ANY,
            BtnTextInfo(xpm::m_button_2, LanguageText("檢視憑證", "ViewCert", "检视凭证", "証明書の表示"), modern(13),
                        *wxBLACK, wxNullColour, wxPoint(10, 252), wxDefaultSize, 2));
        viewButton_->Bind(wxEVT_LEFT_DOWN, &wxSelectCertDialog::OnViewCertButton, this);
        openButton_ =
            new wxImageButton(panel, wxID_ANY,
                              BtnTextInfo(xpm::viewdata, LanguageText("檢視全文 ", "Open ", "检视全文 ", "オープン "),
                                          modern(11), *wxBLACK, wxNullColour, wxPoint(200, 3), wxDefaultSize, 3));
        openButton_->Bind(wxEVT_LEFT_DOWN, &wxSelectCertDialog::OnViewMessage, this);
        area_ = std::make_unique<wxMessageArea>(areaType_, panel, wxID_ANY, wxPoint(110, 30), wxSize(325, 100), 0);
        area_->SetMessage(message_);
        // Creates the rows and columns that BuildCertTable then writes to, so the two cannot
        // change places.
        BuildGrid();
        BuildCertTable();
        RunModal();
        Hide();
    } catch (const std::bad_alloc& failure) {
        ReportNoMemory(failure, true);
    }
}

void wxSelectCertDialog::BuildGrid()
{
    grid_ =
        new wxGrid(GetPaintPanel(), wxID_ANY, wxPoint(20, 160), wxSize(420, 76), wxWANTS_CHARS, wxASCII_STR("grid"));
    // This handler and the motion handler below work together to keep the selection to one row:
    // one stops Ctrl and Shift clicks, the other stops dragging.
    grid_->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &wxSelectCertDialog::DisableCtrlKeyHandler, this);
    // Mouse movement over the cells goes to the grid's inner window and not to the wxGrid itself,
    // so the handler is bound there.
    grid_->GetGridWindow()->Bind(wxEVT_MOTION, &wxSelectCertDialog::DisableDraggingHandler, this);
    grid_->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &wxSelectCertDialog::OnViewCertGrid, this);
    grid_->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &wxSelectCertDialog::OnSort, this);

    // The size is fixed here from certs_ and columns_. Sorting only rewrites cells, so the number
    // of rows stays right.
    grid_->CreateGrid(static_cast<int>(certs_.size()), static_cast<int>(columns_.size()), wxGrid::wxGridSelectRows);
    grid_->ShowScrollbars(wxSHOW_SB_DEFAULT, wxSHOW_SB_DEFAULT);
    grid_->EnableEditing(false);
    grid_->EnableDragColSize(true);
    grid_->EnableDragRowSize(true);
    // Width 0 hides the row labels.
    grid_->SetRowLabelSize(0);
    grid_->SetColLabelSize(18);
    grid_->SetColLabelAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
    grid_->SetLabelBackgroundColour(wxColour(230, 230, 230));
    grid_->SetLabelFont(modern(11));
    grid_->SetSelectionBackground(wxColour(192, 192, 192));
    // The theme's white selection text cannot be read on the light grey.
    grid_->SetSelectionForeground(*wxBLACK);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        // SetColAttr takes over the attribute's reference, so it is not released here; each column
        // needs its own object.
        auto* attr = new wxGridCellAttr(*wxBLACK, *wxWHITE, modern(11), wxALIGN_LEFT, wxALIGN_CENTRE);
        grid_->SetColAttr(static_cast<int>(i), attr);
        // No title until a known item gives one (the grid would show "A", "B", ...).
        grid_->SetColLabelValue(static_cast<int>(i), wxEmptyString);
        grid_->SetColSize(static_cast<int>(i), columns_[i].width);
    }
}

// Fills the grid from certs_ in its present order. OnSort calls it again after reordering, and
// every call ends with the first row selected.
void wxSelectCertDialog::BuildCertTable()
{
    for (std::size_t r = 0; r < certs_.size(); ++r) {
        const int row = static_cast<int>(r);
        grid_->SetRowSize(row, 18);
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const wxString* field = certs_[r].ItemField(columns_[i].item);
            // An item without a matching field leaves the cell as it is, and the column's title is
            // not set from it.
            if (!field)
                continue;
            const int column = static_cast<int>(i);
            grid_->SetColLabelValue(column, CertInfo::ItemLabel(columns_[i].item));
            // The first column is indented by three spaces in the grid only; certs_ keeps the
            // plain text.
            grid_->SetCellValue(row, column, i == 0 ? wxASCII_STR("   ") + *field : *field);
        }
    }
    grid_->ClearSelection();
    if (!certs_.empty())
        grid_->SelectRow(0);
}

// Gives -1 both before the grid exists and when no row is selected, so callers need a single test.
int wxSelectCertDialog::FirstSelectedRow() const
{
    if (!grid_)
        return -1;
    const wxArrayInt rows = grid_->GetSelectedRows();
    return rows.empty() ? -1 : rows[0];
}

void wxSelectCertDialog::ShowSelectedCert()
{
    if (HasEnded())
        return;
    const int row = FirstSelectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= certs_.size())
        return;
    // The row can index certs_ directly because the table is written in the order of that vector,
    // also after a sort.
    ShowCertProperties(static_cast<wxLANGUAGE>(language), certs_[static_cast<std::size_t>(row)]);
}

void wxSelectCertDialog::OnViewCertButton(wxMouseEvent&)
{
    ShowSelectedCert();
}

void wxSelectCertDialog::OnViewCertGrid(wxGridEvent&)
{
    ShowSelectedCert();
}

void wxSelectCertDialog::OnViewMessage(wxMouseEvent&)
{
    // Without a written message file there is nothing to open.
    const wxString path = area_ ? area_->GetMessageFilePath() : wxString();
    // A click has no one to answer: a desktop without a viewer shows nothing.
    if (!path.empty())
        static_cast<void>(platform::openWithDefaultApp(std::string(path.utf8_str())));
}

// Vetoing a click made with Ctrl or Shift keeps it from extending the selection; a plain click is
// skipped on so that the grid selects the row itself.
void wxSelectCertDialog::DisableCtrlKeyHandler(wxGridEvent& event)
{
    if (event.ControlDown() || event.ShiftDown())
        event.Veto();
    else
        event.Skip();
}

// Empty on purpose: without a Skip the movement never reaches the grid, so dragging over cells
// selects nothing. The column labels are a separate window and can still be dragged to resize.
void wxSelectCertDialog::DisableDraggingHandler(wxMouseEvent&) {}

void wxSelectCertDialog::OnSort(wxGridEvent& event)
{
    const int column = event.GetCol();
    if (column < 0 || static_cast<std::size_t>(column) >= columns_.size())
        return;
    const auto item = static_cast<CertInfo::CertInfoItem>(columns_[static_cast<std::size_t>(column)].item);
    // The direction is shared by all columns and flips after each sort, so clicking a second
    // column sorts it the opposite way to the first.
    std::sort(certs_.begin(), certs_.end(), CertInfo_Compare(item, !sortToggle_));
    BuildCertTable();
    sortToggle_ = !sortToggle_;
}

void wxSelectCertDialog::OnOK(wxMouseEvent&)
{
    if (HasEnded())
        return;
    const int row = FirstSelectedRow();
    // Without a selected row OK reports a failure code and selectedIndex_ is left unchanged.
    if (row < 0) {
        OnFailure(dlgcode::kNoCertificateChosen);
        return;
    }
    selectedIndex_ = row;
    Finish(0, wxID_OK);
}

// Splits entries at "[" and their fields at "]". With count 2, "[A]7]x]y[B]8]x]y" gives the pieces
// "A]7]x]y" and "B]8]x]y"; the first yields holder A, number 7 and the dates x and y. On false,
// entries may already hold the earlier pieces, so callers have to go by the result.
bool ParseCertList(const char* decoded, int count, std::vector<CertListEntry>& entries)
{
    entries.clear();
    if (!decoded || count < 1 || count > kMaxEntries)
        return false;
    const std::vector<std::string> pieces = SplitRuns(decoded, '[');
    // Fewer pieces than announced are refused, while extra ones are ignored by the loop below.
    if (pieces.size() < static_cast<std::size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        const std::string& piece = pieces[static_cast<std::size_t>(i)];
        const std::vector<std::string> fields = SplitRuns(piece, ']');
        // Runs of separators count as one, so an empty field disappears instead of staying blank:
        // "A]]x]y" has three fields and is refused. Fields after the fourth are ignored.
        if (fields.size() < 4)
            return false;
        // atoi gives 0 for text that does not start with a number; such an entry is still
        // accepted.
        entries.push_back({piece, fields[0], std::atoi(fields[1].c_str()), fields[2], fields[3]});
    }
    return true;
}

wxString HolderText(const std::string& bytes)
{
    const wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
    // FromUTF8 gives an empty text for bytes that are not valid UTF-8. Testing bytes as well tells
    // that case from a holder that is really empty.
    if (!utf8.empty() || bytes.empty())
        return utf8;
    wxString widened;
    // Fallback for other encodings: each byte becomes the character with the same number, so 0x41
    // 0xE9 reads as "Aé" and nothing is dropped.
    for (unsigned char byte : bytes)
        widened += wxUniChar(static_cast<unsigned>(byte));
    return widened;
}

namespace {

wxString localeText(const std::string& bytes)
{
    return wxString(bytes.c_str(), *wxConvCurrent);
}

CertInfo certOf(const CertListEntry& entry)
{
    const wxString holder = HolderText(entry.holder);
    const wxString number = wxString::Format("%d", entry.number);
    // An entry has only four fields, so some serve twice: the number fills issuer, listIssuer and
    // serialNumber, and the holder and dates go into both the plain and the list members.
    CertInfo cert;
    cert.owner = holder;
    cert.issuer = number;
    cert.notBefore = localeText(entry.notBefore);
    cert.notAfter = localeText(entry.notAfter);
    cert.listOwner = holder;
    cert.listNotBefore = cert.notBefore;
    cert.listNotAfter = cert.notAfter;
    cert.listIssuer = number;
    cert.serialNumber = number;
    return cert;
}

} // namespace

// decoded is filled whenever the decoder returned bytes, even if the status or the parsing then
// fails, so the caller can print it. Only a true result makes entries usable.
bool DecodeCertList(const char* hexList, int count, std::optional<std::string>& decoded,
                    std::vector<CertListEntry>& entries)
{
    unsigned char* bytes = nullptr;
    std::uint32_t length = 0;
    const std::uint32_t status =
        QZXCrypt_HexDecode(hexList, hexList ? static_cast<std::uint32_t>(std::strlen(hexList)) : 0, &bytes, &length);
    decoded.reset();
    if (bytes)
        decoded = std::string(reinterpret_cast<const char*>(bytes));
    // Freed after the copy above; from here on only decoded is read.
    QZCryptMemFree(bytes);
    // The order of the tests matters: decoded is dereferenced only once it is known to hold a
    // text.
    return status == 0 && decoded && ParseCertList(decoded->c_str(), count, entries);
}

int wxTestSelectCert(const char* message, int count, const char* hexList, int language, int& outIndex)
{
    std::optional<std::string> decoded;
    std::vector<CertListEntry> entries;
    const bool parsed = DecodeCertList(hexList, count, decoded, entries);
    std::printf("[dialoghost]QZXCrypt_Decode = %s\n", decoded ? decoded->c_str() : "(null)");
    // A list that cannot be parsed ends the call before a dialog is created, and outIndex stays
    // untouched.
    if (!parsed)
        return dlgcode::kBadArguments;

    std::printf("\n%s\n\n", kRule);
    std::vector<CertInfo> certs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CertListEntry& entry = entries[i];
        std::printf("CertList[%d] = %s\n", static_cast<int>(i), entry.text.c_str());
        std::printf("%s\n%d\n%s\n%s\n", entry.holder.c_str(), entry.number, entry.notBefore.c_str(),
                    entry.notAfter.c_str());
        certs.push_back(certOf(entry));
    }
    // message has to be a zero-terminated text and not null, unlike hexList, for which
    // DecodeCertList handles null.
    const std::size_t messageLength = std::strlen(message);
    std::printf("\n%s\n", kRule);
    std::printf("Plaintext = %s\nPlaintextLen = %d\n", message, static_cast<int>(messageLength));

    // Replaces the default columns: the serial number, which certOf fills with the entry's number,
    // takes the place of the issuer.
    const std::vector<CellInfo> columns = {CellInfo(CertInfo::ITEM_OWNER, 150), CellInfo(CertInfo::ITEM_NOTBEFORE, 100),
                                           CellInfo(CertInfo::ITEM_NOTAFTER, 100), CellInfo(CertInfo::ITEM_SN, 75)};
    auto dialog = std::make_unique<wxSelectCertDialog>(setLanguage(language));
    dialog->SetCerts(certs);
    dialog->SetTitle(wxString::FromUTF8("憑證檢視"));
    dialog->SetMessageAreaType(1);
    dialog->SetMessage(MessageInfo(const_cast<char*>(message), messageLength, wxFONTFAMILY_MODERN, 7));
    dialog->SetArrange(columns);
    dialog->Run();
    const int code = wxGetErrorCode();
    std::printf("rtn: %d\n", code);
    // outIndex is written only when the code is 0; after a cancel or a failure the caller's value
    // remains.
    if (code == 0) {
        outIndex = dialog->GetSelectedIndex();
        std::printf("index: %d\n", outIndex);
    }
    return code;
}
