#include "platform/sockets.hpp"

#include <windows.h>
#include <winsock2.h>

#include <algorithm>

namespace vt::platform {

std::error_code reserveListeningAddress(SocketHandle socket) {
    const BOOL one = TRUE;
    if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&one), sizeof one) == SOCKET_ERROR)
        return {WSAGetLastError(), std::system_category()};
    return {};
}

// shutdown, not closesocket: the owner still closes the socket, and a handle closed under another
// thread could be reused before that thread's call returns. A blocked accept (which shutdown leaves
// waiting) and a blocked read on a connection whose peer stays silent return once their pending I/O is
// cancelled.
void interruptSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

void lingerUntilPeerCloses(SocketHandle socket, std::chrono::milliseconds quietLimit,
                           std::chrono::milliseconds totalLimit) {
    const auto handle = static_cast<SOCKET>(socket);
    const auto end = std::chrono::steady_clock::now() + totalLimit;
    auto quietEnd = std::chrono::steady_clock::now() + quietLimit;
    // Read before waiting, and without blocking: select never reports a socket whose reading has been
    // ended here (a closing server's) as readable, where Linux's poll does, so only a read tells (it fails
    // at once with WSAESHUTDOWN) and the wait would otherwise run its full limit.
    u_long nonBlocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &nonBlocking) == SOCKET_ERROR) return;
    char sink[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(std::min(end, quietEnd) -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        int n = ::recv(handle, sink, sizeof sink, 0);
        if (n > 0) {
            quietEnd = std::chrono::steady_clock::now() + quietLimit;
            continue;
        }
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle, &readable);
        timeval wait{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
        if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) return;
    }
}

// select with no wait first: the socket may be a blocking one, and a peek on it with nothing to read
// would wait for the peer.
bool peerHasClosed(SocketHandle socket) {
    const auto handle = static_cast<SOCKET>(socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle, &readable);
    timeval now{0, 0};
    const int ready = ::select(0, &readable, nullptr, nullptr, &now);
    if (ready == SOCKET_ERROR) return true;
    if (ready == 0) return false;
    char byte = 0;
    const int n = ::recv(handle, &byte, 1, MSG_PEEK);
    if (n > 0) return false;
    return n == 0 || WSAGetLastError() != WSAEWOULDBLOCK;
}

} // namespace vt::platform
