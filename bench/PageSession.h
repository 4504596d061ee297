#pragma once
#include <string>
#include <vector>

#include "AgentClient.h"

namespace orvane::bench {

// A page's session with one of the agent's workers: the token of
// "InitDLL=<kind>" ("PKCS11" or "CAPI"), and method calls in it.
class PageSession {
public:
    explicit PageSession(AgentClient& client, const std::string& kind = "PKCS11");
    // The same page session (its token) over another client.
    PageSession(AgentClient& client, const PageSession& same) : client_(client), token_(same.token_) {}

    const std::string& token() const { return token_; }
    std::string call(const std::string& method, const std::vector<std::string>& params = {});
    // Calls the method and throws unless the answer is the one expected.
    void expect(const std::string& method, const std::vector<std::string>& params, const std::string& answer);

private:
    AgentClient& client_;
    std::string token_;
};

} // namespace orvane::bench
