// The reader choice, certificate dialogs, message area and device detection
// inside the test process: the grid's contents and sort order, the message
// file, and the detection's sequences with injected callbacks.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <iterator>
#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/grid.h>

#include "InProcessWx.h"
#include "dialogs/wxCertInfoDialog.h"
#include "dialogs/wxDeviceDetectDialog.h"
#include "dialogs/wxMessageArea.h"
#include "dialogs/wxSelSlotDialog.h"
#include "dialogs/wxSelectCertDialog.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/files.h"

namespace {

using Dialogs = orvane::test::InProcessWx;
using orvane::test::runWith;
using orvane::test::ScopedEnv;
using orvane::test::TempDir;

// The handlers under test are called directly with this event, so no real pointer input is needed.
wxMouseEvent press()
{
    return wxMouseEvent(wxEVT_LEFT_DOWN);
}

// Fills the plain and the list variant of owner and expiry with the same text. Fields not set
// here, such as the e-mail, keep their defaults.
CertInfo cert(const char* owner, const char* notAfter, const char* serial)
{
    CertInfo info;
    info.owner = info.listOwner = wxString::FromUTF8(owner);
    info.notAfter = info.listNotAfter = notAfter;
    info.serialNumber = serial;
    return info;
}

// Row -1 is how wxGrid marks a click on a column header. The event is passed straight to OnSort
// and does not go through the event queue.
wxGridEvent labelClick(wxGrid* grid, int column)
{
    return wxGridEvent(grid->GetId(), wxEVT_GRID_LABEL_LEFT_CLICK, grid, -1, column);
}

// Reads one column from top to bottom, so that a sort order can be compared as a whole.
std::vector<wxString> column(wxGrid* grid, int c)
{
    std::vector<wxString> cells;
    for (int r = 0; r < grid->GetNumberRows(); ++r)
        cells.push_back(grid->GetCellValue(r, c));
    return cells;
}

TEST_F(Dialogs, CertificateListSortsWithOneToggleAndPadsTheFirstColumn)
{
    TempDir runtime("runtime");
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    wxSelectCertDialog dialog(wxTinyDialog::LANG_ENGLISH);
    dialog.SetCerts({cert("Bob", "20261231", "9"), cert("Carol", "20240101", "10"), cert("Alice", "20251231", "7")});
    // The expiry column is given no width and gets 60, as checked below. The value 7 is cast past
    // the known items on purpose, to test a column that has no content.
    dialog.SetArrange({CellInfo(CertInfo::ITEM_OWNER, 150), CellInfo(CertInfo::ITEM_NOTAFTER),
                       CellInfo(static_cast<CertInfo::CertInfoItem>(7), 40)});
    const int code = runWith(dialog, [&dialog] {
        wxGrid* grid = dialog.GetGrid();
        EXPECT_EQ(column(grid, 0), (std::vector<wxString>{"   Bob", "   Carol", "   Alice"}));
        EXPECT_EQ(grid->GetColLabelValue(0), "Owner");
        EXPECT_EQ(grid->GetColSize(1), 60);
        EXPECT_EQ(grid->GetColSize(2), 40);
        // An item outside 0-5 gives a column without a title (not the grid's "C").
        EXPECT_EQ(grid->GetColLabelValue(2), "");
        EXPECT_EQ(column(grid, 2), (std::vector<wxString>{"", "", ""}));
        // The expected array has one element with the value 0: row 0 is selected as soon as the
        // list opens.
        EXPECT_EQ(grid->GetSelectedRows(), wxArrayInt(1, 0));

        // Moves the selection away from row 0, so that the check after the sort shows the sort
        // resetting it.
        grid->SelectRow(2);
        wxGridEvent first = labelClick(grid, 0);
        dialog.OnSort(first); // ascending, by the fields without the blanks
        EXPECT_EQ(column(grid, 0), (std::vector<wxString>{"   Alice", "   Bob", "   Carol"}));
        EXPECT_EQ(grid->GetSelectedRows(), wxArrayInt(1, 0));
        wxGridEvent second = labelClick(grid, 1);
        // The click is on a column that has not been sorted before, yet the order is descending:
        // the direction alternates per click and is not remembered per column.
        dialog.OnSort(second); // the toggle is the dialog's: descending now
        EXPECT_EQ(column(grid, 1), (std::vector<wxString>{"20261231", "20251231", "20240101"}));

        // By descending expiry the rows are Bob, Alice, Carol, so row 1 is Alice, although Carol
        // was at position 1 in the list passed in.
        grid->SelectRow(1);
        wxMouseEvent ok = press();
        dialog.OnOK(ok);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dialog.GetSelectedIndex(), 1);
    EXPECT_EQ(dialog.GetCerts()[1].listOwner, "Alice"); // the position in the sorted list
}

TEST_F(Dialogs, CertificateListOkWithoutARowFails)
{
    wxSelectCertDialog dialog(wxTinyDialog::LANG_ENGLISH);
    const int code = runWith(dialog, [&dialog] {
        wxMouseEvent ok = press();
        dialog.OnOK(ok);
    });
    EXPECT_EQ(code, 5101);
    // The index is 0 here as well, the same as for a chosen first row, so only the code 5101 tells
    // that nothing was selected.
    EXPECT_EQ(dialog.GetSelectedIndex(), 0);
}

using orvane::test::readFile;

TEST_F(Dialogs, MessageAreaWritesThePrivateFileAndShowsIt)
{
    TempDir runtime("runtime");
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    const std::string file = runtime.path() + "/dialoghost/wxSelectCertDialogText.html";
    wxFrame frame(nullptr, wxID_ANY, "area");
    char html[] = "<b>Pay</b> 100";

    // The first argument picks the kind of area: 1 shows HTML, 0 shows the source text, and 2 has
    // neither control.
    wxMessageArea nothing(1, &frame, wxID_ANY, wxDefaultPosition, wxSize(100, 50), 0);
    // With a length of 0 nothing is written, even though the buffer holds text; the length
    // decides, not the terminator.
    nothing.SetMessage(MessageInfo(html, 0, wxFONTFAMILY_MODERN, 7));
    EXPECT_TRUE(nothing.GetMessageFilePath().empty());
    EXPECT_NE(access(file.c_str(), F_OK), 0);

    wxMessageArea text(0, &frame, wxID_ANY, wxDefaultPosition, wxSize(100, 50), 0);
    // sizeof counts the terminating zero of the array, so one is subtracted to keep it out of the
    // file.
    text.SetMessage(MessageInfo(html, sizeof html - 1, wxFONTFAMILY_MODERN, 7));
    EXPECT_EQ(text.GetMessageFilePath(), file);
    EXPECT_EQ(text.GetTextCtrl()->GetValue(), "<b>Pay</b> 100"); // raw source
    EXPECT_EQ(readFile(file), "<b>Pay</b> 100");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Only the owner may read or write the file, as it holds the text of the message.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    wxMessageArea none(2, &frame, wxID_ANY, wxDefaultPosition, wxSize(100, 50), 0);
    char other[] = "other";
    none.SetMessage(MessageInfo(other, 5, wxFONTFAMILY_MODERN, 7));
    EXPECT_EQ(none.GetTextCtrl(), nullptr);
    EXPECT_EQ(none.GetHtmlWindow(), nullptr);
    // The area without a control still writes its message, and it replaces the previous content
    // entirely.
    EXPECT_EQ(readFile(file), "other");
}

TEST_F(Dialogs, MessageAreaShowsTheMessageFromMemoryWhenNoFileCanBeWritten)
{
    TempDir folder("runtime");
    // Creates regular files where the two variables below expect directories. Nothing can be
    // created beneath a regular file, so both places fail, and they do so even for a privileged
    // user, whom a permission bit would not stop.
    std::ofstream(folder.path() + "/runtime");
    std::ofstream(folder.path() + "/tmp");
    ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path() + "/runtime");
    ScopedEnv tmp("TMPDIR", folder.path() + "/tmp");
    wxFrame frame(nullptr, wxID_ANY, "area");
    char html[] = "<p>轉帳 <b>100</b></p>";
    wxMessageArea area(1, &frame, wxID_ANY, wxDefaultPosition, wxSize(200, 50), 0);
    area.SetMessage(MessageInfo(html, sizeof html - 1, wxFONTFAMILY_MODERN, 7));
    EXPECT_TRUE(area.GetMessageFilePath().empty());
    // The text comes from the rendered page, so the tags are gone. Trim(false) strips the blanks
    // on the left.
    EXPECT_EQ(area.GetHtmlWindow()->ToText().Trim(false), wxString::FromUTF8("轉帳 100"));
}

TEST_F(Dialogs, PropertiesWindowListsSixItemsInTheDialogLanguage)
{
    CertInfo info = cert("王小明", "20151231", "1234567890");
    info.issuer = "Test CA";
    wxCertInfoDialog dialog(wxTinyDialog::LANG_JAPANESE, info);
    // Cell values are read by row in the one column: 0 issuer, 1 owner, 4 e-mail, 5 serial number.
    // A missing field leaves its row in place with an empty cell.
    const int code = runWith(dialog, [&dialog] {
        EXPECT_EQ(dialog.GetTitle(), wxString::FromUTF8("証明書情報"));
        wxGrid* grid = dialog.GetGrid();
        EXPECT_EQ(grid->GetRowLabelValue(5), wxString::FromUTF8("番号"));
        EXPECT_EQ(grid->GetCellValue(5, 0), "1234567890");
        EXPECT_EQ(grid->GetCellValue(0, 0), "Test CA");
        EXPECT_EQ(grid->GetCellValue(1, 0), wxString::FromUTF8("王小明"));
        EXPECT_EQ(grid->GetCellValue(4, 0), ""); // no e-mail
        EXPECT_EQ(grid->GetColSize(0), 210);
        EXPECT_FALSE(dialog.GetOkButton()->IsShown());
        wxCloseEvent close(wxEVT_CLOSE_WINDOW);
        dialog.OnClose(close);
    });
    // Closing the properties window reports 5070, the code that cancelling the device detection
    // gives too.
    EXPECT_EQ(code, 5070);
}

TEST_F(Dialogs, SlotChoiceAppendsListsAndAnEmptyListChoosesNothing)
{
    wxSelSlotDialog dialog(wxTinyDialog::LANG_ENGLISH);
    // SetList returns the dialog, so calls can be chained, and a later list is added after the
    // earlier one: C gets index 2.
    dialog.SetList({"A", "B"})->SetList({"C"});
    const int code = runWith(dialog, [&dialog] {
        wxComboBox* combo = dialog.GetComboBox();
        EXPECT_EQ(combo->GetCount(), 3u);
        EXPECT_EQ(combo->GetString(2), "C");
        EXPECT_TRUE(combo->HasFlag(wxCB_READONLY));
        EXPECT_EQ(combo->GetSelection(), 0);
        combo->SetSelection(1);
        wxMouseEvent ok = press();
        dialog.OnOK(ok);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dialog.GetSelectIndex(), 1);
    EXPECT_EQ(dialog.GetSelectString(), "B");

    wxSelSlotDialog empty(wxTinyDialog::LANG_ENGLISH);
    EXPECT_EQ(runWith(empty,
                      [&empty] {
                          wxMouseEvent ok = press();
                          empty.OnOK(ok);
                      }),
              0);
    // OK on an empty list still ends with code 0, so a caller has to look at the index, -1, to see
    // that nothing was chosen.
    EXPECT_EQ(empty.GetSelectIndex(), -1);
    EXPECT_EQ(empty.GetSelectString(), "");
}

// Device detection with scripted callbacks: each poll of the card takes the
// next answer of the script (the last one repeats).
std::vector<int> cardScript;
// Atomic, so the count stays right whichever thread the dialog polls from. The script itself has
// no such protection and must be set before the dialog runs.
std::atomic<int> cardPolls{0};
int disabledAnswer = 0;

// The count before the increment is the index, so the first poll takes answer 0. With three
// answers, the fifth poll asks for index 4 and is held at 2. The script needs at least one entry,
// because size() - 1 wraps around for an empty one.
int scriptedCard(char*)
{
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(cardPolls++), cardScript.size() - 1);
    return cardScript[i];
}
// 0 lets the detection run; another value stops it and becomes the dialog's result code.
int cardDisabled()
{
    return disabledAnswer;
}

class Detection : public Dialogs {
protected:
    // The script state is global and outlives a test, so the counter and the answer are reset
    // here. The script is not, so a test that polls has to set its own.
    void SetUp() override
    {
        Dialogs::SetUp();
        cardPolls = 0;
        disabledAnswer = 0;
    }

    // Runs the dialog on its own timer, with a guard that fails it after 15 s.
    int run(wxDeviceDetectDialog& dialog, std::chrono::milliseconds* took = nullptr)
    {
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent&) {
            ADD_FAILURE() << "the detection did not end";
            // ADD_FAILURE only records the failure; this call is what ends the dialog, so that Run
            // returns and the remaining tests can go on.
            dialog.OnFailure(-1);
        });
        guard.StartOnce(15000);
        const auto start = std::chrono::steady_clock::now();
        dialog.Run();
        if (took)
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The outcome is taken from the global error code after Run has returned, not from a
        // return value.
        return wxGetErrorCode();
    }
};

constexpr int kPresent = 0;
constexpr int kAbsent = 14;

TEST_F(Detection, PresentAtStartWaitsForRemovalThenInsertion)
{
    // The first two answers show a card that is already in. The third is the removal, the fourth
    // changes nothing, and the fifth is the insertion that ends the detection with 0.
    cardScript = {kPresent, kPresent, kAbsent, kAbsent, kPresent};
    wxDeviceDetectDialog dialog(wxTinyDialog::LANG_ENGLISH);
    dialog.SetCardDetect(scriptedCard, cardDisabled)->SetTime(30);
    EXPECT_EQ(run(dialog), 0);
    EXPECT_EQ(dialog.GetBackground(), xpm::BSP_2);
    EXPECT_EQ(dialog.GetDetectType(), 0x10001); // no USB callbacks: USB counts as absent
    EXPECT_EQ(dialog.GetMessageText()->GetPaintText(), "Please insert your token.");
    // Below the starting value, which shows that the countdown ran while the card was being
    // polled.
    EXPECT_LT(dialog.GetTime(), 30);
}

TEST_F(Detection, AbsentAtStartWaitsForInsertionRemovalInsertion)
{
    // The first insertion is not enough: the card must leave and come back, so all four answers
    // are needed and at least four polls have to happen.
    cardScript = {kAbsent, kPresent, kAbsent, kPresent};
    wxDeviceDetectDialog dialog(wxTinyDialog::LANG_ENGLISH);
    dialog.SetCardDetect(scriptedCard, cardDisabled);
    EXPECT_EQ(run(dialog), 0);
    EXPECT_EQ(dialog.GetBackground(), xpm::BSP_1);
    // SetTime was not called, so no countdown control exists.
    EXPECT_EQ(dialog.GetCountdownText(), nullptr);
    EXPECT_GE(cardPolls.load(), 4);
}

TEST_F(Detection, InsertOnlyEndsAtTheFirstInsertion)
{
    cardScript = {kAbsent, kPresent};
    wxDeviceDetectDialog dialog(wxTinyDialog::LANG_ENGLISH);
    dialog.SetCardDetect(scriptedCard, cardDisabled)->SetDetectType(wxDeviceDetectDialog::kInsertOnly);
    EXPECT_EQ(run(dialog), 0);
    // The second poll already sees the card. The limit of 3 allows one more poll before the dialog
    // has ended, but not the longer sequence of removal and reinsertion.
    EXPECT_LE(cardPolls.load(), 3);
}

TEST_F(Detection, CountdownRunsOutOneTickAfterZero)
{
    cardScript = {kAbsent};
    wxDeviceDetectDialog dialog(wxTinyDialog::LANG_ENGLISH);
    // Only the low byte counts, so 0x502 starts at 2. The display goes to 1 and 0, and the timeout
    // follows one tick later, near 3 s; ending right at zero would take about 2 s and miss the
    // 2500 ms bound.
    dialog.SetCardDetect(scriptedCard, cardDisabled)->SetTime(0x502);
    std::chrono::milliseconds took{};
    EXPECT_EQ(run(dialog, &took), 5073);
    EXPECT_EQ(dialog.GetCountdownText()->GetPaintText(), "0");
    EXPECT_GE(took.count(), 2500);
}

TEST_F(Detection, SetTimeKeepsTheLowByte)
{
    wxDeviceDetectDialog dialog(wxTinyDialog::LANG_ENGLISH);
    EXPECT_EQ(dialog.SetTime(0x503)->GetTime(), 3);
    // 0x500 is not zero, but its low byte is, so it gives -1 just as 0 does.
    EXPECT_EQ(dialog.SetTime(0x500)->GetTime(), -1);
    EXPECT_EQ(dialog.SetTime(0)->GetTime(), -1);
}

TEST_F(Detection, NoCallbacksOrDisabledDetectionEndWithoutAWindow)
{
    wxDeviceDetectDialog bare(wxTinyDialog::LANG_ENGLISH);
    // No callback was set at all, which has a code of its own and ends before the message control
    // is created.
    EXPECT_EQ(run(bare), 5006);
    EXPECT_EQ(bare.GetMessageText(), nullptr);

    cardScript = {kAbsent};
    disabledAnswer = 5074;
    wxDeviceDetectDialog disabled(wxTinyDialog::LANG_ENGLISH);
    disabled.SetCardDetect(scriptedCard, cardDisabled);
    EXPECT_EQ(run(disabled), 5074);
    EXPECT_EQ(disabled.GetMessageText(), nullptr);
    // Zero polls show that the disabled check comes before the card is asked for the first time.
    EXPECT_EQ(cardPolls.load(), 0);
}

TEST_F(Detection, DisabledOnATickOrClosedEndsAndTheWorkerStaysQuiet)
{
    cardScript = {kPresent};
    wxDeviceDetectDialog disabled(wxTinyDialog::LANG_ENGLISH);
    disabled.SetCardDetect(scriptedCard, cardDisabled);
    EXPECT_EQ(runWith(disabled,
                      [&disabled] {
                          // Set only after the dialog has started, so the check made at the start
                          // passes and the one made on the tick has to notice it.
                          disabledAnswer = 5074;
                          wxTimer source;
                          wxTimerEvent tick(source);
                          disabled.OnTimer(tick);
                      }),
              5074);

    // Puts back the value the first half changed, or the second dialog would end at its start with
    // 5074.
    disabledAnswer = 0;
    cardScript = {kPresent, kAbsent};
    wxDeviceDetectDialog closed(wxTinyDialog::LANG_ENGLISH);
    closed.SetCardDetect(scriptedCard, cardDisabled);
    EXPECT_EQ(runWith(closed,
                      [&closed] {
                          wxMouseEvent close = press();
                          closed.OnCancel(close);
                          // A tick seeing the removal after the end posts nothing.
                          wxTimer source;
                          // The event only needs a timer to refer to; source is never started, so
                          // this tick comes exactly when the test calls OnTimer.
                          wxTimerEvent tick(source);
                          closed.OnTimer(tick);
                      }),
              5070);
}

} // namespace
