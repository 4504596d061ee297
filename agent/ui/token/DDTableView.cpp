/*
 * Puts a table into a window and fills it from a MyDataObject. Titles and widths go to the window;
 * the identifiers stay in columns_ to look up the cells later.
 */
#include "DDTableView.h"

DDTableView::DDTableView(ui::Window& window, std::string id, ui::Rect frame, std::vector<Column> columns)
    : window_(window), id_(std::move(id)), columns_(std::move(columns))
{
    std::vector<ui::TableColumn> shown;
    for (const Column& column : columns_)
        shown.push_back({column.title, column.width});
    // The window reports mouse clicks on rows only.
    window_.addTable(id_, frame, std::move(shown), [this](int row) { didClickedRow(row); });
}

void DDTableView::setDataSource(const MyDataObject& source)
{
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < source.numberOfRowsInTableView(); ++row) {
        std::vector<std::string> cells;
        // A missing text still adds an empty cell, which keeps the later cells under their own
        // titles.
        for (const Column& column : columns_)
            cells.push_back(source.tableView(column.identifier, row));
        rows.push_back(std::move(cells));
    }
    window_.setRows(id_, std::move(rows));
}
