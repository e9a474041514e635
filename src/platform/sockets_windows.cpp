#include "platform/sockets.hpp"

#include <winsock2.h>

namespace vt::platform {

// shutdown, not closesocket: the owner still closes the socket, and a handle closed under another
// thread could be reused before that thread's call returns.
void interruptSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

} // namespace vt::platform
