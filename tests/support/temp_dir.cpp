/*
 * Makes a uniquely named folder whose full path is free of the card-type words, and deletes it
 * with its contents on destruction. The constructor screens the base folder first and then each
 * finished path.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace orvane::test {

namespace {

std::string makeUnder(const std::string &base, const std::string &prefix)
{
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed under " + base);
    return std::string(buffer.data());
}

} // namespace

bool namesCardType(const std::string &path)
{
    for (const char *word : {"PKCS11", "eToken", "GTTknP11"})
        if (path.find(word) != std::string::npos)
            return true;
    return false;
}

TempDir::TempDir(const std::string &prefix)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    // A word in the base would be in every path below it, so no retry could help.
    if (namesCardType(base))
        base = "/tmp";
    // The random part could spell a card-type word, however unlikely.
    for (int attempt = 0; attempt < 10; ++attempt) {
        path_ = makeUnder(base, prefix);
        if (!namesCardType(path_))
            return;
        std::filesystem::remove_all(path_);
    }
    throw std::runtime_error("no temporary folder free of card-type words");
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &name) const
{
    return path_ + "/" + name;
}

} // namespace orvane::test
