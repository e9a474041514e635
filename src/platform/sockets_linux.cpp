#include "platform/sockets.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace vt::platform {

std::error_code reserveListeningAddress(SocketHandle socket) {
    const int one = 1;
    if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        return {errno, std::system_category()};
    return {};
}

void interruptSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void lingerUntilPeerCloses(SocketHandle socket, std::chrono::milliseconds quietLimit,
                           std::chrono::milliseconds totalLimit) {
    const int fd = static_cast<int>(socket);
    const auto end = std::chrono::steady_clock::now() + totalLimit;
    auto quietEnd = std::chrono::steady_clock::now() + quietLimit;
    char sink[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(end, quietEnd) -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd ready{fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return;
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;
        quietEnd = std::chrono::steady_clock::now() + quietLimit;
    }
}

bool peerHasClosed(SocketHandle socket) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return false;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

} // namespace vt::platform
