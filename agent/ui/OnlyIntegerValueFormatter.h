#pragma once
#include <string>

// Keeps a text field to one whole number while it is edited.
class OnlyIntegerValueFormatter {
public:
    // Accepts an empty text or one that reads entirely as one integer
    // (leading blanks and a sign allowed, nothing after the digits); any
    // other edit sounds the beep and is refused.
    bool isPartialStringValid(const std::string& partialString) const;
};
