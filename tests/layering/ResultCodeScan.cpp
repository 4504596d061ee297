#include "ResultCodeScan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace {

// One line's tokens: names, numbers and operators ("==" and "!=" as one).
std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalnum(c) || c == '_') {
            std::size_t j = i;
            while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_'))
                ++j;
            out.push_back(line.substr(i, j - i));
            i = j;
        } else if ((c == '=' || c == '!') && i + 1 < line.size() && line[i + 1] == '=') {
            out.push_back(line.substr(i, 2));
            i += 2;
        } else {
            out.push_back(std::string(1, line[i++]));
        }
    }
    return out;
}

bool isNumber(const std::string& token)
{
    return !token.empty() && std::isdigit(static_cast<unsigned char>(token[0]));
}

bool contains(const std::vector<std::string>& words, const std::string& word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A name that holds a code, an error or a state.
bool holdsCode(const std::string& name)
{
    for (const char* part :
         {"code", "Code", "error", "Error", "result", "Result", "state", "State", "status", "Status", "_w"})
        if (name.find(part) != std::string::npos)
            return true;
    return false;
}

bool endsDefinition(const std::string& token)
{
    return token == ";" || token == "," || token == "}" || token.empty();
}

// The calls that take a code first: a dialog's end, an error setter.
bool takesCode(const std::string& name)
{
    return contains({"Finish", "OnFailure", "EndModal", "fail", "setError", "SetError", "resetError", "writeCode"},
                    name);
}

// True when the number at i of the line's tokens stands where a code goes:
// a named definition (constant, macro, enum member) or a bare use.
bool standsAsCode(const std::vector<std::string>& t, std::size_t i)
{
    auto at = [&t](std::size_t k, int offset) -> std::string {
        const long index = static_cast<long>(k) + offset;
        return index >= 0 && index < static_cast<long>(t.size()) ? t[static_cast<std::size_t>(index)] : std::string();
    };
    const std::string before = at(i, -1);
    const std::string after = at(i, 1);
    if (before == "=") {
        const std::string name = at(i, -2);
        if (contains(t, "const") || contains(t, "constexpr"))
            return true;
        if (after == ";" && holdsCode(name))
            return true;
        return after != ";" && endsDefinition(after) && !name.empty() && !isNumber(name);
    }
    if (t.size() >= 3 && t[0] == "#" && t[1] == "define" && i >= 3)
        return true;
    if (before == "==" || before == "!=" || after == "==" || after == "!=" || before == "case" || before == "?")
        return true;
    if (before == ":" && after == ";")
        return true;
    if (before == "return" || (before == "(" && at(i, -2) == "return"))
        return after == ";" || after == ")";
    return before == "(" && takesCode(at(i, -2));
}

struct Range {
    long low;
    long high;
};

// The ranges of the deliverables' result codes.
constexpr std::array<Range, 14> kCodeRanges = {{
    {1001, 1003},     // libZELACrypto's hex decoding
    {1101, 1103},     // the agent's PFX files
    {2001, 2007},     // the PFX library: making a request
    {3001, 3009},     // peer authentication; the PFX library: building a PKCS#12
    {3202, 3202},     // the presence check's time-out
    {4001, 4005},     // the PFX library: loading a PKCS#12
    {5001, 5999},     // the agent, the ATM framework, dialoghost and its toolkit
    {6001, 6103},     // the PFX library: signing
    {7001, 7001},     // the PFX library: a certificate's fields
    {8000, 8002},     // the agent and libZELACrypto's API layer
    {8193, 8450},     // the card libraries
    {0x8001, 0x8071}, // libZELACrypto: data not found or not usable
    {0x9000, 0x9053}, // libZELACrypto: a failed step; the agent's PDF statement
    {59301, 59337},   // RSAUtility
}};

// The value of a number token, its suffixes (u, l) left out.
long literalValue(const std::string& literal)
{
    return std::strtol(literal.c_str(), nullptr, 0);
}

bool isHex(const std::string& literal)
{
    return literal.find_first_of("xX") != std::string::npos;
}

// The card libraries and the smart-card utilities compare the card's status
// words (9000, 61xx, 6A82 ...), which they write in hex.
bool statusWordsInHex(const std::string& path)
{
    return path.rfind("cardlibs/", 0) == 0 || path.rfind("dialoghost/scutil/", 0) == 0;
}

bool lineHasCode(const std::string& path, const std::string& line)
{
    const std::vector<std::string> t = tokens(line);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!isNumber(t[i]) || (isHex(t[i]) && statusWordsInHex(path)))
            continue;
        if (ResultCodeScan::isResultCode(literalValue(t[i])) && standsAsCode(t, i))
            return true;
    }
    return false;
}

// Skips a quoted text or character starting at i; returns the index after it.
std::size_t blankQuoted(std::string& text, std::size_t i)
{
    const char quote = text[i];
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != quote && text[j] != '\n') {
        if (text[j] == '\\' && j + 1 < text.size())
            text[j++] = ' ';
        text[j++] = ' ';
    }
    return j < text.size() ? j + 1 : j;
}

// True when the quote at i is a digit separator (1'000) rather than a text.
bool digitSeparator(const std::string& text, std::size_t i)
{
    return text[i] == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])) && i + 1 < text.size() &&
           std::isxdigit(static_cast<unsigned char>(text[i + 1]));
}

} // namespace

bool ResultCodeScan::isResultCode(long value)
{
    for (const Range& range : kCodeRanges)
        if (value >= range.low && value <= range.high)
            return true;
    return false;
}

std::string ResultCodeScan::withoutCommentsAndTexts(const std::string& source)
{
    std::string text = source;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n')
                text[i++] = ' ';
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            for (; i < stop; ++i)
                if (text[i] != '\n')
                    text[i] = ' ';
        } else if ((text[i] == '"' || text[i] == '\'') && !digitSeparator(text, i)) {
            i = blankQuoted(text, i);
        } else {
            ++i;
        }
    }
    return text;
}

std::vector<ResultCodeScan::Finding> ResultCodeScan::scanSource(const std::string& path, const std::string& text)
{
    std::vector<Finding> findings;
    std::istringstream code(withoutCommentsAndTexts(text));
    std::istringstream original(text);
    std::string line;
    std::string originalLine;
    for (int number = 1; std::getline(code, line) && std::getline(original, originalLine); ++number) {
        if (lineHasCode(path, line))
            findings.push_back({path, number, originalLine});
    }
    return findings;
}

std::multimap<std::string, long> ResultCodeScan::definedCodes(const std::string& text)
{
    std::multimap<std::string, long> codes;
    std::istringstream code(withoutCommentsAndTexts(text));
    std::vector<std::string> t;
    for (std::string line; std::getline(code, line);) {
        const std::vector<std::string> more = tokens(line);
        t.insert(t.end(), more.begin(), more.end());
    }
    for (std::size_t i = 2; i < t.size(); ++i) {
        const std::string after = i + 1 < t.size() ? t[i + 1] : std::string();
        if (isNumber(t[i]) && t[i - 1] == "=" && !isNumber(t[i - 2]) && endsDefinition(after))
            codes.emplace(t[i - 2], literalValue(t[i]));
    }
    return codes;
}
