#pragma once
#include <memory>
#include <string>

#include <ui/Window.h>

// A small warning window: a title, one line of text and OK.
class MyAlert {
public:
    MyAlert();

    void setMyTitle(const std::string& title) { title_ = title; }
    void setMyText(const std::string& text) { text_ = text; }
    // Shows the window modally, hides it; always 0.
    int runModal();
    void ConfirmButtonClick();

private:
    std::unique_ptr<ui::Window> window_;
    std::string title_;
    std::string text_;
};
