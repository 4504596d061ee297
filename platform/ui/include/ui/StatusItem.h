#pragma once
#include <string>

#include "ui/Menu.h"

namespace ui {

// The application's item in the desktop's status tray, with its menu. Where
// the desktop has no tray the item exists without showing anything.
class StatusItem {
public:
    StatusItem(std::string imagePath, Menu menu);
    virtual ~StatusItem() = default;
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    Menu& menu() { return menu_; }
    const std::string& imagePath() const { return imagePath_; }
    virtual bool isShown() const { return false; }

private:
    std::string imagePath_;
    Menu menu_;
};

} // namespace ui
