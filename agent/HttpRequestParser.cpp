#include "HttpRequestParser.h"

#include <climits>

#include "Utf8Text.h"

namespace httpreq {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kContentLengthName = "Content-Length: ";
constexpr std::size_t kContentLengthWindow = 30;

std::optional<Dictionary> headersOf(const std::vector<std::string>& headLines) {
    if (headLines.size() < 2)
        return std::nullopt;
    Dictionary headers;
    for (std::size_t i = 1; i < headLines.size(); ++i) {
        const std::string& line = headLines[i];
        const std::size_t colon = line.find(':');
        // A line that is no "name: value" pair tells nothing; it is passed over.
        if (colon == std::string::npos)
            continue;
        headers[trimBlanks(line.substr(0, colon))] = trimBlanks(line.substr(colon + 1));
    }
    return headers;
}

// The n-th blank-separated word of the request line, trimmed; empty if none.
std::string wordOf(const std::vector<std::string>& words, std::size_t n) {
    return n < words.size() ? trimBlanks(words[n]) : std::string();
}

void parseHead(const std::string& head, HttpReqInfo& info) {
    const std::vector<std::string> lines = splitAll(head, kLineEnd);
    info.setHttpHeader(headersOf(lines));
    info.setRequestReferer(info.header("Referer").value_or(""));
    const std::vector<std::string> words = splitAll(lines.front(), " ");
    info.setRequestMethod(wordOf(words, 0));
    info.setRequestURL(wordOf(words, 1));
    info.setRequestProtocol(wordOf(words, 2));
}

// Takes the URL apart and the parameters from the body, or from the query
// string when the body has none.
void parseParameters(HttpReqInfo& info) {
    Dictionary parameters = dataInToMap(info.httpBody());
    const std::vector<std::string> urlParts = splitAll(info.requestURL(), "?");
    info.setRequestURI(trimBlanks(urlParts[0]));
    if (urlParts.size() > 1) {
        info.setQueryString(trimBlanks(urlParts[1]));
        if (parameters.empty())
            parameters = dataInToMap(info.queryString());
    }
    info.setRequestParameter(parameters);
}

} // namespace

std::string trimBlanks(const std::string& text) {
    const char* const blanks = " \t";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> splitAll(const std::string& text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(separator, start)) != std::string::npos;
         start = found + separator.size())
        pieces.push_back(text.substr(start, found - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

Dictionary dataInToMap(const std::string& form) {
    Dictionary parameters;
    for (const std::string& item : splitAll(form, "&")) {
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos)
            continue;
        // A value whose escapes do not decode is left out with its name.
        std::optional<std::string> value = percentDecode(item.substr(equals + 1));
        if (value)
            parameters[item.substr(0, equals)] = std::move(*value);
    }
    return parameters;
}

int parseRequestText(const std::string& text, long length, std::unique_ptr<HttpReqInfo>& info) {
    info.reset();
    if (length <= 0 || text.find(kHeadEnd) == std::string::npos)
        return -1;
    info = std::make_unique<HttpReqInfo>();
    const std::vector<std::string> pieces = splitAll(text, kHeadEnd);
    info->setHttpBody(pieces[1]);
    parseHead(pieces[0], *info);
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
    : contentLength_(std::string(kContentLengthName)), headEnd_(std::string(kHeadEnd)) {}

std::optional<std::size_t> RequestCompletion::FirstOccurrence::in(const std::string& text) {
    if (found_)
        return found_;
    // Start early enough to catch a needle that began in the previous chunk.
    const std::size_t overlap = needle_.size() - 1;
    const std::size_t from = searchedUpTo_ > overlap ? searchedUpTo_ - overlap : 0;
    const std::size_t position = text.find(needle_, from);
    searchedUpTo_ = text.size();
    if (position != std::string::npos)
        found_ = position;
    return found_;
}

std::optional<long long> RequestCompletion::announcedLength(const std::string& text,
                                                            std::size_t headerStart) const {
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

bool RequestCompletion::isComplete(const std::string& text) {
    const std::optional<std::size_t> header = contentLength_.in(text);
    if (!header)
        return false;
    const std::optional<long long> announced = announcedLength(text, *header);
    if (!announced)
        return false;
    const std::optional<std::size_t> headEnd = headEnd_.in(text);
    if (!headEnd)
        return false;
    const long long bodyBytes = static_cast<long long>(text.size() - *headEnd - kHeadEnd.size());
    return bodyBytes == *announced;
}

} // namespace httpreq
