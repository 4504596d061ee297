/*
 * Converts text between UTF-8 and wxString with explicit lengths, so a zero byte does not end it.
 */
#pragma once
#include <string>

#include <wx/string.h>

namespace ui {

inline wxString fromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

inline std::string toUtf8(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

} // namespace ui
