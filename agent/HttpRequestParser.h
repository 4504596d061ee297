#pragma once
// The request text of a page turned into an HttpReqInfo, the form decoding of
// its parameters, and the test that decides when a request has been read in
// full. Plain text work with no I/O, so it can be exercised on its own.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HttpReqInfo.h"
#include "PercentDecode.h"

namespace httpreq {

using Dictionary = std::map<std::string, std::string>;

// The text without blanks and tabs at either end.
std::string trimBlanks(const std::string& text);

// The pieces of the text between the separators; n separators give n + 1
// pieces, empty ones included.
std::vector<std::string> splitAll(const std::string& text, std::string_view separator);

using formtext::percentDecode;

// The form parameters of "name=value&..." text. Names are taken as sent;
// values are percent-decoded. Empty items, items without "=" and items whose
// value does not decode are left out; a later name replaces an earlier one.
// The form is scanned in place, and at most 64 names are kept (later new
// names are left out); the head's headers are bounded the same way.
Dictionary dataInToMap(const std::string& form);

// Parses the request text into `info`: 0 on success, -1 on failure. `info`
// is null when there was nothing to parse or no end of head; it is kept with
// the head parsed when the body is the single word "retry", and otherwise
// whenever the head was read, for whatever the caller wants to log.
int parseRequestText(const std::string& text, long length, std::unique_ptr<HttpReqInfo>& info);
// The same with the text taken over: it becomes the body in place, so that a
// large body is not copied. What it held besides the body is wiped.
int parseRequestText(std::string&& text, long length, std::unique_ptr<HttpReqInfo>& info);

// The value of the "Origin" header of a request head (the text before its
// end), its name in any case; absent when it was not sent.
std::optional<std::string> originOf(std::string_view head);

// Decides whether a request that is read chunk by chunk is complete: the
// bytes after the end of the head number exactly what "Content-Length:"
// (its name in any case) announces. The value is sought only within 30
// characters from the start of that header name. Searches resume where the previous call stopped, as the
// text only grows.
class RequestCompletion {
public:
    RequestCompletion();
    bool isComplete(const std::string& text);
    // Where the end of the head (CR LF CR LF) starts, once the text has it.
    std::optional<std::size_t> headEnd(const std::string& text) { return headEnd_.in(text); }
    // The size the whole request text will have (head, blank line and the
    // announced body), once the last call to isComplete() has seen both the
    // length and the end of the head.
    std::optional<std::size_t> expectedSize() const { return expectedSize_; }

private:
    // The first occurrence of a fixed text, found once and then remembered.
    class FirstOccurrence {
    public:
        // The needle is matched without regard to the case of letters.
        explicit FirstOccurrence(std::string needle) : needle_(std::move(needle)) {}
        std::optional<std::size_t> in(const std::string& text);

    private:
        std::string needle_;
        std::size_t searchedUpTo_ = 0;
        std::optional<std::size_t> found_;
    };

    std::optional<long long> announcedLength(const std::string& text, std::size_t headerStart) const;

    FirstOccurrence contentLength_;
    FirstOccurrence headEnd_;
    std::optional<std::size_t> expectedSize_;
};

} // namespace httpreq
