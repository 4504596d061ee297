#pragma once
// The certificate table of a window. It remembers the row on which the mouse
// last went down: selecting with the keyboard does not change it, and a click
// below the last row keeps the previous one.
#include <cstdint>
#include <string>
#include <vector>

#include <ui/Window.h>

#include "MyDataObject.h"

class DDTableView {
public:
    struct Column {
        std::string identifier;
        std::string title;
        int width = 0;
    };

    // Adds the table to window at frame; no row is clicked yet.
    DDTableView(ui::Window& window, std::string id, ui::Rect frame, std::vector<Column> columns);
    DDTableView(const DDTableView&) = delete; // the window's callback points here
    DDTableView& operator=(const DDTableView&) = delete;

    void initIndex() { index_ = -1; }
    void didClickedRow(std::int64_t row) { index_ = row; }
    // The row last clicked, -1 when none.
    std::int64_t getIndex() const { return index_; }

    // Shows the data source's rows, in column order.
    void setDataSource(const MyDataObject& source);

private:
    ui::Window& window_;
    std::string id_;
    std::vector<Column> columns_;
    std::int64_t index_ = -1;
};
