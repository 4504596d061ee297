#pragma once
// The IPv4 loopback address the server listens on, and a plain TCP
// connection to it.
#include <netinet/in.h>

#include "UniqueFd.h"

// 127.0.0.1 at the port.
sockaddr_in loopbackAddress(int port);

// A blocking TCP connection to 127.0.0.1 at the port; invalid when nothing
// there accepted it.
UniqueFd connectLoopback(int port);
