// A private network namespace for tests that listen on loopback ports, so
// that parallel runs on one machine never meet.
#ifndef ORVANE_TEST_SUPPORT_NET_NAMESPACE_H
#define ORVANE_TEST_SUPPORT_NET_NAMESPACE_H

#include <sys/types.h>

namespace orvane::test {

// Maps the calling user to root inside a user namespace just entered.
void mapToRoot(uid_t uid, gid_t gid);

// Brings the loopback interface of the current network namespace up.
void loopbackUp();

// Enters a new network namespace (inside a new user namespace when not
// root) with its loopback interface up. Call it before any thread starts;
// throws std::runtime_error on failure.
void enterNetworkNamespace();

} // namespace orvane::test

#endif
