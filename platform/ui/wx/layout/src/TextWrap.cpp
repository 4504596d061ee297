#include "layout/TextWrap.h"

#include <vector>

#include <wx/tokenzr.h>

namespace layout {
namespace {

// Characters that may stand alone on either side of a line break: the CJK
// ideographs, kana and their punctuation, and the full-width forms.
bool breaksFreely(wxUniChar c)
{
    const auto code = c.GetValue();
    return (code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0xFF00 && code <= 0xFFEF);
}

// Closing punctuation stays with the character before it.
bool closesLine(wxUniChar c)
{
    return wxString::FromUTF8("，。、：；！？）」』").Find(c) != wxNOT_FOUND;
}

// The pieces a line may be broken between; each keeps its trailing blanks.
std::vector<wxString> pieces(const wxString& paragraph)
{
    std::vector<wxString> out;
    wxString current;
    for (wxUniChar c : paragraph) {
        const bool startsPiece = !current.empty() && !current.EndsWith(" ") && c != ' ' &&
                                 (breaksFreely(c) || breaksFreely(current.Last())) && !closesLine(c);
        if (startsPiece || (!current.empty() && current.EndsWith(" ") && c != ' ')) {
            out.push_back(current);
            current.clear();
        }
        current += c;
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

wxString wrapParagraph(const wxString& paragraph, int width, const MeasureWidth& measure)
{
    wxString text;
    wxString line;
    for (const wxString& piece : pieces(paragraph)) {
        const wxString longer = line + piece;
        if (!line.empty() && measure(wxString(longer).Trim(true)) > width) {
            text += wxString(line).Trim(true) + "\n";
            line = piece;
        } else {
            line = longer;
        }
    }
    return text + wxString(line).Trim(true);
}

} // namespace

wxString wrapText(const wxString& text, int width, const MeasureWidth& measure)
{
    wxString wrapped;
    wxStringTokenizer paragraphs(text, "\n", wxTOKEN_RET_EMPTY_ALL);
    while (paragraphs.HasMoreTokens()) {
        if (!wrapped.empty())
            wrapped += "\n";
        wrapped += wrapParagraph(paragraphs.GetNextToken(), width, measure);
    }
    return wrapped;
}

} // namespace layout
