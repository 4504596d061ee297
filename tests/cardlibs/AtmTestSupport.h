// Helpers of the chip financial card tests: a controller whose gate is
// opened the way a peer opens it, answers computed with the openssl tool.
#pragma once

#include <cstdint>
#include <string>

#include "AtmDigest.h"
#include "CZELAATMCtrl.h"

namespace atmtest {

// N of the controller's current challenge, read from its server code.
std::uint32_t challengeNumber(const zelaatm::CZELAATMCtrl& ctrl);

// Issues a challenge and answers it correctly.
void openGate(zelaatm::CZELAATMCtrl& ctrl);

} // namespace atmtest
