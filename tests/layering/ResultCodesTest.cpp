// Every result code is defined in its deliverable's codes header and used by
// name, and no code name means two values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ResultCodeScan.h"

namespace {

namespace fs = std::filesystem;

// The build has to define this macro as the root of the source tree; the header paths and scanned
// folders are joined to it.
const fs::path kSourceDir = ORVANE_SOURCE_DIR;

// One codes header per deliverable: the agent, libZELACrypto, the card
// libraries, dialoghost with its toolkit.
const char* const kCodesHeaders[] = {
    "agent/AgentCodes.h",
    "cryptolib/zela_codes.h",
    "cardlibs/common/CardCodes.h",
    "dialoghost/DialogHostCodes.h",
};

const char* const kScannedFolders[] = {"agent", "cryptolib", "cardlibs", "dialoghost", "platform"};

// A file that cannot be opened gives an empty string, not an error, so a caller that needs the
// content has to check for it.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isSource(const fs::path& path)
{
    static const std::set<std::string> extensions = {".h", ".hpp", ".c", ".cpp"};
    return extensions.count(path.extension().string()) > 0;
}

// Compares whole strings, so the path has to be relative to the source root and use forward
// slashes.
bool isCodesHeader(const std::string& relative)
{
    for (const char* header : kCodesHeaders)
        if (relative == header)
            return true;
    return false;
}

// Some cases sit at the edges of the ranges: 6000 falls between 5999 and 6001, and 8192 is one
// below 8193. Decimal 36879 is 0x900F, inside 0x9000 to 0x9053, so a code counts in either
// notation.
TEST(ResultCodeScan, FindsCodesDefinedOrUsedBare)
{
    struct Case {
        const char* path;
        const char* line;
        bool flagged;
    } cases[] = {
        {"agent/a.cpp", "constexpr int kKilnBadInput = 5001;", true},
        {"agent/a.h", "    static constexpr int kLibraryMissing = 8001;", true},
        {"cryptolib/a.h", "#define PKCS12_FILE_ERROR 0x8064", true},
        {"dialoghost/a.h", "    QZX_GENERAL = 5001,", true},
        {"dialoghost/a.h", "enum { A = 1, B = 59313 };", true},
        {"agent/a.cpp", "        return 5005;", true},
        {"agent/a.cpp", "    if (code == 36879)", true},
        {"dialoghost/a.cpp", "        QZErrorCode = 5002;", true},
        {"dialoghost/a.cpp", "        Finish(5073, wxID_CANCEL);", true},
        {"cardlibs/a.h", "    int m_iAuthState = 8220;", true},
        {"agent/a.cpp", "    case 3202: break;", true},
        {"agent/a.cpp", "    return ok ? 0 : 5208;", true},
        // Sizes, ports and counts are not codes.
        {"agent/a.cpp", "constexpr std::size_t kLoggedRequestBytes = 6000;", false},
        {"cryptolib/a.cpp", "constexpr int kIterations = 2048;", false},
        {"cryptolib/a.h", "enum { ZELA_MOBILE_CERT_ROOM = 8192, ZELA_MOBILE_TEXT_ROOM = 256 };", false},
        {"agent/a.h", "    static constexpr int kPort = 45500;", false},
        {"agent/a.cpp", "    if (bits == 4096)", false},
        // Used by name, written in a comment or in a text: not a bare code.
        {"agent/a.cpp", "        return codes::kLibraryMissing;", false},
        {"agent/a.cpp", "    // answers 8001 when the library is missing", false},
        {"dialoghost/a.cpp", "    writeOut(\"5005\\n\");", false},
        // The card's status words, written in hex where cards are spoken to.
        {"cardlibs/a.cpp", "    if (statusWord == 0x9000)", false},
        {"dialoghost/scutil/a.cpp", "    return sw == 0x9000 ? 0 : 1;", false},
        {"agent/a.cpp", "    if (result == 0x9000)", true},
    };
    // The path decides about hex: 0x9000 compared under cardlibs/ is passed over, while under
    // agent/ it is a finding.
    for (const Case& c : cases)
        EXPECT_EQ(!ResultCodeScan::scanSource(c.path, c.line).empty(), c.flagged) << c.path << ": " << c.line;
}

TEST(ResultCodeScan, ReadsPastBlockCommentsAndKeepsLineNumbers)
{
    const std::string text = "/* 5001\n   5002 */ int a = 1;\n'x'; \"/*\"; return 5070;\n";
    const auto findings = ResultCodeScan::scanSource("agent/a.cpp", text);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].line, 3);
}

TEST(ResultCodes, NoSourceDefinesOrUsesABareCode)
{
    std::vector<ResultCodeScan::Finding> findings;
    for (const char* folder : kScannedFolders) {
        // The iterator throws when the folder does not exist, so a renamed folder fails the test
        // instead of going unscanned.
        for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / folder)) {
            const std::string relative = fs::relative(entry.path(), kSourceDir).generic_string();
            // The codes headers are left out because their definitions are just what the scan
            // flags.
            if (!entry.is_regular_file() || !isSource(entry.path()) || isCodesHeader(relative))
                continue;
            // Takes the relative path because the exception for hex status words is matched at the
            // start of the path.
            const auto found = ResultCodeScan::scanSource(relative, readText(entry.path()));
            findings.insert(findings.end(), found.begin(), found.end());
        }
    }
    for (const auto& finding : findings)
        ADD_FAILURE() << finding.path << ":" << finding.line << ": a result code outside the codes headers:\n"
                      << finding.text;
}

TEST(ResultCodes, NoCodeNameHasTwoValues)
{
    std::map<std::string, std::pair<long, std::string>> seen;
    std::size_t names = 0;
    for (const char* header : kCodesHeaders) {
        for (const auto& [name, value] : ResultCodeScan::definedCodes(readText(kSourceDir / header))) {
            ++names;
            // An existing entry is left alone, so the first value and its header stay for the
            // message. A name met again passes with the same value: 5011 twice is fine, 5011 and
            // then 5012 fails.
            const auto [it, first] = seen.emplace(name, std::make_pair(value, std::string(header)));
            EXPECT_TRUE(first || it->second.first == value)
                << name << " is " << it->second.first << " in " << it->second.second << " and " << value << " in "
                << header;
        }
    }
    // Headers that could not be read give no names, and the loop above would then pass without
    // comparing anything.
    EXPECT_GT(names, 100u) << "the codes headers were not read";
}

TEST(ResultCodeScan, ReadsTheNamesAHeaderDefines)
{
    // The 5 in the comment is not taken, but 7 is, though it lies in no result-code range. The
    // brace that ends its definition is on the next line, which works because the tokens of all
    // lines are joined.
    const auto codes = ResultCodeScan::definedCodes(
        "namespace a {\nconstexpr int kX = 5011; // was 5\n}\n"
        "enum { QZX_A = 0x8064,\n QZX_B = 7\n};\n");
    const std::multimap<std::string, long> expected = {{"kX", 5011}, {"QZX_A", 0x8064}, {"QZX_B", 7}};
    EXPECT_EQ(codes, expected);
}

} // namespace
