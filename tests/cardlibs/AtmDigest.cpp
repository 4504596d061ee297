/*
 * Computes expected digests and MACs by writing the input to a temporary folder and running the
 * openssl tool on it.
 */
#include "AtmDigest.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <support/card_emulator.h>
#include <support/process.h>
#include <support/temp_dir.h>
#include "support/files.h"

namespace orvane::test {

std::string opensslChallengeDigest(const std::string& text, std::uint32_t n)
{
    char number[9];
    std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(n));
    TempDir dir("atm-digest");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // openssl opens the file.
    std::ofstream(dir.file("message"), std::ios::binary) << text << "-" << number;
    std::string digest = runChecked({"openssl", "dgst", "-sha256", "-r", dir.file("message")});
    digest = digest.substr(0, 64);
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
    return digest;
}

std::string opensslMac(const std::vector<unsigned char>& key, const std::string& text)
{
    TempDir dir("atm-mac");
    std::string padded = text;
    // Rounds up to whole 8-byte DES blocks, which -nopad requires: 9 bytes become 16, while 8 stay
    // 8.
    padded.resize((padded.size() + 7) / 8 * 8, '\0');
    std::ofstream(dir.file("data"), std::ios::binary) << padded;
    runChecked({"openssl", "enc", "-des-ede-cbc", "-nopad", "-K", hexText(key), "-iv", "0000000000000000", "-in",
                dir.file("data"), "-out", dir.file("mac")});
    const std::string mac = readFile(dir.file("mac"));
    // The last cipher block is the MAC; an empty text leaves no block and gives an empty string.
    return mac.size() < 8 ? std::string() : hexText(Bytes(mac.end() - 8, mac.end()));
}

std::uint32_t numberOfServerCode(const std::string& code)
{
    return static_cast<std::uint32_t>(std::stoul(code.substr(code.find('-') + 1)));
}

} // namespace orvane::test
