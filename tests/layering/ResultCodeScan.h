#pragma once
// Finds result codes written as bare numbers outside the codes headers. A
// result code is a number in one of the ranges the deliverables answer
// with; it counts when a source defines a name for it (a constant, a macro,
// an enum member) or uses it bare where a code goes (returned, compared,
// stored in an error code, handed to a dialog's or an error setter's end).
// Comments and string texts are not read. Numbers written in hex are the
// card's status words in the card libraries and the smart-card utilities,
// where they are left alone.
#include <map>
#include <string>
#include <vector>

class ResultCodeScan {
public:
    struct Finding {
        std::string path;
        int line = 0;
        std::string text;
    };

    // True when value lies in one of the result-code ranges.
    static bool isResultCode(long value);
    // The findings in one source file's text.
    static std::vector<Finding> scanSource(const std::string& path, const std::string& text);
    // The "name = value" pairs a codes header defines (constants and enum
    // members), by name; a name defined twice in one header keeps both.
    static std::multimap<std::string, long> definedCodes(const std::string& text);
    // The text with comments, string texts and character texts blanked out,
    // lines kept.
    static std::string withoutCommentsAndTexts(const std::string& text);
};
