#pragma once
// Base of every dialog of dialoghost: the process-wide result code, the
// dialog language, the two panel layouts with their OK and Close buttons and
// the handlers that end the dialog. A dialog ends once: the first of OK,
// Close, the close box, Escape, a countdown or a failure sets the code, stops
// the dialog's timers and ends its modal loop; later ends do nothing.
#include <new>
#include <vector>

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include "widgets/PaintRecords.h"
#include "widgets/wxImageButton.h"

// The result code of the most recent dialog.
extern int QZErrorCode;
int wxGetErrorCode();

class wxTinyDialog : public wxDialog {
public:
    enum wxLANGUAGE { LANG_DEFAULT = 0, LANG_TCHINESE = 1, LANG_ENGLISH = 2, LANG_SCHINESE = 3, LANG_JAPANESE = 4 };

    // The language of the most recently constructed dialog.
    static int language;
    // The text of the current language: 1 Traditional Chinese, 2 English, 3
    // Simplified Chinese, 4 Japanese; any other language takes the first.
    static wxString LanguageText(const char* tchinese, const char* english, const char* schinese, const char* japanese);
    // The same for a given language (a constructor's title, before the
    // dialog has recorded its language).
    static wxString LanguageText(int lang, const char* tchinese, const char* english, const char* schinese,
                                 const char* japanese);

    wxTinyDialog(wxLANGUAGE language, int id, const wxString& title, const wxSize& size, long style);
    ~wxTinyDialog() override = default;

    wxTinyDialog* SetOkAttribute(xpm::Data image, const wxFont& font, const wxColour& textColour,
                                 const wxPoint& position, const wxSize& size, const wxString& label);
    wxTinyDialog* SetCloseAttribute(xpm::Data image, const wxFont& font, const wxColour& textColour,
                                    const wxPoint& position, const wxSize& size, const wxString& label);
    wxTinyDialog* SetBackgroundBMP(xpm::Data image);
    wxTinyDialog* SetBackgroundLogos(const std::vector<BgImageInfo>& images);
    wxTinyDialog* SetBackgroundTexts(const std::vector<BgTextInfo>& texts);
    // Throws std::out_of_range for an index outside the decorative texts.
    wxTinyDialog* AdjustBackgroundText(int index, bool show);
    wxTinyDialog* RepaintBackground();

    void BuildNormalPanel();
    void BuildBackgroundPanel(bool paintOnOuter);
    wxPanel* GetPaintPanel() const;

    virtual void OnOK(wxMouseEvent& event);
    virtual void OnCancel(wxMouseEvent& event);
    virtual void OnClose(wxCloseEvent& event);
    virtual void Run() = 0;

    // Ends the dialog with a failure code.
    void OnFailure(int code);
    bool HasEnded() const { return ended_; }

    wxImageButton* GetOkButton() const { return okButton_; }
    wxImageButton* GetCloseButton() const { return closeButton_; }
    const std::vector<BgTextInfo>& GetBackgroundTexts() const { return texts_; }

protected:
    // Sets the code and ends the modal loop with modalValue, once.
    bool Finish(int code, int modalValue);
    // Timers stopped when the dialog ends.
    void StopOnEnd(wxTimer& timer);
    // Called once when the dialog ends, before its loop is left.
    virtual void OnEnding() {}
    // Runs the modal loop (raising the window when it shows).
    void RunModal();
    // The message box for an allocation failure; also sets 5002 when
    // setCode.
    static void ReportNoMemory(const std::bad_alloc& failure, bool setCode);
    wxSizer* GetMainSizer() const { return mainSizer_; }
    wxPanel* GetInnerPanel() const { return innerPanel_; }

private:
    void BuildPanels(bool background);
    void AddButtons();
    void OnCharHook(wxKeyEvent& event);

    bool paintOnOuter_ = false;
    xpm::Data background_ = nullptr;
    std::vector<BgImageInfo> images_;
    std::vector<BgTextInfo> texts_;
    BtnTextInfo okInfo_;
    BtnTextInfo closeInfo_;
    wxSizer* mainSizer_ = nullptr;
    wxImageButton* okButton_ = nullptr;
    wxImageButton* closeButton_ = nullptr;
    wxPanel* innerPanel_ = nullptr;
    wxPanel* outerPanel_ = nullptr;
    bool ended_ = false;
    std::vector<wxTimer*> timers_;
};

// A 1 x 1 dialog that only shows and ends itself; nothing constructs it.
class wxDestroyDialog : public wxTinyDialog {
public:
    wxDestroyDialog();
    void Run() override;
};
