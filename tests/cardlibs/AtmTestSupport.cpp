/*
 * Opens a controller's gate by issuing a challenge first and then answering with the digest for
 * its number plus one.
 */
#include "AtmTestSupport.h"

#include <stdexcept>

namespace orvane::test {

std::uint32_t challengeNumber(const zelaatm::CZELAATMCtrl& ctrl)
{
    return numberOfServerCode(ctrl.GetServerCode());
}

void openGate(zelaatm::CZELAATMCtrl& ctrl)
{
    ctrl.GetServerAuth();
    if (ctrl.VerifyServerResponse(opensslChallengeDigest(kPeerText, challengeNumber(ctrl) + 1)) != 0)
        throw std::runtime_error("the gate did not open");
}

} // namespace orvane::test
