#pragma once
// Alerts and file panels on wx's native dialogs.
#include <optional>
#include <string>

#include "ui/Alert.h"
#include "ui/OpenPanel.h"
#include "ui/SavePanel.h"

namespace ui {

void showWxAlert(const Alert& alert);
std::optional<std::string> chooseWxFile(const OpenPanel& panel);
std::optional<std::string> chooseWxSavePath(const SavePanel& panel);

} // namespace ui
