/*
 * Adds sample runs of the token windows to a map of named gallery entries. Each entry builds its
 * dialog anew when it is called, gives it sample data where it takes any, runs it modally and
 * ignores the result. Nothing is shown while the map is being filled.
 */
#include "TokenWindowGallery.h"

#include <cstdlib>

#include <platform/Paths.h>

#include "CInputPINDlg.h"
#include "ICCardMsgBox.h"
#include "IdemKeyMsgBox.h"
#include "SavePdfWindowController.h"
#include "SelectCertDlg.h"
#include "VerifyDlg.h"

namespace {

void showCardPin(const char* language)
{
    // Set before the dialog is built. The 1 overwrites a value left by an earlier entry, so the
    // zh_TW and en_US entries can be opened in either order.
    setenv("LANGUAGE", language, 1);
    CInputPINDlg().runModal();
}

void showSelectCert()
{
    SelectCertDlg dialog;
    // Serial numbers as long as real ones, telling two certificates apart
    // only by their last digit.
    dialog.addData("王小明", "5F3A9C0E7B21D4486A0F1E2D3C4B5A69", "20270630235959");
    dialog.addData("王小明 (加密)", "5F3A9C0E7B21D4486A0F1E2D3C4B5A6A", "20270630235959");
    dialog.addData("範例科技股份有限公司", "0A11B2C3D4", "20261231120000");
    dialog.runModal();
}

void showCardCountdown()
{
    ICCardMsgBox box;
    box.setMsg(
        "為維護交易安全，請於%d秒內將您的載具拔出，謝謝！\nFor security reasons, please pull out the smart card in %d seconds");
    box.setTime(600);
    box.setType(ICCardMsgBox::CardRemoved);
    box.runModal();
}

void showKeyCountdown()
{
    IdemKeyMsgBox box;
    box.setMsg(
        "為維護交易安全，請於 %d 秒內輕觸您的載具金屬接觸面，謝謝！\nFor security reasons, please insert the smart card in %d seconds");
    box.setTime(30);
    box.runModal();
}

void showPdfFolder()
{
    SavePdfWindowController controller;
    controller.setPdfFilePath(platform::downloadsDirectory() + "/JC_20250314093015123.pdf");
    controller.runModal();
}

} // namespace

GalleryWindows withTokenWindows(GalleryWindows windows)
{
    // insert leaves a key that is already present untouched, so a "token_verify" in the map passed
    // in would win over the one here.
    windows.insert({
        {"token_verify", [] { VerifyDlg().runModal(); }},
        {"token_select_cert", showSelectCert},
        {"token_card_pin", [] { showCardPin("zh_TW"); }},
        {"token_card_pin_en", [] { showCardPin("en_US"); }},
        {"token_card_countdown", showCardCountdown},
        {"token_key_countdown", showKeyCountdown},
        {"token_pdf_folder", showPdfFolder},
    });
    return windows;
}
