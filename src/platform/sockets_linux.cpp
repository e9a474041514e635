#include "platform/sockets.hpp"

#include <sys/socket.h>

namespace vt::platform {

void interruptSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

} // namespace vt::platform
