#include "platform/sockets.hpp"

#include <windows.h>
#include <winsock2.h>

namespace vt::platform {

// shutdown, not closesocket: the owner still closes the socket, and a handle closed under another
// thread could be reused before that thread's call returns. A blocked accept (which shutdown leaves
// waiting) and a blocked read on a connection whose peer stays silent return once their pending I/O is
// cancelled.
void interruptSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

void lingerUntilPeerCloses(SocketHandle socket, std::chrono::milliseconds limit) {
    const auto handle = static_cast<SOCKET>(socket);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char sink[16384];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle, &readable);
        timeval wait{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
        if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) return;
        int n = ::recv(handle, sink, sizeof sink, 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
        if (n <= 0) return;
    }
}

} // namespace vt::platform
