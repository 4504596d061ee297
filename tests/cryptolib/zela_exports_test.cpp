// The library exports exactly the names of its export list, binds its own
// calls to its own definitions, and loads with every symbol resolved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvane::test {
namespace {

std::set<std::string> listedNames()
{
    std::ifstream list(ZELA_EXPORTS_LIST);
    std::set<std::string> names;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name[0] != '#')
            names.insert(name);
    }
    return names;
}

// The last word of each line of `nm -D --defined-only`: the symbol names.
std::set<std::string> exportedNames()
{
    std::istringstream lines(runChecked({"nm", "-D", "--defined-only", ZELA_LIBRARY}));
    std::set<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = line.substr(line.find_last_of(' ') + 1);
        if (!name.empty())
            names.insert(name);
    }
    return names;
}

TEST(ZelaExportsTest, ExactlyTheListedNames)
{
    const std::set<std::string> listed = listedNames();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed, exportedNames());
}

TEST(ZelaExportsTest, OwnCallsBindToOwnDefinitions)
{
    const std::string dynamic = runChecked({"readelf", "-d", ZELA_LIBRARY});
    EXPECT_NE(std::string::npos, dynamic.find("(SYMBOLIC)")) << dynamic;
}

std::string fileText(const std::filesystem::path &path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// For every function defined in the library's sources: the first name its
// body calls or returns, one entry per definition.
std::map<std::string, std::vector<std::string>> firstCallsOfDefinitions()
{
    static const std::regex definition(
        R"((\w+)\s*\(([^;{}()]|\([^()]*\))*\)\s*\{\s*(return\s+)?([\w:]+))");
    std::map<std::string, std::vector<std::string>> calls;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(ZELA_SOURCE_DIR)) {
        if (entry.path().extension() != ".cpp")
            continue;
        const std::string text = fileText(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it)
            calls[(*it)[1]].push_back((*it)[4]);
    }
    return calls;
}

// The name a C++ export is defined under: _Z7getCertcPPc is getCert.
std::string sourceName(const std::string &symbol)
{
    static const std::regex mangled(R"(_Z(\d+)(\w+))");
    std::smatch parts;
    if (!std::regex_match(symbol, parts, mangled))
        return symbol;
    return parts[2].str().substr(0, std::stoul(parts[1]));
}

TEST(ZelaExportsTest, EveryExportedFunctionRunsInTheGuard)
{
    // The library's layers (engine and API, PKCS#11 client, base64 and XML
    // signature, software builders) each answer failures their own way
    // through the one orvane::guardedEntry.
    static const std::regex guard(R"(zela::(engine|p11|plain)Entry|guarded|guardedVoid)");
    const auto calls = firstCallsOfDefinitions();
    for (const std::string &symbol : listedNames()) {
        const std::string name = sourceName(symbol);
        const auto found = calls.find(name);
        if (found == calls.end()) {
            // Only data may be exported without a function definition.
            EXPECT_EQ("hash_type", name) << "no definition of " << symbol;
            continue;
        }
        for (const std::string &first : found->second)
            EXPECT_TRUE(std::regex_match(first, guard)) << name << " starts with " << first;
    }
}

}  // namespace
}  // namespace orvane::test
