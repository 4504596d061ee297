#pragma once
// Checks, on the real toolkit, that a person can read a window: walks the
// window's children and reports every text that does not fit its control,
// every two visible controls that overlap, every text that touches the
// window's edge, labels that do not share a baseline with the value they
// name, and selection colours too close to read.
//
// Where the toolkit draws a text inside its control (the GTK theme's
// padding, a label's text at its top, a field's centred) is written down
// once here, in readKnown().
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/window.h>

namespace layout {

// One thing the check looks at, in the checked window's client coordinates.
struct LayoutItem {
    wxString key;         // the control's window name, as pairBaselines() names it
    wxString name;        // how a fault names it
    wxRect frame;         // the visible part of the control; empty for a painted text
    wxRect text;          // where its text lies; empty when it shows none
    wxRect room;          // where its text must stay: the frame less the control's own margins
    bool opaque = true;   // draws its whole frame; otherwise only its text covers what lies under it
    bool drawing = false; // a drawing in the window's picture: it groups nothing, and nothing may lie on it
    int baseline = -1;    // y of the text's first baseline
};

class LayoutCheck {
public:
    // Looks at a child window of a kind the check does not know; answers true
    // when it took it (its children are then not walked).
    using Reader = std::function<bool(wxWindow& child, LayoutCheck& check)>;

    explicit LayoutCheck(wxWindow& window, Reader reader = {});

    // The controls named label and value (window names) must share a baseline.
    void pairBaselines(const wxString& label, const wxString& value);

    // For readers.
    void add(LayoutItem item);
    // The part of child that shows, in the window's client coordinates.
    wxRect visibleRect(wxWindow& child) const;
    // The box of text drawn with font at origin, and its baseline.
    LayoutItem textAt(const wxString& name, const wxString& text, const wxFont& font, const wxPoint& origin) const;
    wxSize extent(const wxString& text, const wxFont& font) const;

    // Looks at the children of parent as the check does the window's.
    void walk(wxWindow& parent);

    // Walks the window; one line per fault, none when a person can read it.
    std::vector<std::string> run();

private:
    bool readKnown(wxWindow& child);
    void readGrid(wxWindow& child);
    void checkText(const LayoutItem& item);
    void checkOverlaps();
    void checkBaselines();
    void fault(const wxString& text);

    wxWindow& window_;
    Reader reader_;
    std::vector<LayoutItem> items_;
    std::vector<std::pair<wxString, wxString>> pairs_;
    std::vector<std::string> faults_;
};

} // namespace layout
