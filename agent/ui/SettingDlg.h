#pragma once
#include <memory>

#include <ui/Window.h>

#include "OnlyIntegerValueFormatter.h"

// The settings window: the number of lines the log window keeps.
class SettingDlg {
public:
    SettingDlg();

    // Kept only when greater than 0.
    void setLineNumber(int value);
    // Shows the window modally: 1 after OK (lineNum() then holds the value
    // typed), 0 after Cancel or the close box.
    int runModal();

    void okButtonClick();
    void cancelButtonClick();
    void lineFieldChanged();

    int lineNum() const { return lineNum_; }
    void setLineNum(int value) { lineNum_ = value; }

private:
    std::unique_ptr<ui::Window> window_;
    OnlyIntegerValueFormatter formatter_;
    int lineNum_ = 0;
    int retCode_ = 0;
};
