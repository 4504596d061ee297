#pragma once
// The framework's message table of result codes, in Traditional Chinese when
// the user's first preferred language is Chinese and in English otherwise.
#include <string>

namespace zelaatm {

// The message of the code; its decimal text when the table has none.
std::string atmErrMsg(int code);

} // namespace zelaatm
