#pragma once
#include <cstddef>
#include <string>

// One whole number read from the start of a text: leading blanks, an optional
// sign, then digits. A number too large for an int reads as the nearest end
// of the int range.
struct IntegerScan {
    bool found = false; // there were digits
    int value = 0;
    std::size_t end = 0; // where the digits end

    static IntegerScan of(const std::string& text);
};

// The decimal value a text starts with; 0 when it starts with none.
int intValue(const std::string& text);
