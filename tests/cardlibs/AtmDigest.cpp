#include "AtmDigest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include <support/process.h>
#include <support/temp_dir.h>

namespace atmtest {

std::string opensslChallengeDigest(const std::string& text, std::uint32_t n)
{
    char number[9];
    std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(n));
    orvane::test::TempDir dir("atm-digest");
    std::ofstream(dir.file("message"), std::ios::binary) << text << "-" << number;
    std::string digest = orvane::test::runChecked({"openssl", "dgst", "-sha256", "-r", dir.file("message")});
    digest = digest.substr(0, 64);
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
    return digest;
}

std::uint32_t numberOfServerCode(const std::string& code)
{
    return static_cast<std::uint32_t>(std::stoul(code.substr(code.find('-') + 1)));
}

} // namespace atmtest
