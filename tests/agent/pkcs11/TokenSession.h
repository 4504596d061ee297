#pragma once
// A page's session with the token service of the agent on 127.0.0.1:45500,
// over HTTPS with curl.
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "TokenTestSupport.h"

namespace orvane::test {

class TokenSession {
public:
    // Opens a session with "InitDLL=PKCS11".
    explicit TokenSession(std::string caFile) : caFile_(std::move(caFile))
    {
        token_ = tokenOf(curlPostForm(caFile_, "InitDLL=PKCS11"));
    }

    const std::string& token() const { return token_; }

    // The answer body of one method call with Param1, Param2, ...; a call
    // that waits for windows the test answers is given a longer `limit`.
    std::string call(const std::string& method, const std::vector<std::string>& params = {},
                     std::chrono::seconds limit = 15s) const
    {
        return curlPostForm(caFile_, methodForm(token_, method, params), limit);
    }

    // Answers the challenge as a page holding the text does; the answer body.
    std::string authenticate(const std::string& peerAuthText) const
    {
        const std::string challenge = resultOf(call("GetServerAuth"));
        return call("VerifyServerResponse", {responseTo(peerAuthText, challenge)});
    }

private:
    std::string caFile_;
    std::string token_;
};

} // namespace orvane::test
