/*
 * Wraps a wxGrid and a wxChoice as controls that are fed from a Control and report the user's
 * actions to the Window under the control's id. The constructors create the native widget and bind
 * its events; each apply() then brings the widget in line with the state it is given. The handlers
 * hold the Window by reference, so it has to outlive the widgets.
 */
#include <wx/choice.h>
#include <wx/grid.h>

#include "WxControl.h"
#include "WxGeometry.h"
#include "WxText.h"
#include "ui/Window.h"

namespace ui {
namespace {

constexpr int kRowHeight = 23;
const wxColour kAlternateRow(244, 245, 245);

// A read-only table. Only a mouse click on a row reports it; moving the
// selection with the keyboard does not.
class WxTable : public WxControl {
public:
    WxTable(wxWindow* parent, const Control& control, Window& window, const wxRect& rect)
        : grid_(new wxGrid(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(), wxBORDER_SUNKEN))
    {
        // The columns are fixed here, once; fill() changes rows only and takes the number of
        // columns from the grid.
        grid_->CreateGrid(0, static_cast<int>(control.columns.size()), wxGrid::wxGridSelectRows);
        grid_->SetRowLabelSize(0);
        grid_->SetDefaultRowSize(kRowHeight, true);
        grid_->EnableEditing(false);
        grid_->DisableDragRowSize();
        // A text longer than its column keeps its start and its end, so that
        // long numbers differing only at the end still look different.
        grid_->SetDefaultCellFitMode(wxGridFitMode::Ellipsize(wxELLIPSIZE_MIDDLE));
        for (std::size_t i = 0; i < control.columns.size(); ++i) {
            grid_->SetColLabelValue(static_cast<int>(i), fromUtf8(control.columns[i].title));
            grid_->SetColSize(static_cast<int>(i), control.columns[i].width);
        }
        // The id is copied into the handler because control is only a reference that belongs to
        // the constructor's call.
        grid_->Bind(wxEVT_GRID_CELL_LEFT_CLICK, [&window, id = control.id](wxGridEvent& event) {
            event.Skip(); // the grid still selects the row
            window.userClickRow(id, event.GetRow());
        });
        grid_->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, [&window, id = control.id](wxGridEvent& event) {
            event.Skip(); // a double click is one more click, never a confirmation
            window.userClickRow(id, event.GetRow());
        });
    }
    wxWindow* widget() const override { return grid_; }
    void apply(const Control& control) override
    {
        applyCommon(grid_, control);
        grid_->SetDefaultCellFont(fontOf(control.style));
        fill(control.rows);
    }

private:
    // Changes the number of rows by the difference only, at the end of the grid, then writes every
    // cell again. With 5 rows shown and 3 wanted, DeleteRows(3, 2) drops the last two; with 2
    // shown, AppendRows(1) adds one.
    void fill(const std::vector<std::vector<std::string>>& rows)
    {
        const int wanted = static_cast<int>(rows.size());
        if (grid_->GetNumberRows() > wanted)
            grid_->DeleteRows(wanted, grid_->GetNumberRows() - wanted);
        else if (grid_->GetNumberRows() < wanted)
            grid_->AppendRows(wanted - grid_->GetNumberRows());
        for (int row = 0; row < wanted; ++row) {
            for (int col = 0; col < grid_->GetNumberCols(); ++col) {
                const auto& cells = rows[static_cast<std::size_t>(row)];
                // A row may have fewer cells than the grid has columns: the missing ones are
                // written as empty text, which also clears what an earlier call left there.
                // Surplus cells are ignored.
                const std::string cell =
                    static_cast<std::size_t>(col) < cells.size() ? cells[static_cast<std::size_t>(col)] : std::string();
                grid_->SetCellValue(row, col, fromUtf8(cell));
                // Rows come and go only at the end, so a row keeps its index and its colour never
                // has to be taken back.
                if (row % 2 == 1)
                    grid_->SetCellBackgroundColour(row, col, kAlternateRow);
            }
        }
    }

    wxGrid* grid_;
};

class WxComboBox : public WxControl {
public:
    WxComboBox(wxWindow* parent, const Control& control, Window& window, const wxRect& rect)
        : choice_(new wxChoice(parent, wxID_ANY, rect.GetPosition(), rect.GetSize()))
    {
        // wx sends this event for the user's choice only, so SetSelection() in apply() does not
        // come back as userSelect().
        choice_->Bind(wxEVT_CHOICE, [&window, id = control.id](wxCommandEvent& event) {
            window.userSelect(id, event.GetSelection());
        });
    }
    wxWindow* widget() const override { return choice_; }
    void apply(const Control& control) override
    {
        applyCommon(choice_, control);
        wxArrayString items;
        for (const std::string& item : control.items)
            items.Add(fromUtf8(item));
        // Set() rebuilds the whole list and drops the selection, so it is left out when the items
        // are the same.
        if (choice_->GetStrings() != items)
            choice_->Set(items);
        // Has to come after Set(), which would clear it; -1 (wxNOT_FOUND) selects nothing.
        choice_->SetSelection(control.selected);
    }

private:
    wxChoice* choice_;
};

} // namespace

std::unique_ptr<WxControl> makeWxTable(wxWindow* parent, const Control& control, Window& window, const wxRect& rect)
{
    return std::make_unique<WxTable>(parent, control, window, rect);
}

std::unique_ptr<WxControl> makeWxComboBox(wxWindow* parent, const Control& control, Window& window, const wxRect& rect)
{
    return std::make_unique<WxComboBox>(parent, control, window, rect);
}

} // namespace ui
