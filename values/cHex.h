#pragma once
// cHex: upper-case hexadecimal encoder and decoder. The result
// of the last encode or decode is kept in an owned cBytes.
#include <string>

#include "cBytes.h"

class cHex {
public:
    // Empties the result; false for absent src or n <= 0; otherwise the
    // result holds two upper-case digits per byte, NUL-terminated.
    [[nodiscard]] bool encode(const unsigned char* src, int n);

    // Empties the result; false for an absent or empty text and for an odd
    // number of characters; otherwise one byte per pair of characters. Nothing
    // is validated: every character gives a value (see cHex.cpp).
    [[nodiscard]] bool decode(const char* text);
    // The same over all of text's characters.
    [[nodiscard]] bool decode(const std::string& text);

    unsigned char* bytesAddr() { return result_.bytesAddr(); }
    const unsigned char* bytesAddr() const { return result_.bytesAddr(); }
    int bytesLength() const { return result_.bytesLength(); }
    const cBytes& result() const { return result_; }

private:
    bool decode(const char* text, std::size_t length);

    cBytes result_;
};
