/*
 * Reads an int from the front of a text in one pass, holding its magnitude apart from its sign so
 * that both ends of the range can be reached.
 */
#include "IntegerScan.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

bool isBlank(char c)
{
    // isspace is undefined for negative values, which a plain char may have for bytes above 127.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

IntegerScan IntegerScan::of(const std::string& text)
{
    IntegerScan scan;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    long long magnitude = 0;
    const long long limit =
        negative ? -static_cast<long long>(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
    for (; i < text.size() && isDigit(text[i]); ++i) {
        scan.found = true;
        // Clamping at every digit keeps the product far inside long long, however many digits
        // follow.
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
    }
    scan.end = i;
    scan.value = static_cast<int>(negative ? -magnitude : magnitude);
    return scan;
}

int intValue(const std::string& text)
{
    const IntegerScan scan = IntegerScan::of(text);
    return scan.found ? scan.value : 0;
}
