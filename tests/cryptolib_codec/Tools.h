#pragma once
// The library's base64 codec as text in and text out, for the tests that
// cross-check it with command-line tools.
#include <string>

namespace orvane::test {

// base64 text of bytes and bytes of a base64 text through the library's codec,
// sized with a first call that has a null destination.
std::string base64Text(const std::string& bytes);
std::string base64Bytes(const std::string& text);

} // namespace orvane::test
