/*
 * Turns test gestures into calls on the window's user input methods, so enabled state, validators
 * and callbacks apply as they do for real input. Typing and deleting work on whole UTF-8
 * characters, never on single bytes.
 */
#include "ui/ScriptedWindow.h"

#include <vector>

namespace ui {
namespace {

// The UTF-8 characters of text, each with its continuation bytes.
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> result;
    for (char byte : text) {
        // Continuation bytes have the top bits 10. In the two bytes C3 A9, A9 & C0 gives 80, so A9
        // joins C3 as one character.
        const bool continuation = (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
        if (continuation && !result.empty())
            result.back() += byte;
        else
            result.emplace_back(1, byte);
    }
    return result;
}

} // namespace

int ScriptedWindow::type(const std::string& id, const std::string& text)
{
    int kept = 0;
    // The field's text is read again for each character, since a change callback may have
    // rewritten it. A refused character is skipped and the next one is still tried.
    for (const std::string& character : characters(text))
        if (window_.userEdit(id, window_.text(id) + character))
            ++kept;
    return kept;
}

bool ScriptedWindow::paste(const std::string& id, const std::string& text)
{
    return window_.userEdit(id, text);
}

bool ScriptedWindow::backspace(const std::string& id)
{
    std::vector<std::string> chars = characters(window_.text(id));
    // An empty field has nothing to delete, so no edit is sent and no callback runs.
    if (chars.empty())
        return false;
    chars.pop_back();
    std::string shorter;
    for (const std::string& character : chars)
        shorter += character;
    return window_.userEdit(id, shorter);
}

bool ScriptedWindow::pressReturn(const std::string& id)
{
    return window_.userReturn(id);
}

bool ScriptedWindow::click(const std::string& id)
{
    return window_.userClick(id);
}

bool ScriptedWindow::clickRow(const std::string& id, int row)
{
    return window_.userClickRow(id, row);
}

bool ScriptedWindow::select(const std::string& id, int index)
{
    return window_.userSelect(id, index);
}

bool ScriptedWindow::toggle(const std::string& id)
{
    // Asks for the opposite of the current state, as userToggle() takes the new state rather than
    // flipping it.
    return window_.userToggle(id, !window_.isChecked(id));
}

bool ScriptedWindow::close()
{
    return window_.userClose();
}

} // namespace ui
