#pragma once
// The framework's reader choice window: one reader name chosen from a list
// in the form of the bank card library's reader listing (each name followed
// by a line feed). One runs at a time.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Window;
}

namespace zelaatm {

class __attribute__((visibility("default"))) CSelectReader {
public:
    enum Result { Chosen = 0, Cancelled = 1 };

    CSelectReader();
    ~CSelectReader();
    CSelectReader(const CSelectReader&) = delete;
    CSelectReader& operator=(const CSelectReader&) = delete;

    // The names of a text in which each name ends with a line feed; a last
    // piece without one is dropped.
    void parseItems(const std::string& text);
    const std::vector<std::string>& items() const { return items_; }

    // Builds the window and runs it modally (main thread): Chosen or
    // Cancelled (also at once without a display).
    int runModal();
    // The chosen name; absent until a choice.
    const std::optional<std::string>& getPszReader() const { return m_pszReader; }
    int retcode() const { return retcode_; }

    void setPszReaderList(const std::string& list) { m_pszReaderList = list; }
    const std::string& pszReaderList() const { return m_pszReaderList; }

    void PushButtonClick();
    void CancelButtonClick();

private:
    std::unique_ptr<ui::Window> window_;
    std::vector<std::string> items_;
    std::size_t indextmp = 0;
    std::string m_pszReaderList;
    std::optional<std::string> m_pszReader;
    int retcode_ = Cancelled;
};

} // namespace zelaatm
