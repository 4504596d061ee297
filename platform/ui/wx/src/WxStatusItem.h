#pragma once
#include "ui/StatusItem.h"

namespace ui {

// The status item as a tray icon whose menu is built from the Menu each time
// it opens. Without a tray on the desktop nothing is shown.
class WxStatusItem : public StatusItem {
public:
    WxStatusItem(const std::string& imagePath, Menu menu);
    ~WxStatusItem() override;

    bool isShown() const override;

private:
    class Icon;
    Icon* icon_ = nullptr; // destroyed through wx
};

} // namespace ui
