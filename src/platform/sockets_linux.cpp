#include "platform/sockets.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace vt::platform {

void interruptSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void lingerUntilPeerCloses(SocketHandle socket, std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(socket);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char sink[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd ready{fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return;
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;
    }
}

} // namespace vt::platform
