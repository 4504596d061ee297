// Whole files read into memory and written from it, byte for byte.
#ifndef ORVANE_TEST_SUPPORT_FILES_H
#define ORVANE_TEST_SUPPORT_FILES_H

#include <filesystem>
#include <fstream>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// The file's bytes; absent when it cannot be opened.
inline std::optional<std::string> readFileIfPresent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Read in blocks: gcc's null-dereference check misfires on a string
    // built from stream iterators once it is inlined.
    std::string bytes;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The file's bytes; empty when it cannot be opened.
inline std::string readFile(const std::string& path)
{
    return readFileIfPresent(path).value_or(std::string());
}

// The file's bytes; std::runtime_error when it cannot be opened.
inline std::string readFileOrThrow(const std::string& path)
{
    std::optional<std::string> bytes = readFileIfPresent(path);
    if (!bytes)
        throw std::runtime_error("cannot read " + path);
    return *std::move(bytes);
}

// The file's bytes as unsigned chars; std::runtime_error when it cannot be
// opened.
inline std::vector<unsigned char> readBytes(const std::string& path)
{
    const std::string bytes = readFileOrThrow(path);
    return {bytes.begin(), bytes.end()};
}

// Writes the bytes as the whole file, making its missing folders first;
// answers the path, to hand on to a tool. std::runtime_error when the file
// cannot be written.
inline std::string writeFile(const std::string& path, const std::string& bytes)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace orvane::test

#endif
