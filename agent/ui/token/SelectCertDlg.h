#pragma once
// The certificate choice of the token login: one row per certificate
// (issued to, serial number, valid until); the row last clicked with the
// mouse is the choice.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ui/Window.h>

#include "DDTableView.h"
#include "MyDataObject.h"

class SelectCertDlg {
public:
    static constexpr int kCancelled = -1;

    SelectCertDlg();

    // Appends a row; rows added after runModal started do not show.
    void addData(const std::string& name, const std::string& serial, const std::string& date);

    // Builds the window and runs it modally (once per window). Answers the
    // chosen row's index (0 for the first row, in the order added), or
    // kCancelled; without a display kCancelled.
    int runModal();

    void ConfirmButtonClick();
    void CancelButtonClick();

    const std::vector<MyDataObject::Row>& dataArray() const { return dataArray_; }
    // The row read from the table when the user last confirmed; -1 before.
    std::int64_t index() const { return index_; }

private:
    std::unique_ptr<ui::Window> window_;
    std::vector<MyDataObject::Row> dataArray_;
    std::optional<DDTableView> myTableView_;
    std::int64_t index_ = -1;
    int retcode_ = kCancelled;
};
