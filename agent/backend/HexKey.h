#pragma once
// Key material given as hexadecimal text, decoded into memory that is wiped
// when it goes.
#include <charconv>
#include <cstddef>
#include <string_view>

#include "orvane/Secret.h"

// Key material decoded from hexadecimal, wiped when it goes.
class HexKey {
public:
    // Three-key triple DES: a 24-byte key and an 8-byte IV.
    static constexpr std::size_t kKeyBytes = 24;
    static constexpr std::size_t kIvBytes = 8;

    HexKey() = default;
    HexKey(const HexKey&) = delete;
    HexKey& operator=(const HexKey&) = delete;

    // True when `text` is exactly 2 * size hexadecimal digits.
    bool decode(const char* text, std::size_t size)
    {
        const std::string_view digits = text ? std::string_view(text) : std::string_view();
        if (digits.size() != 2 * size)
            return false;
        bytes_.assign(size, 0);
        for (std::size_t i = 0; i < size; ++i) {
            // Unsigned: a sign is not a digit.
            unsigned value = 0;
            const char* pair = digits.data() + 2 * i;
            const auto [end, error] = std::from_chars(pair, pair + 2, value, 16);
            if (error != std::errc() || end != pair + 2)
                return false;
            bytes_[i] = static_cast<unsigned char>(value);
        }
        return true;
    }

    const unsigned char* data() const { return bytes_.data(); }

private:
    orvane::SecretBytes bytes_;
};
