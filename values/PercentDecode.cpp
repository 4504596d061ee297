/*
 * Decodes percent escapes in one pass and checks the result as UTF-8 at the end.
 */
#include "PercentDecode.h"

#include "Utf8Text.h"
#include "orvane/Hex.h"
#include "orvane/Secret.h"

namespace formtext {

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // An escape cut off by the end, such as "%4", counts as malformed.
        const int high = i + 1 < text.size() ? orvane::hexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? orvane::hexDigitValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            orvane::wipe(bytes);
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked only now, since one character may span several escapes, as in "%E2%82%AC".
    if (!isValidUtf8(bytes)) {
        orvane::wipe(bytes);
        return std::nullopt;
    }
    return bytes;
}

} // namespace formtext
