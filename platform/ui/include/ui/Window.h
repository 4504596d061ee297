#pragma once
// A fixed-size window with controls at fixed frames, found by id. Window code
// builds it, reacts to its callbacks and runs it modally; the toolkit draws it
// and reports the user's input through the user…() calls, so every toolkit
// runs the same window logic.
#include <memory>
#include <optional>
#include <string>
#include <deque>
#include <vector>

#include "ui/Control.h"
#include "ui/FieldOptions.h"
#include "ui/WindowSpec.h"

namespace ui {

class Toolkit;
class WindowBackend;

class Window {
public:
    using Action = Control::Action;
    using IndexAction = Control::IndexAction;
    using Validator = Control::Validator;

    Window(Toolkit& toolkit, WindowSpec spec);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Building. Ids are unique within a window.
    void addLabel(const std::string& id, Rect frame, const std::string& text, TextStyle style = {});
    void addTextField(const std::string& id, Rect frame, FieldOptions options = {});
    void addSecureField(const std::string& id, Rect frame, FieldOptions options = {});
    void addButton(const std::string& id, Rect frame, const std::string& title, TextStyle style, Action onClick);
    void addTable(const std::string& id, Rect frame, std::vector<TableColumn> columns, IndexAction onRowClick);
    void addComboBox(const std::string& id, Rect frame, std::vector<std::string> items, IndexAction onSelect);
    void addCheckBox(const std::string& id, Rect frame, const std::string& title, bool checked, Action onToggle);
    void addImage(const std::string& id, Rect frame, const std::string& path);
    void addTextView(const std::string& id, Rect frame);

    // Callbacks of text fields: each accepted edit, Return, and the check
    // that decides whether an edit is kept (a refused edit leaves the text as
    // it was).
    void onTextChange(const std::string& id, Action action);
    void onAction(const std::string& id, Action action);
    void setValidator(const std::string& id, Validator validator);

    // State. Setting a text from code runs no callback.
    std::string text(const std::string& id) const;
    void setText(const std::string& id, const std::string& text);
    bool isEnabled(const std::string& id) const;
    void setEnabled(const std::string& id, bool enabled);
    bool isVisible(const std::string& id) const;
    void setVisible(const std::string& id, bool visible);
    void setTextColor(const std::string& id, std::optional<Color> color);
    void setItems(const std::string& id, std::vector<std::string> items);
    int selectedIndex(const std::string& id) const;
    void selectIndex(const std::string& id, int index);
    void setRows(const std::string& id, std::vector<std::vector<std::string>> rows);
    bool isChecked(const std::string& id) const;
    void setChecked(const std::string& id, bool checked);
    void setFocus(const std::string& id);
    const std::string& title() const { return spec_.title; }
    void setTitle(const std::string& title);

    // Runs the window modally on the main thread and returns the code it was
    // stopped with. Runs nest. Without a display it returns cancelCode at once.
    int runModal();
    // Ends this window's modal run with code; callable from any thread. A
    // stop for a window under another modal session takes effect when the
    // sessions above it end; a stop before the run makes the run return at
    // once. The first stop wins.
    void stopModal(int code);
    bool isModal() const;

    void show();
    void hide();
    bool isShown() const { return shown_; }

    // Input from the user; the toolkits call these on the main thread.
    // Each answers whether the input was taken.
    bool userEdit(const std::string& id, const std::string& newText);
    bool userReturn(const std::string& id);
    bool userClick(const std::string& id);
    bool userClickRow(const std::string& id, int row);
    bool userSelect(const std::string& id, int index);
    bool userToggle(const std::string& id, bool checked);
    bool userClose();

    const WindowSpec& spec() const { return spec_; }
    const Control& control(const std::string& id) const;
    const std::deque<Control>& controls() const { return controls_; }

private:
    friend class Toolkit;
    friend class ModalStack;

    void attach(std::unique_ptr<WindowBackend> backend);
    void add(Control control);
    Control& find(const std::string& id);
    Control& findTextField(const std::string& id);
    void changed(const Control& control);
    void endModal(int code);
    void resumeAfterNested();
    static bool accepts(const Control& control);

    Toolkit& toolkit_;
    WindowSpec spec_;
    std::deque<Control> controls_; // references stay valid while controls are added
    std::unique_ptr<WindowBackend> backend_;
    std::optional<int> pendingStop_;
    bool exiting_ = false;
    bool shown_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace ui
