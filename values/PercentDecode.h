#pragma once
// Percent-escape decoding of form and query values.
#include <optional>
#include <string>
#include <string_view>

namespace formtext {

// The text with its percent escapes turned back into bytes; absent when an
// escape is malformed or the bytes are not UTF-8. "+" is kept as it is.
// The bytes decoded so far are wiped when the text turns out not to decode,
// since values may carry a PIN.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace formtext
