#pragma once
// The rows of the certificate table, copied when the table is filled: rows
// added to the window afterwards do not show. A row maps the column
// identifiers "key1" (issued to), "key2" (serial number) and "key3" (valid
// until) to its texts.
#include <map>
#include <string>
#include <vector>

class MyDataObject {
public:
    using Row = std::map<std::string, std::string>;

    explicit MyDataObject(std::vector<Row> rows) : array_(std::move(rows)) {}

    int numberOfRowsInTableView() const { return static_cast<int>(array_.size()); }
    // The row's text in the column with this identifier; empty when it has none.
    std::string tableView(const std::string& column, int row) const;

    const std::vector<Row>& array() const { return array_; }

private:
    std::vector<Row> array_;
};
