#pragma once
// What the server core needs of sockets beyond Asio: ending a connection that another thread is blocked on.
#include <cstdint>

namespace vt::platform {

// A socket as the system names it (Asio's native_handle()).
using SocketHandle = std::intptr_t;

// Ends reads and writes on the socket, so a thread blocked in accept, read or write on it returns with
// an error. The socket stays open: its owner closes it.
void interruptSocket(SocketHandle socket);

} // namespace vt::platform
