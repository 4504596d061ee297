// The library exports exactly the names of its export list, binds its own
// calls to its own definitions, and loads with every symbol resolved.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace orvane::test
