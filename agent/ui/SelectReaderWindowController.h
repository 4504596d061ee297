#pragma once
// A small modal window in which the user picks one card reader from a
// pop-up list: OK answers 1 with selectReader set to the chosen name, Cancel
// answers 0 and leaves selectReader as it was. Empty names are not offered;
// the first offered name starts selected.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Window;
}

class SelectReaderWindowController {
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 0;

    SelectReaderWindowController();
    ~SelectReaderWindowController();
    SelectReaderWindowController(const SelectReaderWindowController&) = delete;
    SelectReaderWindowController& operator=(const SelectReaderWindowController&) = delete;

    void setItems(const std::vector<std::string>& items) { items_ = items; }
    void setItemValue(const std::vector<std::string>& items) { items_ = items; }
    const std::vector<std::string>& items() const { return items_; }
    // Absent until a confirmed choice; absent again when confirmed with an
    // empty list.
    const std::optional<std::string>& selectReader() const { return selectReader_; }
    void setSelectReader(const std::optional<std::string>& reader) { selectReader_ = reader; }

    // Fills the window and runs it modally (main thread): kOk or kCancel
    // (kCancel at once without a display).
    int runModal();
    void btnOkOnclick();
    void btnCancelOnclick();

private:
    void windowDidLoad();

    std::unique_ptr<ui::Window> window_;
    std::vector<std::string> items_;
    std::vector<std::string> offered_;
    std::optional<std::string> selectReader_;
};
