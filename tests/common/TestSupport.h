#pragma once
// Small fixtures of the agent/common tests: a scoped working folder, folder
// listings and test names for parameters, beside the shared temporary
// folder, environment guard, file and encoding helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/encoding.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::test {

namespace fs = std::filesystem;


class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& to) : old_(fs::current_path()) { fs::current_path(to); }
    ~ScopedChdir()
    {
        std::error_code error;
        fs::current_path(old_, error);
    }

private:
    fs::path old_;
};

inline std::set<std::string> listNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

inline bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace orvane::test

namespace orvane::test {

// A stable, ctest-friendly test-name part for a parameter: letters, digits,
// "_", "-", "+" and "." kept, every other byte as "_xx".
inline std::string testName(const std::string& raw)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+' ||
            c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('_');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out.empty() ? std::string("empty") : out;
}

} // namespace orvane::test
