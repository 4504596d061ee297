/*
 * Posts InitDLL to open a page session and puts the token from its answer into the form of each
 * later method call, so a call needs a session that opened first.
 */
#include "PageSession.h"

#include <stdexcept>

#include "AgentTestSupport.h"
#include "TokenTestSupport.h"

namespace orvane::bench {

PageSession::PageSession(AgentClient& client, const std::string& kind)
    : client_(client), token_(orvane::test::tokenOf(client.post("InitDLL=" + kind)))
{
    // Throwing here means no session object is left holding an empty token.
    if (token_.empty())
        throw std::runtime_error("InitDLL=" + kind + " gave no session token");
}

std::string PageSession::call(const std::string& method, const std::vector<std::string>& params)
{
    return client_.post(orvane::test::methodForm(token_, method, params));
}

void PageSession::expect(const std::string& method, const std::vector<std::string>& params, const std::string& answer)
{
    const std::string got = call(method, params);
    if (got != answer)
        throw std::runtime_error(method + " answered " + got + " instead of " + answer);
}

} // namespace orvane::bench
