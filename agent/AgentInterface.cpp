/*
 * Builds the two places from which the user commands the agent, a menu and a window, out of
 * callbacks that go straight to AppDelegate. Both hold the delegate's bare address, so it must
 * outlive them. The file log switch appears in both, and the delegate's setLoggerSwitches keeps
 * the two marks alike.
 */
#include "AgentInterface.h"

#include <ui/Toolkit.h>

#include "AppDelegate.h"

namespace agent_interface {
namespace {

constexpr ui::Size kLogWindowSize{640, 440};
constexpr int kButtonWidth = 115;
constexpr int kButtonStep = 125;

// Column 4, for example, starts at 10 + 4 × 125 = 510 and ends at 625, inside the window's width
// of 640.
ui::Rect buttonFrame(int column, int y)
{
    return {10 + column * kButtonStep, y, kButtonWidth, 30};
}

} // namespace

ui::Menu makeStatusMenu(AppDelegate& delegate)
{
    AppDelegate* d = &delegate;
    // Each choice asks for the opposite of the delegate's state, not of the item's own mark.
    ui::MenuItem loggerState{kLoggerStateItem, "記錄到檔案", [d] { d->debugModeCheck(!d->loggerState()); }, true,
                             false};
    return ui::Menu({
        {"viewLogger", "顯示作業記錄", [d] { d->viewLogger(); }},
        {"copyLogger", "複製作業記錄", [d] { d->copyLogger(); }},
        {"clearLogger", "清除作業記錄", [d] { d->clearLogger(); }},
        {"closeLogger", "關閉作業記錄", [d] { d->closeLogger(); }},
        loggerState,
        {"openLoggerFinder", "開啟記錄資料夾", [d] { d->openLoggerFinder(); }},
        ui::MenuItem::separator(),
        {"viewSetting", "自訂選項…", [d] { d->viewSetting(); }},
        {"viewAbout", "關於 安控中介軟體", [d] { d->viewAbout(); }},
        ui::MenuItem::separator(),
        {"restartAgent", "重新啟動", [d] { d->restartAgent(); }},
        {"closeAgent", "結束", [d] { d->closeAgent(); }},
    });
}

std::unique_ptr<ui::Window> makeLogWindow(AppDelegate& delegate)
{
    // The delegate's constructor calls this before all its members exist, so only its address may
    // be used here.
    AppDelegate* d = &delegate;
    ui::WindowSpec spec;
    spec.title = kLogWindowTitle;
    spec.content = kLogWindowSize;
    spec.closable = true;
    spec.floating = true;
    std::unique_ptr<ui::Window> window = ui::Toolkit::current().createWindow(spec);
    const ui::TextStyle text = ui::TextStyle::ofSize(ui::kSystemFontSize);

    window->addTextView(kLogText, {10, 90, 620, 340});
    window->addButton("copyLogger", buttonFrame(0, 50), "複製記錄", text, [d] { d->copyLogger(); });
    window->addButton("clearLogger", buttonFrame(1, 50), "清除記錄", text, [d] { d->clearLogger(); });
    // The box passes its own state, read from the window when clicked; the bare window pointer
    // stays valid when ownership moves to the caller.
    window->addCheckBox(kLoggerStateBox, buttonFrame(2, 50), "記錄到檔案", false,
                        [d, w = window.get()] { d->debugModeCheck(w->isChecked(kLoggerStateBox)); });
    window->addButton("openLoggerFinder", buttonFrame(3, 50), "開啟記錄資料夾", text, [d] { d->openLoggerFinder(); });
    window->addButton("closeLogger", buttonFrame(4, 50), "關閉視窗", text, [d] { d->closeLogger(); });
    window->addButton("viewSetting", buttonFrame(0, 10), "自訂選項", text, [d] { d->viewSetting(); });
    window->addButton("viewAbout", buttonFrame(1, 10), "關於", text, [d] { d->viewAbout(); });
    window->addButton("restartAgent", buttonFrame(2, 10), "重新啟動", text, [d] { d->restartAgent(); });
    window->addButton("closeAgent", buttonFrame(4, 10), "結束", text, [d] { d->closeAgent(); });
    return window;
}

} // namespace agent_interface
