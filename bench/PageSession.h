#pragma once
#include <string>
#include <vector>

#include "AgentClient.h"

namespace orvane::bench {

// A page's session with the token service: the token of "InitDLL=PKCS11",
// and method calls in it.
class PageSession {
public:
    explicit PageSession(AgentClient& client);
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
