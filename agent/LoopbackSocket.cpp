#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>

namespace {

// The port may lie in the range the kernel picks source ports from. With
// nothing listening there, a connect that happens to be given the port itself
// as its source meets its own SYN and succeeds: the socket is connected to
// itself, not to a server.
bool connectedToItself(int fd)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 && local.sin_port == peer.sin_port &&
           local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

// Closing such a socket normally would leave it in TIME_WAIT on the port for a
// minute, and bind() of a server there fails all that time; a reset leaves
// nothing behind.
void closeWithReset(UniqueFd& fd)
{
    const linger reset{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    fd.reset();
}

} // namespace

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

UniqueFd connectLoopback(int port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fd;
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fd.reset();
    else if (connectedToItself(fd.get()))
        closeWithReset(fd);
    return fd;
}
