#pragma once
// Percent-escape decoding of form and query values.
#include <optional>
#include <string>

namespace formtext {

// The text with its percent escapes turned back into bytes; absent when an
// escape is malformed or the bytes are not UTF-8. "+" is kept as it is.
std::optional<std::string> percentDecode(const std::string& text);

} // namespace formtext
