/*
 * Looks up a cell by row number and column identifier, answering an empty text for a row out of
 * range.
 */
#include "MyDataObject.h"

std::string MyDataObject::tableView(const std::string& column, int row) const
{
    if (row < 0 || row >= numberOfRowsInTableView())
        return {};
    const Row& cells = array_[static_cast<std::size_t>(row)];
    const auto cell = cells.find(column);
    return cell == cells.end() ? std::string() : cell->second;
}
