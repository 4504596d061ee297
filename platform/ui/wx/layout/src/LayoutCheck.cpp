/*
 * Works out from a live window where each control's text should lie, then compares those
 * rectangles with each other and with the window. A run first walks the child windows and turns
 * them into items in window coordinates; the text, overlap and baseline checks then read only that
 * list. Tables are the exception: their cells, titles and colours are judged during the walk, so
 * their faults come first in the result. Text is measured with the control's own font on a
 * throwaway bitmap, so nothing is drawn in the window.
 */
#include "layout/LayoutCheck.h"

#include <algorithm>
#include <cmath>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "layout/TextWrap.h"

namespace layout {
namespace {

// The GTK theme's inner margin left and right of the text of a button, a
// field or a drop-down list.
constexpr int kControlMargin = 6;
// Room the drop-down arrow of a list and the box of a check box take.
constexpr int kIndicator = 24;
// A text closer than this to the window's edge touches it.
constexpr int kEdge = 2;
// Baselines this close read as one.
constexpr int kBaselineSlack = 2;
// Selected text against its background must reach this contrast ratio, the
// one the desktop theme's own selection colours reach.
constexpr double kMinContrast = 3.0;

// Line ends become "|" so that a fault stays on one line. The dots depend on the uncut length: a
// text of 33 characters shows 32 and "...".
wxString shortText(const wxString& text)
{
    wxString shown = text.Left(32);
    shown.Replace("\n", "|");
    return shown + (text.length() > 32 ? "..." : "");
}

wxString describe(wxWindow& window, const wxString& text)
{
    return wxString(window.GetClassInfo()->GetClassName()) + " " + window.GetName() + " \"" + shortText(text) + "\"";
}

wxString show(const wxRect& rect)
{
    return wxString::Format("%dx%d at (%d,%d)", rect.width, rect.height, rect.x, rect.y);
}

// Relative luminance as WCAG defines it: each channel is made linear, then weighted by how bright
// the eye sees it. Black gives 0 and white 1.
double luminance(const wxColour& colour)
{
    auto channel = [](unsigned char value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.Red()) + 0.7152 * channel(colour.Green()) + 0.0722 * channel(colour.Blue());
}

// The order of the colours does not matter. Equal colours give 1, black and white (1.05 / 0.05)
// give 21.
double contrast(const wxColour& a, const wxColour& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Rectangles that only share an edge do not overlap: one 10 wide at x 0 and one starting at x 10
// pass. Empty ones overlap nothing.
bool overlap(const wxRect& a, const wxRect& b)
{
    return !a.IsEmpty() && !b.IsEmpty() && a.Intersects(b) && !a.Intersect(b).IsEmpty();
}

} // namespace

// The window is held by reference and must outlive the check.
LayoutCheck::LayoutCheck(wxWindow& window, Reader reader) : window_(window), reader_(std::move(reader)) {}

void LayoutCheck::pairBaselines(const wxString& label, const wxString& value)
{
    pairs_.emplace_back(label, value);
}

// Meant to be called during the walk: run() empties the list first, so an item added before it is
// lost.
void LayoutCheck::add(LayoutItem item)
{
    items_.push_back(std::move(item));
}

// Clips the child by the client area of each ancestor up to the window, then by the window's own.
// A child 200 wide at the left of a panel 150 wide gives 150; one scrolled out of sight gives an
// empty rectangle.
wxRect LayoutCheck::visibleRect(wxWindow& child) const
{
    wxRect rect(window_.ScreenToClient(child.GetScreenPosition()), child.GetSize());
    for (wxWindow* parent = child.GetParent(); parent && parent != &window_; parent = parent->GetParent())
        rect.Intersect(wxRect(window_.ScreenToClient(parent->GetScreenPosition()), parent->GetClientSize()));
    return rect.Intersect(wxRect(window_.GetClientSize()));
}

wxSize LayoutCheck::extent(const wxString& text, const wxFont& font) const
{
    wxBitmap probe(1, 1);
    wxMemoryDC dc(probe);
    dc.SetFont(font);
    return text.empty() ? wxSize() : dc.GetMultiLineTextExtent(text);
}

// Height and descent come from the sample "Ag", not from the text, so the baseline is that of the
// first line whatever the text holds. With origin y 10, height 20 and descent 4 it is 26. The item
// comes back as not opaque; a caller with a solid control must set that itself.
LayoutItem LayoutCheck::textAt(const wxString& name, const wxString& text, const wxFont& font,
                               const wxPoint& origin) const
{
    wxBitmap probe(1, 1);
    wxMemoryDC dc(probe);
    dc.SetFont(font);
    wxCoord width = 0, height = 0, descent = 0;
    dc.GetTextExtent(wxString("Ag"), &width, &height, &descent);
    LayoutItem item;
    item.name = name;
    item.text = wxRect(origin, extent(text, font));
    item.opaque = false;
    item.baseline = origin.y + height - descent;
    return item;
}

void LayoutCheck::walk(wxWindow& parent)
{
    for (wxWindow* child : parent.GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        // The reader goes first, so it can also take over a kind that readKnown() handles.
        if ((reader_ && reader_(*child, *this)) || readKnown(*child))
            continue;
        // A panel with children adds no item of its own; only its children are checked.
        if (dynamic_cast<wxPanel*>(child) && !child->GetChildren().empty()) {
            walk(*child);
            continue;
        }
        // Other kinds, and empty panels, count as a solid frame without text: they take part in
        // the overlap check, and may enclose other controls as a group box does.
        LayoutItem item;
        item.key = child->GetName();
        item.name = describe(*child, wxString());
        item.frame = item.room = visibleRect(*child);
        add(item);
    }
}

// Where GTK draws the text of the standard controls: a label's at its top,
// wrapped to its width; a button's centred; a one-line field's and a list's
// centred in height after the theme's margin.
bool LayoutCheck::readKnown(wxWindow& child)
{
    if (dynamic_cast<wxGrid*>(&child)) {
        readGrid(child);
        return true;
    }
    const wxRect whole(window_.ScreenToClient(child.GetScreenPosition()), child.GetSize());
    const wxRect visible = visibleRect(child);
    wxString text;
    wxRect room = visible;
    bool opaque = true;
    enum { Top, Middle } vertical = Middle;
    if (auto* label = dynamic_cast<wxStaticText*>(&child)) {
        // Wrapped at the full width, not the visible one, since a clipped label still breaks its
        // lines by its own size.
        text = wrapText(label->GetLabelText(), whole.width,
                        [&](const wxString& line) { return extent(line, child.GetFont()).x; });
        opaque = false;
        vertical = Top;
    } else if (auto* button = dynamic_cast<wxButton*>(&child)) {
        text = button->GetLabelText();
        room.Deflate(kControlMargin, 0);
    } else if (auto* box = dynamic_cast<wxCheckBox*>(&child)) {
        text = box->GetLabelText();
        room.x += kIndicator;
        room.width -= kIndicator;
    } else if (auto* list = dynamic_cast<wxChoice*>(&child)) {
        text = list->GetStringSelection();
        room.Deflate(kControlMargin, 0);
        // A list 120 wide keeps 84 for its text: 12 go to the margins and 24 to the arrow.
        room.width -= kIndicator;
    } else if (auto* field = dynamic_cast<wxTextCtrl*>(&child)) {
        opaque = !child.HasFlag(wxBORDER_NONE);
        // An empty field is judged by its hint. A password field counts as having no text, so its
        // value never gets into a fault line.
        if (!field->IsMultiLine() && !child.HasFlag(wxTE_PASSWORD))
            text = field->GetValue().empty() ? field->GetHint() : field->GetValue();
        room.Deflate(kControlMargin, 0);
        if (field->IsMultiLine()) {
            // A text view scrolls: only its frame counts.
            text.clear();
            opaque = true;
        }
    } else {
        return false;
    }
    const wxSize size = extent(text, child.GetFont());
    // Height is centred on the whole control, even when part of it is clipped: a field at y 40, 30
    // high, puts text 18 high at y 46.
    wxPoint origin(room.x, vertical == Top ? whole.y : whole.y + (whole.height - size.y) / 2);
    // Text wider than the room starts left of it when centred or right-aligned, which checkText()
    // then reports. GetRight() is the last pixel inside, hence the added one.
    if (child.HasFlag(wxALIGN_CENTRE_HORIZONTAL) || dynamic_cast<wxButton*>(&child))
        origin.x = room.x + (room.width - size.x) / 2;
    else if (child.HasFlag(wxALIGN_RIGHT))
        origin.x = room.GetRight() + 1 - size.x;
    LayoutItem item = textAt(describe(child, text), text, child.GetFont(), origin);
    if (text.empty())
        item.text = wxRect();
    item.key = child.GetName();
    item.frame = visible;
    item.room = room;
    item.opaque = opaque;
    add(item);
    return true;
}

// A table: its cells and column titles fit their columns unless the table
// shortens them with an ellipsis, and its selected rows can be read.
void LayoutCheck::readGrid(wxWindow& child)
{
    auto& grid = static_cast<wxGrid&>(child);
    LayoutItem item;
    item.key = child.GetName();
    item.name = describe(child, wxString());
    item.frame = item.room = visibleRect(child);
    add(item);
    constexpr int kCellMargin = 4;
    for (int col = 0; col < grid.GetNumberCols(); ++col) {
        // A column 80 wide leaves 76 for text. The same limit holds for the title and the cells.
        const int width = grid.GetColSize(col) - kCellMargin;
        const wxString title = grid.GetColLabelValue(col);
        if (extent(title, grid.GetLabelFont()).x > width)
            fault(item.name + ": column title \"" + title + "\" is wider than its column");
        for (int row = 0; row < grid.GetNumberRows(); ++row) {
            const wxGridCellAttrPtr attr = grid.GetOrCreateCellAttrPtr(row, col);
            const wxString value = grid.GetCellValue(row, col);
            if (attr->GetFitMode().GetEllipsizeMode() == wxELLIPSIZE_NONE && extent(value, attr->GetFont()).x > width)
                fault(item.name + ": cell \"" + value + "\" is cut without an ellipsis");
        }
    }
    if (contrast(grid.GetSelectionForeground(), grid.GetSelectionBackground()) < kMinContrast)
        fault(item.name + ": selected rows' text does not stand out from their background");
}

void LayoutCheck::checkText(const LayoutItem& item)
{
    if (item.text.IsEmpty())
        return;
    // An empty room sets no limit, as for a text that belongs to no control; the edge test below
    // still applies to it.
    if (!item.room.IsEmpty() && !item.room.Contains(item.text))
        fault(item.name + ": text " + show(item.text) + " does not fit its control " + show(item.room));
    wxRect inside(window_.GetClientSize());
    inside.Deflate(kEdge);
    if (!inside.Contains(item.text))
        fault(item.name + ": text " + show(item.text) + " touches the window's edge");
}

void LayoutCheck::checkOverlaps()
{
    // What an item covers: its frame when solid, otherwise just its text. A label's blank space
    // may thus lie over a neighbour.
    auto body = [](const LayoutItem& item) { return item.opaque && !item.frame.IsEmpty() ? item.frame : item.text; };
    // An empty framed box drawn around other controls groups them.
    auto groups = [&body](const LayoutItem& box, const LayoutItem& inner) {
        // A box that shows text of its own never groups, so a label lying on a captioned button is
        // still a fault.
        return box.opaque && !box.drawing && box.text.IsEmpty() && box.frame.Contains(body(inner));
    };
    // Each pair is met once, in walk order, which does not tell which of the two encloses the
    // other; groups() is therefore asked both ways.
    for (std::size_t i = 0; i < items_.size(); ++i)
        for (std::size_t j = i + 1; j < items_.size(); ++j)
            if (!(items_[i].drawing && items_[j].drawing) && overlap(body(items_[i]), body(items_[j])) &&
                !groups(items_[i], items_[j]) && !groups(items_[j], items_[i]))
                fault(items_[i].name + " overlaps " + items_[j].name);
}

void LayoutCheck::checkBaselines()
{
    // The first item with the name wins, so paired controls need names unique within the window.
    auto find = [this](const wxString& key) -> const LayoutItem* {
        for (const LayoutItem& item : items_)
            if (item.key == key)
                return &item;
        return nullptr;
    };
    for (const auto& [labelKey, valueKey] : pairs_) {
        const LayoutItem* label = find(labelKey);
        const LayoutItem* value = find(valueKey);
        if (!label || !value) {
            // A hidden control was skipped by the walk and is reported here too. When both are
            // missing, only the label is named.
            fault("no control " + (label ? valueKey : labelKey) + " to pair");
            continue;
        }
        // Baselines at 26 and 28 pass; 26 and 29 are a fault.
        if (std::abs(label->baseline - value->baseline) > kBaselineSlack)
            fault(wxString::Format("%s and %s: baselines at %d and %d", label->name, value->name, label->baseline,
                                   value->baseline));
    }
}

void LayoutCheck::fault(const wxString& text)
{
    faults_.emplace_back(text.utf8_str());
}

// Can be run again after the window changes: items and faults start afresh, while the pairs stay.
// The walk must come first, because the checks read the items it gathers.
std::vector<std::string> LayoutCheck::run()
{
    items_.clear();
    faults_.clear();
    walk(window_);
    for (const LayoutItem& item : items_)
        checkText(item);
    checkOverlaps();
    checkBaselines();
    return faults_;
}

} // namespace layout
