#include "HttpRequestParser.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "Utf8Text.h"
#include "orvane/Secret.h"

namespace httpreq {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kContentLengthName = "Content-Length:";
constexpr std::size_t kContentLengthWindow = 30;
// Most headers and most parameters kept of one request; a page sends about
// a dozen of each.
constexpr std::size_t kMostPairs = 64;

// Calls `piece` with each piece of the text between the separators, in
// order, without copying; stops early when it returns false.
template <class Piece>
void forEachPiece(std::string_view text, std::string_view separator, Piece piece)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(separator, start);
        if (!piece(text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start)) ||
            found == std::string_view::npos)
            return;
        start = found + separator.size();
    }
}

// The first `count` pieces of the text between the separators (fewer when
// the text has fewer).
std::vector<std::string_view> firstPieces(std::string_view text, std::string_view separator, std::size_t count)
{
    std::vector<std::string_view> pieces;
    forEachPiece(text, separator, [&](std::string_view piece) {
        pieces.push_back(piece);
        return pieces.size() < count;
    });
    return pieces;
}

std::string trimmed(std::string_view text)
{
    const char* const blanks = " \t";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return "";
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// The text becomes its part from `start` on, `length` bytes; the rest is
// wiped, and the room of a part much smaller than the text is given back.
void keepOnly(std::string& text, std::size_t start, std::size_t length)
{
    if (2 * length < text.capacity()) {
        std::string part(text, start, length);
        orvane::wipe(text.data(), text.size());
        text.swap(part);
        return;
    }
    std::memmove(text.data(), text.data() + start, length);
    orvane::wipe(text.data() + length, text.size() - length);
    text.resize(length);
}

// Enters the pair unless the dictionary is full and the name is new. A
// value sent again replaces the earlier one, which is wiped first: it may be
// a PIN, and the string taking the new value would give its old room back.
void putBounded(Dictionary& dictionary, std::string name, std::string value)
{
    const auto found = dictionary.find(name);
    if (found != dictionary.end()) {
        orvane::wipe(found->second);
        found->second = std::move(value);
        return;
    }
    if (dictionary.size() < kMostPairs)
        dictionary.emplace(std::move(name), std::move(value));
}

std::optional<Dictionary> headersOf(std::string_view head)
{
    if (head.find(kLineEnd) == std::string_view::npos)
        return std::nullopt;
    Dictionary headers;
    bool requestLine = true;
    forEachPiece(head, kLineEnd, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        // A line that is no "name: value" pair tells nothing; it is passed over.
        if (!requestLine && colon != std::string_view::npos)
            putBounded(headers, trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        requestLine = false;
        return true;
    });
    return headers;
}

// The n-th blank-separated word of the request line, trimmed; empty if none.
std::string wordOf(const std::vector<std::string_view>& words, std::size_t n)
{
    return n < words.size() ? trimmed(words[n]) : std::string();
}

void parseHead(std::string_view head, HttpReqInfo& info)
{
    info.setHttpHeader(headersOf(head));
    info.setRequestReferer(info.header("Referer").value_or(""));
    const std::vector<std::string_view> words = firstPieces(head.substr(0, head.find(kLineEnd)), " ", 3);
    info.setRequestMethod(wordOf(words, 0));
    info.setRequestURL(wordOf(words, 1));
    info.setRequestProtocol(wordOf(words, 2));
}

// Takes the URL apart and the parameters from the body, or from the query
// string when the body has none.
void parseParameters(HttpReqInfo& info)
{
    Dictionary parameters = dataInToMap(info.httpBody());
    const std::vector<std::string_view> urlParts = firstPieces(info.requestURL(), "?", 2);
    info.setRequestURI(trimmed(urlParts[0]));
    if (urlParts.size() > 1) {
        info.setQueryString(trimmed(urlParts[1]));
        if (parameters.empty())
            parameters = dataInToMap(info.queryString());
    }
    info.setRequestParameter(std::move(parameters));
}

} // namespace

std::string trimBlanks(const std::string& text)
{
    return trimmed(text);
}

std::vector<std::string> splitAll(const std::string& text, std::string_view separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(separator, start)) != std::string::npos;
         start = found + separator.size())
        pieces.push_back(text.substr(start, found - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

Dictionary dataInToMap(const std::string& form)
{
    Dictionary parameters;
    forEachPiece(form, "&", [&](std::string_view item) {
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            return true;
        // A value whose escapes do not decode is left out with its name.
        std::optional<std::string> value = percentDecode(item.substr(equals + 1));
        if (value)
            putBounded(parameters, std::string(item.substr(0, equals)), std::move(*value));
        return true;
    });
    return parameters;
}

std::optional<std::string> originOf(std::string_view head)
{
    HttpReqInfo info;
    info.setHttpHeader(headersOf(head));
    return info.header("Origin");
}

int parseRequestText(const std::string& text, long length, std::unique_ptr<HttpReqInfo>& info)
{
    return parseRequestText(std::string(text), length, info);
}

int parseRequestText(std::string&& text, long length, std::unique_ptr<HttpReqInfo>& info)
{
    info.reset();
    const std::size_t headEnd = text.find(kHeadEnd);
    if (length <= 0 || headEnd == std::string::npos)
        return -1;
    info = std::make_unique<HttpReqInfo>();
    parseHead(std::string_view(text).substr(0, headEnd), *info);
    // The body ends where a second end of head begins.
    const std::size_t bodyStart = headEnd + kHeadEnd.size();
    const std::size_t bodyEnd = std::min(text.find(kHeadEnd, bodyStart), text.size());
    keepOnly(text, bodyStart, bodyEnd - bodyStart);
    info->setHttpBody(std::move(text));
    // A repeat request runs nothing; the caller answers it from the head alone.
    if (info->httpBody() == "retry")
        return -1;

    parseParameters(*info);
    info->setSessionID(info->parameter("DLLToken").value_or(""));
    if (info->parameter("InitDLL"))
        info->setRequestServiceName("InitDLL");
    else if (const auto method = info->parameter("ExecMethod"))
        info->setRequestServiceName(*method);
    else
        return -1;
    return info->requestParameter().empty() ? -1 : 0;
}

RequestCompletion::RequestCompletion()
    : contentLength_(std::string(kContentLengthName)), headEnd_(std::string(kHeadEnd))
{
}

std::optional<std::size_t> RequestCompletion::FirstOccurrence::in(const std::string& text)
{
    if (found_)
        return found_;
    // Start early enough to catch a needle that began in the previous chunk.
    const std::size_t overlap = needle_.size() - 1;
    const std::size_t from = searchedUpTo_ > overlap ? searchedUpTo_ - overlap : 0;
    const auto sameLetter = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    const auto position = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())),
                                      text.end(), needle_.begin(), needle_.end(), sameLetter);
    searchedUpTo_ = text.size();
    if (position != text.end())
        found_ = static_cast<std::size_t>(position - text.begin());
    return found_;
}

std::optional<long long> RequestCompletion::announcedLength(const std::string& text, std::size_t headerStart) const
{
    if (text.size() <= headerStart + kContentLengthWindow)
        return std::nullopt;
    const std::string window = text.substr(headerStart, kContentLengthWindow);
    const std::size_t lineEnd = window.find(kLineEnd);
    if (lineEnd == std::string::npos)
        return std::nullopt;
    std::size_t pos = kContentLengthName.size();
    while (pos < lineEnd && (window[pos] == ' ' || window[pos] == '\t'))
        ++pos;
    long long value = 0;
    for (; pos < lineEnd && window[pos] >= '0' && window[pos] <= '9'; ++pos)
        value = std::min<long long>(value * 10 + (window[pos] - '0'), INT_MAX);
    return value;
}

bool RequestCompletion::isComplete(const std::string& text)
{
    const std::optional<std::size_t> header = contentLength_.in(text);
    if (!header)
        return false;
    const std::optional<long long> announced = announcedLength(text, *header);
    if (!announced)
        return false;
    const std::optional<std::size_t> headEnd = headEnd_.in(text);
    if (!headEnd)
        return false;
    expectedSize_ = *headEnd + kHeadEnd.size() + static_cast<std::size_t>(*announced);
    const long long bodyBytes = static_cast<long long>(text.size() - *headEnd - kHeadEnd.size());
    return bodyBytes == *announced;
}

} // namespace httpreq
