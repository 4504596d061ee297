#include "SensitiveParameters.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>

#include "HttpRequestParser.h"
#include "Utf8Text.h"

namespace {

// Method name to the numbers of its parameters that carry a PIN, a password
// or a key, as the workers' method tables enter them; a name that two workers
// share lists the union. Filled at start-up, read by the server thread.
class SensitiveTable {
public:
    void add(const std::string& method, const std::set<int>& indexes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        table_[method].insert(indexes.begin(), indexes.end());
    }

    bool has(const std::string& method) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return table_.count(method) > 0;
    }

    bool has(const std::string& method, int index) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = table_.find(method);
        return found != table_.end() && found->second.count(index) > 0;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<int>> table_;
};

// Never destroyed: the server's threads may still read it while the process
// exits.
SensitiveTable& sensitiveTable()
{
    static SensitiveTable& table = *new SensitiveTable;
    return table;
}

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kMethodItem = "ExecMethod=";
constexpr std::string_view kParamItem = "Param";
constexpr std::string_view kTokenItem = "DLLToken=";
constexpr std::size_t kLoggedTokenCharacters = 8;

bool anySensitive(const std::set<std::string>& methods, int index)
{
    for (const std::string& method : methods)
        if (isSensitiveParameter(method, index))
            return true;
    return false;
}

// A value ends at "&" in a body; in a head also at "?", a blank or the end
// of the line.
bool endsValue(std::string_view text, std::size_t pos, bool inHead)
{
    const char c = text[pos];
    if (c == '&')
        return true;
    if (!inHead)
        return false;
    return c == '?' || c == ' ' || (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n');
}

std::size_t valueEnd(std::string_view text, std::size_t from, std::size_t regionEnd, bool inHead)
{
    std::size_t end = from;
    while (end < regionEnd && !endsValue(text, end, inHead))
        ++end;
    return end;
}

// The parameter number of a "Param<n>=" item starting at `pos`, or 0.
int paramNumberAt(std::string_view text, std::size_t pos, std::size_t regionEnd)
{
    const std::size_t digit = pos + kParamItem.size();
    if (digit + 1 >= regionEnd || text.compare(pos, kParamItem.size(), kParamItem) != 0)
        return 0;
    if (text[digit] < '1' || text[digit] > '9' || text[digit + 1] != '=')
        return 0;
    return text[digit] - '0';
}

bool tokenItemAt(std::string_view text, std::size_t pos, std::size_t regionEnd)
{
    return pos + kTokenItem.size() <= regionEnd && text.compare(pos, kTokenItem.size(), kTokenItem) == 0;
}

// Appends text[begin, end) to `out`, masking the sensitive items in it.
void maskRegion(std::string_view text, std::size_t begin, std::size_t end, bool inHead,
                const std::set<std::string>& methods, std::string& out)
{
    std::size_t pos = begin;
    while (pos < end) {
        const bool itemStart = pos == begin ? !inHead : (text[pos - 1] == '&' || text[pos - 1] == '?');
        if (itemStart && tokenItemAt(text, pos, end)) {
            const std::size_t valueStart = pos + kTokenItem.size();
            const std::size_t stop = valueEnd(text, valueStart, end, inHead);
            out += kTokenItem;
            out += loggedToken(text.substr(valueStart, stop - valueStart));
            pos = stop;
            continue;
        }
        const int number = itemStart ? paramNumberAt(text, pos, end) : 0;
        if (number == 0 || !anySensitive(methods, number)) {
            out += text[pos++];
            continue;
        }
        const std::size_t valueStart = pos + kParamItem.size() + 2;
        out.append(text, pos, valueStart - pos);
        out += kMaskedValue;
        pos = valueEnd(text, valueStart, end, inHead);
    }
}

// A method name is letters, digits and "_", possibly percent-escaped: the
// longest run of such characters from `from` is all a sensitive name can be.
std::size_t methodNameEnd(const std::string& text, std::size_t from)
{
    const auto isNameCharacter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '%';
    };
    std::size_t end = from;
    while (end < text.size() && isNameCharacter(text[end]))
        ++end;
    return end;
}

void addIfSensitive(std::set<std::string>& methods, const std::string& name)
{
    if (sensitiveTable().has(name))
        methods.insert(name);
}

} // namespace

std::string loggedToken(std::string_view token)
{
    // Cut by characters, never inside one: the log line stays UTF-8.
    if (utf16Length(token) <= kLoggedTokenCharacters)
        return std::string(token);
    return utf16Prefix(token, kLoggedTokenCharacters) + "...";
}

void addSensitiveParameters(const std::string& method, const std::set<int>& indexes)
{
    if (!indexes.empty())
        sensitiveTable().add(method, indexes);
}

bool isSensitiveParameter(const std::string& method, int index)
{
    return sensitiveTable().has(method, index);
}

std::set<std::string> sensitiveMethodsNamedIn(const std::string& requestText)
{
    std::set<std::string> methods;
    for (std::size_t pos = requestText.find(kMethodItem); pos != std::string::npos;
         pos = requestText.find(kMethodItem, pos)) {
        pos += kMethodItem.size();
        const std::size_t end = methodNameEnd(requestText, pos);
        const std::string sent = requestText.substr(pos, end - pos);
        addIfSensitive(methods, sent);
        if (const auto decoded = httpreq::percentDecode(sent))
            addIfSensitive(methods, *decoded);
        pos = end;
    }
    return methods;
}

std::string maskRequestText(const std::string& requestText)
{
    return maskRequestText(requestText, sensitiveMethodsNamedIn(requestText));
}

std::string maskRequestText(const std::string& requestText, const std::set<std::string>& methods)
{
    const std::size_t headEnd = std::min(requestText.find(kHeadEnd), requestText.size());
    std::string masked;
    masked.reserve(requestText.size());
    maskRegion(requestText, 0, headEnd, true, methods, masked);
    if (headEnd < requestText.size()) {
        masked += kHeadEnd;
        const std::size_t bodyStart = headEnd + kHeadEnd.size();
        maskRegion(requestText, bodyStart, requestText.size(), false, methods, masked);
    }
    return masked;
}

std::string maskFormText(std::string_view form, const std::set<std::string>& methods)
{
    std::string masked;
    masked.reserve(form.size());
    maskRegion(form, 0, form.size(), false, methods, masked);
    return masked;
}
