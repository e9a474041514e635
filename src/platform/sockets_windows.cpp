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

} // namespace vt::platform
