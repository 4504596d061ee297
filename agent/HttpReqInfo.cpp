/*
 * Looks up headers and parameters of a parsed request, returning copies so that an absent name
 * differs from an empty value, and wipes the request's own texts on destruction.
 */
#include "HttpReqInfo.h"

#include <algorithm>
#include <cctype>

#include "orvane/Secret.h"

namespace {

std::optional<std::string> valueOf(const HttpReqInfo::Dictionary& dictionary, const std::string& name)
{
    const auto found = dictionary.find(name);
    if (found == dictionary.end())
        return std::nullopt;
    return found->second;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    // The size check comes first because std::equal would read past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Header names are matched without regard to case, as HTTP has it; a header
// named exactly as asked comes first.
std::optional<std::string> HttpReqInfo::header(const std::string& name) const
{
    if (!httpHeader_)
        return std::nullopt;
    if (std::optional<std::string> exact = valueOf(*httpHeader_, name))
        return exact;
    // The map's find is case-sensitive, so "Referer" misses a stored "referer"; among names
    // differing only in case, the first in map order wins.
    for (const auto& [headerName, value] : *httpHeader_)
        if (sameIgnoringCase(headerName, name))
            return value;
    return std::nullopt;
}

std::optional<std::string> HttpReqInfo::parameter(const std::string& name) const
{
    // Unlike header names, parameter names must match in case.
    return valueOf(requestParameter_, name);
}

HttpReqInfo::~HttpReqInfo()
{
    for (std::string* text : {&requestURL_, &requestURI_, &queryString_, &httpBody_})
        orvane::wipe(*text);
    for (auto& item : requestParameter_)
        orvane::wipe(item.second);
}
