/*
 * Runs a cipher by writing the input to a temporary folder, calling the openssl program on it and
 * reading the result file back. The key travels as hex on the command line, and the IV is fixed at
 * zero.
 */
#include "OpensslCipher.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <support/files.h>
#include <support/process.h>
#include <support/temp_dir.h>

namespace orvane::test {

std::string toHex(const Bytes& bytes)
{
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex;
}

Bytes opensslEnc(const std::string& cipher, const Bytes& key, const Bytes& data, bool decrypt, bool noPadding)
{
    TempDir dir("des-ref");
    // The stream is a temporary that closes at the end of this statement, so the data is on disk
    // before openssl reads it.
    std::ofstream(dir.file("in"), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    std::vector<std::string> argv = {"openssl", "enc", "-" + cipher};
    // Naming one provider stops openssl from loading the default one by itself, so both are
    // listed.
    if (cipher == "des-cbc")
        argv.insert(argv.end(), {"-provider", "legacy", "-provider", "default"});
    if (decrypt)
        argv.push_back("-d");
    if (noPadding)
        argv.push_back("-nopad");
    argv.insert(argv.end(),
                {"-K", toHex(key), "-iv", "0000000000000000", "-in", dir.file("in"), "-out", dir.file("out")});
    runChecked(argv);
    const std::string out = readFile(dir.file("out"));
    return Bytes(out.begin(), out.end());
}

} // namespace orvane::test
