#pragma once
// One parsed request of a page: the request line, the head, the body and the
// form parameters, with the session and service they name.
#include <map>
#include <optional>
#include <string>
#include <utility>

class HttpReqInfo {
public:
    using Dictionary = std::map<std::string, std::string>;

    HttpReqInfo() = default;
    HttpReqInfo(const HttpReqInfo&) = default;
    HttpReqInfo& operator=(const HttpReqInfo&) = default;
    // The texts that may carry a PIN or a key (the request line, the query,
    // the body and the parameter values) are wiped when the request goes.
    ~HttpReqInfo();

    const std::string& requestMethod() const { return requestMethod_; }
    void setRequestMethod(const std::string& value) { requestMethod_ = value; }

    const std::string& requestURL() const { return requestURL_; }
    void setRequestURL(std::string value) { requestURL_ = std::move(value); }

    const std::string& requestProtocol() const { return requestProtocol_; }
    void setRequestProtocol(const std::string& value) { requestProtocol_ = value; }

    const std::string& requestURI() const { return requestURI_; }
    void setRequestURI(const std::string& value) { requestURI_ = value; }

    const std::string& requestReferer() const { return requestReferer_; }
    void setRequestReferer(const std::string& value) { requestReferer_ = value; }

    const std::string& queryString() const { return queryString_; }
    void setQueryString(std::string value) { queryString_ = std::move(value); }

    const std::string& httpBody() const { return httpBody_; }
    void setHttpBody(std::string value) { httpBody_ = std::move(value); }

    const std::string& sessionID() const { return sessionID_; }
    void setSessionID(const std::string& value) { sessionID_ = value; }

    const std::string& requestContextRoot() const { return requestContextRoot_; }
    void setRequestContextRoot(const std::string& value) { requestContextRoot_ = value; }

    const std::string& requestServiceName() const { return requestServiceName_; }
    void setRequestServiceName(const std::string& value) { requestServiceName_ = value; }

    // Absent when the head holds only the request line.
    const std::optional<Dictionary>& httpHeader() const { return httpHeader_; }
    void setHttpHeader(const std::optional<Dictionary>& value) { httpHeader_ = value; }

    const Dictionary& requestParameter() const { return requestParameter_; }
    void setRequestParameter(Dictionary value) { requestParameter_ = std::move(value); }

    // The value of one header (its name in any case) or parameter, absent
    // when it was not sent.
    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> parameter(const std::string& name) const;

private:
    std::string requestMethod_;
    std::string requestURL_;
    std::string requestProtocol_;
    std::string requestURI_;
    std::string requestReferer_;
    std::string queryString_;
    std::string httpBody_;
    std::string sessionID_;
    std::string requestContextRoot_;
    std::string requestServiceName_;
    std::optional<Dictionary> httpHeader_;
    Dictionary requestParameter_;
};
