#pragma once
// The agent's status menu and log window: their titles, layout and what each
// command calls on the application delegate.
#include <memory>

#include <ui/Menu.h>
#include <ui/Window.h>

class AppDelegate;

namespace agent_interface {

inline constexpr const char* kLogWindowTitle = "安控中介軟體 - 作業記錄";
// The log text in the log window.
inline constexpr const char* kLogText = "msgbox";
// The file log switch: a check box in the log window, a checkable menu item.
inline constexpr const char* kLoggerStateBox = "loggerStateBtn";
inline constexpr const char* kLoggerStateItem = "loggerState";

ui::Menu makeStatusMenu(AppDelegate& delegate);
std::unique_ptr<ui::Window> makeLogWindow(AppDelegate& delegate);

} // namespace agent_interface
