// libZELAATM.so exports only what its export list names (C++ patterns): the
// value classes, toolkit and command layer it takes in stay hidden, and its
// own calls bind to its own definitions.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <support/process.h>

namespace {

std::set<std::string> listedPatterns()
{
    std::ifstream list(ZELAATM_EXPORTS_LIST);
    std::set<std::string> patterns;
    for (std::string line; std::getline(list, line);) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#')
            patterns.insert(line.substr(first, line.find_last_not_of(" \t;") - first + 1));
    }
    return patterns;
}

// Demangled names of the defined dynamic symbols.
std::set<std::string> exportedNames()
{
    std::istringstream lines(orvane::test::runChecked({"nm", "-D", "-C", "--defined-only", ZELAATM_LIBRARY}));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 19)
            names.insert(line.substr(19)); // after the value and the type letter
    return names;
}

TEST(AtmExports, OnlyTheListedNames)
{
    const std::set<std::string> patterns = listedPatterns();
    const std::set<std::string> names = exportedNames();
    for (const std::string& name : names) {
        bool listed = false;
        for (const std::string& pattern : patterns)
            listed = listed || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        EXPECT_TRUE(listed) << name << " is exported but not listed";
    }
    for (const std::string& pattern : patterns) {
        bool used = false;
        for (const std::string& name : names)
            used = used || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        EXPECT_TRUE(used) << pattern << " is listed but nothing matches it";
    }
}

TEST(AtmExports, OwnCallsBindToOwnDefinitions)
{
    const std::string dynamic = orvane::test::runChecked({"readelf", "-d", ZELAATM_LIBRARY});
    EXPECT_NE(dynamic.find("(SYMBOLIC)"), std::string::npos) << dynamic;
}

} // namespace
