#pragma once
// Splits a text at a separator where a run of separators counts as one and
// empty pieces at either end are dropped.
#include <string>
#include <vector>

inline std::vector<std::string> SplitRuns(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        if (c != separator) {
            current += c;
        } else if (!current.empty()) {
            pieces.push_back(current);
            current.clear();
        }
    }
    if (!current.empty())
        pieces.push_back(current);
    return pieces;
}
