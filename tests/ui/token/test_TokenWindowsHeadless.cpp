// Without a display every token window answers as if the user cancelled,
// at once, and the countdown boxes ask their owner nothing.
#include <gtest/gtest.h>

#include <atomic>

#include <ui/HeadlessToolkit.h>

#include "CInputPINDlg.h"
#include "ICCardMsgBox.h"
#include "IdemKeyMsgBox.h"
#include "SavePdfWindowController.h"
#include "SelectCertDlg.h"
#include "VerifyDlg.h"

namespace {

TEST(TokenWindowsHeadless, EveryWindowAnswersItsCancel)
{
    // Has to exist before the windows: a toolkit is the current one from its construction until it
    // goes.
    ui::HeadlessToolkit toolkit;
    EXPECT_EQ(VerifyDlg().runModal(), VerifyDlg::Cancelled);
    EXPECT_EQ(CInputPINDlg().runModal(), CInputPINDlg::Cancelled);

    SelectCertDlg choice;
    // With a row to choose from, the cancel cannot come from an empty list.
    choice.addData("Alice", "01", "20300101000000");
    EXPECT_EQ(choice.runModal(), SelectCertDlg::kCancelled);

    SavePdfWindowController folder;
    // A path is given first, so the empty answer below shows that the cancel discards it.
    folder.setPdfFilePath("/tmp/JC_1.pdf");
    EXPECT_EQ(folder.runModal(), SavePdfWindowController::Cancel);
    EXPECT_EQ(folder.pdfFilePath(), "");
}

TEST(TokenWindowsHeadless, CountdownBoxesCancelWithoutAsking)
{
    ui::HeadlessToolkit toolkit;
    // Atomic because the hooks may be called from a poller thread.
    std::atomic<int> queries{0};

    ICCardMsgBox card;
    card.setMsg("%d");
    card.setTime(30);
    card.setType(ICCardMsgBox::CardInserted);
    // This status would meet a CardInserted box at the first query, so a box that polled could end
    // as Met.
    card.setObjectPKCS11({[&] {
                              ++queries;
                              return 0;
                          },
                          {},
                          {}});
    EXPECT_EQ(card.runModal(), CountdownMsgBox::Cancelled);

    IdemKeyMsgBox key;
    key.setMsg("%d");
    key.setTime(30);
    // A key that connects and reports a touch at once. Connecting is not counted, so the zero
    // below covers the card's status queries and the key's touch queries.
    key.setIdemObj({[&](int, int* handle) -> std::int64_t {
                        *handle = 1;
                        return 0;
                    },
                    [&](int) -> std::int64_t {
                        ++queries;
                        return 0;
                    },
                    {}});
    EXPECT_EQ(key.runModal(), CountdownMsgBox::Cancelled);

    EXPECT_EQ(queries, 0);
}

} // namespace
