// The library exports exactly the names of its export list, binds its own
// calls to its own definitions, and loads with every symbol resolved.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/files.h"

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


bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Blanks, and the line continuations of a macro's body.
std::size_t skipBlanks(const std::string &text, std::size_t at)
{
    while (at < text.size() && (std::isspace(static_cast<unsigned char>(text[at])) != 0 || text[at] == '\\'))
        ++at;
    return at;
}

// The first name a definition's body calls or returns: the body starts at
// the brace at `at`.
std::string firstCall(const std::string &text, std::size_t at)
{
    std::size_t start = skipBlanks(text, at + 1);
    if (text.compare(start, 7, "return ") == 0)
        start = skipBlanks(text, start + 7);
    std::size_t end = start;
    while (end < text.size() && (isNameCharacter(text[end]) || text[end] == ':'))
        ++end;
    return text.substr(start, end - start);
}

// For every definition of the function `name` in the library's sources
// (the name, its parameter list, then a brace): the first name its body
// calls or returns.
std::vector<std::string> firstCallsOfDefinitions(const std::string &name)
{
    std::vector<std::string> calls;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(ZELA_SOURCE_DIR)) {
        if (entry.path().extension() != ".cpp")
            continue;
        const std::string text = readFile(entry.path().string());
        for (std::size_t at = text.find(name + "("); at != std::string::npos; at = text.find(name + "(", at + 1)) {
            if (at > 0 && (isNameCharacter(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '>'))
                continue;
            int depth = 0;
            std::size_t close = at + name.size();
            for (; close < text.size(); ++close) {
                if (text[close] == '(')
                    ++depth;
                else if (text[close] == ')' && --depth == 0)
                    break;
            }
            const std::size_t brace = skipBlanks(text, close + 1);
            if (brace < text.size() && text[brace] == '{')
                calls.push_back(firstCall(text, brace));
        }
    }
    return calls;
}

// The Java methods that answer a library text are defined by one macro:
// for a method it defines, the first name the macro's body calls.
std::vector<std::string> firstCallsOfTextGetter(const std::string &name)
{
    const std::string prefix = "Java_com_zela_pkcs11_cryptolib_";
    if (name.rfind(prefix, 0) != 0)
        return {};
    const std::string use = "JAVA_TEXT_GETTER(" + name.substr(prefix.size()) + ",";
    const std::string definition = "#define JAVA_TEXT_GETTER(";
    std::vector<std::string> calls;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(ZELA_SOURCE_DIR)) {
        if (entry.path().extension() != ".cpp")
            continue;
        const std::string text = readFile(entry.path().string());
        const std::size_t defined = text.find(definition);
        if (text.find(use) == std::string::npos || defined == std::string::npos)
            continue;
        const std::size_t brace = text.find('{', defined);
        if (brace != std::string::npos)
            calls.push_back(firstCall(text, brace));
    }
    return calls;
}

// The name a C++ export is defined under: _Z7getCertcPPc is getCert.
std::string sourceName(const std::string &symbol)
{
    if (symbol.rfind("_Z", 0) != 0)
        return symbol;
    std::size_t digits = 2;
    while (digits < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[digits])) != 0)
        ++digits;
    return symbol.substr(digits, std::stoul(symbol.substr(2, digits - 2)));
}

TEST(ZelaExportsTest, EveryExportedFunctionRunsInTheGuard)
{
    // The library's layers (engine and API, PKCS#11 client, base64 and XML
    // signature, software builders) each answer failures their own way
    // through the one orvane::guardedEntry.
    const std::set<std::string> guards = {"zela::engineEntry", "zela::p11Entry", "zela::plainEntry",
                                          "guarded",           "guardedVoid",    "orvane::guardedEntry"};
    for (const std::string &symbol : listedNames()) {
        const std::string name = sourceName(symbol);
        std::vector<std::string> calls = firstCallsOfDefinitions(name);
        if (calls.empty())
            calls = firstCallsOfTextGetter(name);
        if (calls.empty()) {
            // Only data may be exported without a function definition.
            EXPECT_EQ("hash_type", name) << "no definition of " << symbol;
            continue;
        }
        for (const std::string &first : calls)
            EXPECT_EQ(1U, guards.count(first)) << name << " starts with " << first;
    }
}

} // namespace
} // namespace orvane::test
