// File helpers of the PFX tests.
#pragma once
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>
#include "support/files.h"

using orvane::test::readFile;

inline std::vector<unsigned char> fileBytes(const std::string& path)
{
    const std::string content = readFile(path);
    return {content.begin(), content.end()};
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& data)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
