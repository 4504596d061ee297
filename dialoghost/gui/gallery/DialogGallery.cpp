// Shows one of dialoghost's dialogs and saves a picture of it, for checking
// how the dialogs look; or checks that a person can read the dialogs (every
// dialog, or those named): each fault is a line on standard error, and the
// exit status is 1 when there was one.
//   dialoghost_gallery --list
//   dialoghost_gallery NAME FILE.png
//   dialoghost_gallery --check [NAME...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <layout/GalleryCommand.h>
#include <layout/InkBox.h>
#include <layout/LayoutCheck.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/DialogApp.h"
#include "app/Verbs.h"
#include "dialogs/wxAboutDialog.h"
#include "dialogs/wxCaptchaDialog.h"
#include "dialogs/wxCertInfoDialog.h"
#include "dialogs/wxDeviceDetectDialog.h"
#include "dialogs/wxPassDialog.h"
#include "dialogs/wxSelSlotDialog.h"
#include "dialogs/wxSelectCertDialog.h"
#include "dialogs/wxShowTipDialog.h"
#include "widgets/wxBackgroundPanel.h"
#include "widgets/wxDrawStaticText.h"

namespace {

// Saves a rectangle of the screen by running ImageMagick's import on the root window. False when
// the program cannot be started or exits with anything but 0.
bool capture(const wxRect& rect, const std::string& file)
{
    // The crop is written as width x height + x + y: a 500 by 200 dialog at (390, 284) gives
    // "500x200+390+284". The +repage below drops that offset from the saved picture.
    const std::string crop = std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
                             std::to_string(rect.x) + "+" + std::to_string(rect.y);
    const char* argv[] = {"import", "-window", "root", "-crop", crop.c_str(), "+repage", file.c_str(), nullptr};
    // Blocking without event handling keeps the dialog from repainting or ending while its picture
    // is taken, and keeps the argument strings alive until the program has finished.
    return wxExecute(argv, wxEXEC_BLOCK) == 0;
}

// What is done with a dialog once it shows: its picture saved, or its layout
// checked. False when that failed.
using Seen = std::function<bool(wxTinyDialog& dialog)>;

// Runs a dialog, hands it to seen once it has painted, then ends it.
bool show(wxTinyDialog& dialog, const Seen& seen)
{
    // Stays false when the dialog ends by itself before seen was called, so a dialog that never
    // showed counts as a failure.
    bool good = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // A busy display may not have drawn the dialog yet.
        if (!dialog.IsShownOnScreen())
            return;
        // Stopped before seen runs, so the dialog is handed over once even if seen takes longer
        // than a second.
        timer.Stop();
        dialog.Update();
        good = seen(dialog);
        // Ends the modal loop with code 0, which lets Run below return. Without it the tool would
        // wait for a person to close the dialog.
        dialog.OnFailure(0);
    });
    // The timer repeats each second until the dialog is on screen. It is started before Run
    // because Run blocks, and its ticks arrive inside the modal loop.
    timer.Start(1000);
    dialog.Run();
    return good;
}

using Show = std::function<bool(const Seen& seen)>;

wxString describe(const char* kind, const wxString& text)
{
    // At most 32 characters are kept and line breaks become "|", so a fault stays on one line:
    // "a\nb" is shown as "a|b".
    wxString shown = text.Left(32);
    shown.Replace("\n", "|");
    return wxString(kind) + " \"" + shown + "\"";
}

// The texts the dialog paints on its background panel: each where its
// pixels lie.
void readPaintedTexts(wxTinyDialog& dialog, wxWindow& panel, layout::LayoutCheck& check)
{
    const wxRect area = check.visibleRect(panel);
    for (const BgTextInfo& text : dialog.GetBackgroundTexts()) {
        if (!text.show)
            continue;
        // Text positions are relative to the panel, so the panel's corner is added to bring them
        // into the coordinates the check uses.
        const wxPoint at = area.GetPosition() + text.position;
        layout::LayoutItem item = check.textAt(describe("painted text", text.text), text.text, text.font, at);
        // textAt measures level text. For a turned one its box is replaced by the rotated ink box,
        // which is relative to the anchor and so is moved there.
        if (text.angle != 0.0) {
            item.text = layout::rotatedInkBox(text.text, text.font, text.angle);
            item.text.Offset(at);
        }
        // A painted text may use the whole panel, as it has no widget of its own to stay within.
        item.room = area;
        check.add(item);
    }
}

// The boxes of the drawings in a picture whose background changes only from
// row to row: each group of touching pixels that differ from the first pixel
// of their row.
std::vector<wxRect> drawingsIn(const wxImage& picture)
{
    const int width = picture.GetWidth(), height = picture.GetHeight();
    // The pixel in column 0 stands for its row's background, so a vertical colour gradient is not
    // taken for a drawing. This needs a left edge free of drawings; a pixel in column 0 never
    // counts as drawn.
    auto drawn = [&](int x, int y) {
        return picture.GetRed(x, y) != picture.GetRed(0, y) || picture.GetGreen(x, y) != picture.GetGreen(0, y) ||
               picture.GetBlue(x, y) != picture.GetBlue(0, y);
    };
    // One flag per pixel, at y * width + x. The cast makes the product a std::size_t before it can
    // overflow an int.
    std::vector<bool> seen(static_cast<std::size_t>(width) * height);
    std::vector<wxRect> boxes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (seen[y * width + x] || !drawn(x, y))
                continue;
            wxRect box(x, y, 1, 1);
            // Flood fill with its own stack, so a large drawing cannot exhaust the call stack.
            // With (1,0), (2,0) and (2,1) drawn, the box grows from 1x1 to 2x1 to 2x2 at (1,0).
            std::vector<wxPoint> open{{x, y}};
            seen[y * width + x] = true;
            while (!open.empty()) {
                const wxPoint at = open.back();
                open.pop_back();
                box.Union(wxRect(at, wxSize(1, 1)));
                // Only the four direct neighbours count as touching; two pixels that meet at a
                // corner give two boxes.
                for (const wxPoint step : {wxPoint(1, 0), wxPoint(-1, 0), wxPoint(0, 1), wxPoint(0, -1)}) {
                    const wxPoint next = at + step;
                    // The bounds are tested first, because the flag lookup and the pixel reads are
                    // valid only inside the picture.
                    if (next.x < 0 || next.y < 0 || next.x >= width || next.y >= height ||
                        seen[next.y * width + next.x] || !drawn(next.x, next.y))
                        continue;
                    // Flagged when pushed rather than when popped, so a pixel reached from two
                    // sides enters the stack once.
                    seen[next.y * width + next.x] = true;
                    open.push_back(next);
                }
            }
            boxes.push_back(box);
        }
    return boxes;
}

// The device detection dialog's picture shows the card and the reader: its
// texts and its Close button must not lie on them.
void readDrawings(wxTinyDialog& dialog, wxWindow& panel, layout::LayoutCheck& check)
{
    // Other dialogs give null here and add no drawings.
    const auto* detect = dynamic_cast<wxDeviceDetectDialog*>(&dialog);
    if (!detect || !detect->GetBackground())
        return;
    const wxPoint origin = check.visibleRect(panel).GetPosition();
    for (wxRect box : drawingsIn(wxImage(detect->GetBackground()))) {
        // The loop variable is a copy, moved from picture coordinates to the panel's place. This
        // takes the picture's top left corner to lie at the panel's.
        box.Offset(origin);
        layout::LayoutItem item;
        item.name = wxString::Format("the picture's drawing %dx%d at (%d,%d)", box.width, box.height, box.x, box.y);
        item.frame = box;
        item.drawing = true;
        check.add(item);
    }
}

// The check's look at the painted widgets, which draw their texts
// themselves.
bool readPainted(wxTinyDialog& dialog, wxWindow& child, layout::LayoutCheck& check)
{
    // Describes one child for the layout check. True means the child was dealt with here; false
    // means it is none of the three painted kinds.
    const wxRect frame = check.visibleRect(child);
    layout::LayoutItem item;
    if (auto* button = dynamic_cast<wxImageButton*>(&child)) {
        const BtnTextInfo& info = button->GetInfo();
        const wxSize size = check.extent(info.label, info.font);
        // The label is placed with the button's own LabelOrigin, fed with the measured text size,
        // so the check and the button share one placing rule.
        item = check.textAt(describe("wxImageButton", info.label), info.label, info.font,
                            frame.GetPosition() + wxImageButton::LabelOrigin(info.align, child.GetSize(), size));
        item.opaque = true;
    } else if (auto* label = dynamic_cast<wxDrawStaticText*>(&child)) {
        const wxString& text = label->GetPaintText();
        const wxSize size = check.extent(text, label->GetPaintFont());
        // Alignment 2 centres both ways: a 200x18 text in a 450x40 frame starts at (125, 11). A
        // text larger than the frame starts at 0 instead of a negative offset, and other
        // alignments start at the corner.
        const wxPoint offset = label->GetAlign() == 2 ? wxPoint(std::max(0, (frame.width - size.x) / 2),
                                                                std::max(0, (frame.height - size.y) / 2))
                                                      : wxPoint();
        item =
            check.textAt(describe("wxDrawStaticText", text), text, label->GetPaintFont(), frame.GetPosition() + offset);
    } else if (dynamic_cast<wxBackgroundPanel*>(&child)) {
        readPaintedTexts(dialog, child, check);
        readDrawings(dialog, child, check);
        // The panel can be the parent of the OK and Close buttons and of static texts, so its
        // children are visited too. It returns here without an item for the panel itself.
        check.walk(child);
        return true;
    } else {
        return false;
    }
    // Unlike a text painted on the panel, a widget's text gets only its own rectangle as room.
    item.frame = item.room = frame;
    check.add(item);
    return true;
}

Seen captureTo(const std::string& file)
{
    // The file name is copied into the function object, which therefore does not depend on the
    // caller's string. GetScreenRect gives screen coordinates, as the root window crop needs.
    return [file](wxTinyDialog& dialog) { return capture(dialog.GetScreenRect(), file); };
}

Seen checkLayout(const std::string& name)
{
    return [name](wxTinyDialog& dialog) {
        layout::LayoutCheck check(
            dialog, [&dialog](wxWindow& child, layout::LayoutCheck& self) { return readPainted(dialog, child, self); });
        const std::vector<std::string> faults = check.run();
        for (const std::string& fault : faults)
            std::fprintf(stderr, "%s: %s\n", name.c_str(), fault.c_str());
        return faults.empty();
    };
}

CertInfo sampleCert(const char* owner, const char* serial, const char* notBefore, const char* notAfter)
{
    CertInfo cert;
    // The plain and the list fields get the same values, so one sample serves both the certificate
    // grid and the property dialogs. The owner goes through FromUTF8 because it may hold Chinese;
    // the other arguments have to be ASCII.
    cert.owner = cert.listOwner = wxString::FromUTF8(owner);
    cert.issuer = cert.listIssuer = wxASCII_STR("Orvane Test CA");
    cert.notBefore = cert.listNotBefore = wxASCII_STR(notBefore);
    cert.notAfter = cert.listNotAfter = wxASCII_STR(notAfter);
    cert.serialNumber = wxASCII_STR(serial);
    cert.email = wxASCII_STR("holder@example.test");
    return cert;
}

// The detection callbacks of the pictures: a card is present or not.
int cardPresent(char*)
{
    return 0;
}
int cardAbsent(char*)
{
    return 14;
}
int notDisabled()
{
    return 0;
}

Show deviceDetect(bool present, int seconds, int language)
{
    // Captured by value, as the function runs long after deviceDetect has returned. The dialog is
    // created only inside it, when it is about to be shown.
    return [=](const Seen& seen) {
        wxDeviceDetectDialog dialog(setLanguage(language));
        dialog.SetCardDetect(present ? cardPresent : cardAbsent, notDisabled);
        dialog.SetTime(seconds);
        return show(dialog, seen);
    };
}

Show certProperties(int language)
{
    return [=](const Seen& seen) {
        wxCertInfoDialog dialog(setLanguage(language), sampleCert("王小明 Wang", "1234567890", "20150101", "20151231"));
        return show(dialog, seen);
    };
}

Show showCert(int language)
{
    return [=](const Seen& seen) {
        wxShowCertDialog dialog(setLanguage(language));
        dialog.SetCert(sampleCert("王小明 Wang", "1234567890", "20150101", "20151231"));
        dialog.SetMessage(wxString::FromUTF8("This is a sample certificate.\n這是一張範例憑證。"));
        return show(dialog, seen);
    };
}

Show password(int kind, int mode, int language)
{
    return [=](const Seen& seen) {
        wxPassDialog dialog(setLanguage(language), kind);
        dialog.SetMode(mode);
        return show(dialog, seen);
    };
}

const std::map<std::string, Show>& dialogs()
{
    // Built once, on the first call. The entries are only functions and create no window, which
    // lets main ask for the names before wxWidgets is started. The map keeps the names sorted.
    static const std::map<std::string, Show> all = [] {
        std::map<std::string, Show> list;
        // Two kinds, three modes and four languages make 24 entries. The mode appears in decimal:
        // 0x400 in English for kind 1 is "password-1-1024-lang2".
        for (int kind : {1, 2})
            for (int mode : {0, 0x400, 0x1800})
                for (int language : {1, 2, 3, 4})
                    list["password-" + std::to_string(kind) + "-" + std::to_string(mode) + "-lang" +
                         std::to_string(language)] = password(kind, mode, language);
        for (int language : {1, 2, 3, 4})
            list["captcha-lang" + std::to_string(language)] = [language](const Seen& seen) {
                wxCaptchaDialog dialog(setLanguage(language));
                dialog.SetMode(7);
                return show(dialog, seen);
            };
        // The two values cover both layouts: 300 leaves a countdown of 44 seconds after SetTime's
        // masking, while 256 leaves 0 and so no countdown line.
        for (int seconds : {300, 256})
            list["tip-" + std::to_string(seconds)] = [seconds](const Seen& seen) {
                wxShowTipDialog dialog(wxTinyDialog::LANG_DEFAULT);
                dialog.SetTime(seconds + 1280);
                return show(dialog, seen);
            };
        list["select-slot"] = [](const Seen& seen) {
            wxSelSlotDialog dialog(wxTinyDialog::LANG_TCHINESE);
            dialog.SetList({"Virtual PCD 00 00", "Virtual PCD 00 01"});
            return show(dialog, seen);
        };
        for (int language : {1, 2, 3, 4})
            list["select-cert-lang" + std::to_string(language)] = [language](const Seen& seen) {
                // Static, so the bytes outlive the dialog that is given a pointer to them below.
                static const std::string message =
                    "<html><body><p><b>轉帳交易</b></p><p>付款帳號：012-345678<br>金額：NT$ 1,000</p>"
                    "<p>Transfer to account 987-654321</p></body></html>";
                wxSelectCertDialog dialog(setLanguage(language));
                dialog.SetCerts({sampleCert("王小明", "101", "20240101", "20261231"),
                                 sampleCert("Alice Example", "202", "20230601", "20250531"),
                                 sampleCert("Bob Example", "303", "20220301", "20270228")});
                dialog.SetTitle(wxString::FromUTF8("憑證檢視"));
                dialog.SetMessageAreaType(1);
                // MessageInfo is given a non-const pointer, hence the cast. The length is passed
                // along and leaves out the closing null.
                dialog.SetMessage(
                    MessageInfo(const_cast<char*>(message.data()), message.size(), wxFONTFAMILY_MODERN, 7));
                dialog.SetArrange({CellInfo(CertInfo::ITEM_OWNER, 150), CellInfo(CertInfo::ITEM_NOTBEFORE, 100),
                                   CellInfo(CertInfo::ITEM_NOTAFTER, 100), CellInfo(CertInfo::ITEM_SN, 75)});
                return show(dialog, seen);
            };
        for (int language : {1, 4}) {
            list["cert-properties-lang" + std::to_string(language)] = certProperties(language);
            list["show-cert-lang" + std::to_string(language)] = showCert(language);
        }
        for (int language : {1, 2, 3, 4}) {
            const std::string suffix = "-lang" + std::to_string(language);
            list["device-detect-removal-30" + suffix] = deviceDetect(true, 30, language);
            list["device-detect-insertion" + suffix] = deviceDetect(false, 0, language);
        }
        list["about"] = [](const Seen& seen) {
            wxAboutDialog dialog(wxTinyDialog::LANG_JAPANESE);
            return show(dialog, seen);
        };
        return list;
    }();
    return all;
}

// The uninstall question is GTK's own message box, which tells neither its
// place nor how to end it from code: the screen is cut to it, and the tool
// leaves. Only its picture is taken; the check does not look at it.
constexpr const char* kUninstall = "uninstall";

[[noreturn]] void captureUninstall(const std::string& file)
{
    wxMessageDialog box(nullptr, "Uninstall", "Uninstall", wxYES_NO | wxICON_INFORMATION);
    wxTimer timer;
    // The timer fires inside ShowModal's loop, 700 ms after its start, which gives the box time to
    // appear. -trim then cuts the plain surroundings away.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const char* argv[] = {"import", "-window", "root", "-trim", "+repage", file.c_str(), nullptr};
        // _Exit leaves at once without unwinding, since the box is still open and ShowModal would
        // not return.
        std::_Exit(wxExecute(argv, wxEXEC_BLOCK) == 0 ? 0 : 1);
    });
    timer.StartOnce(700);
    box.ShowModal();
    // Reached only when the box was closed before the picture was taken, so it counts as a
    // failure.
    std::_Exit(1);
}

int usage()
{
    std::fprintf(stderr, "usage: dialoghost_gallery --list | NAME FILE.png | --check [NAME...]\n");
    return 2;
}

} // namespace

// Exit status 0 is success, 1 a failed picture, a layout fault or no display, and 2 a command line
// that was not understood.
int main(int argc, char** argv)
{
    std::vector<std::string> all;
    for (const auto& entry : dialogs())
        all.push_back(entry.first);
    const std::optional<layout::GalleryCommand> command = layout::galleryCommand(argc, argv, all, {kUninstall});
    if (!command)
        return usage();
    // Answered before wxInit, so the names can be listed without a display.
    if (command->mode == layout::GalleryCommand::Mode::List) {
        // The uninstall box has no entry in dialogs() and is added by hand.
        all.push_back(kUninstall);
        layout::printNames(all);
        return 0;
    }
    wxInit();
    if (!wxInitCheck) {
        std::fprintf(stderr, "dialoghost_gallery: no display\n");
        return 1;
    }
    const bool checking = command->mode == layout::GalleryCommand::Mode::Check;
    bool good = true;
    // Handled before the loop, where dialogs().at would throw for this name. The call does not
    // return.
    if (command->names.front() == kUninstall)
        captureUninstall(command->file);
    // The dialog is run on the left of &&, so the remaining ones are still shown after a failure;
    // with good first, the first fault would skip the rest.
    for (const std::string& name : command->names)
        good = dialogs().at(name)(checking ? checkLayout(name) : captureTo(command->file)) && good;
    wxFinal();
    return good ? 0 : 1;
}
