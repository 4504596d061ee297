#include "HttpReqInfo.h"

#include "orvane/Secret.h"

namespace {

std::optional<std::string> valueOf(const HttpReqInfo::Dictionary& dictionary, const std::string& name) {
    const auto found = dictionary.find(name);
    if (found == dictionary.end())
        return std::nullopt;
    return found->second;
}

} // namespace

std::optional<std::string> HttpReqInfo::header(const std::string& name) const {
    if (!httpHeader_)
        return std::nullopt;
    return valueOf(*httpHeader_, name);
}

std::optional<std::string> HttpReqInfo::parameter(const std::string& name) const {
    return valueOf(requestParameter_, name);
}

HttpReqInfo::~HttpReqInfo() {
    for (std::string* text : {&requestURL_, &requestURI_, &queryString_, &httpBody_})
        orvane::wipe(*text);
    for (auto& item : requestParameter_)
        orvane::wipe(item.second);
}
