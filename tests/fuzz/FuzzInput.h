#pragma once
// Helpers the library fuzzers share: the input as texts, and a check that
// stops the run like a sanitizer finding does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/encoding.h"

namespace orvane::test {

inline void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The input cut at its NUL bytes into at most `count` texts; the last takes
// the rest (without NULs) and missing ones are empty.
inline std::vector<std::string> fields(const std::uint8_t* data, std::size_t size, std::size_t count)
{
    std::vector<std::string> texts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && texts.size() < count)
            texts.emplace_back();
        else if (data[i] != 0)
            texts.back() += static_cast<char>(data[i]);
    }
    texts.resize(count);
    return texts;
}

// What a page would send for DER input: the base64 text of the bytes, so the
// fuzzer mutates the DER; or, when the first byte is "T", the rest taken as
// the text itself, so the base64 layer is fuzzed too.
inline std::string pageText(const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && data[0] == 'T')
        return fields(data + 1, size - 1, 1)[0];
    return base64Of(data, size);
}

} // namespace orvane::test
