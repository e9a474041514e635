#pragma once
// What the server core needs of sockets beyond Asio: ending a connection that another thread is blocked on.
#include <chrono>
#include <cstdint>

namespace vt::platform {

// A socket as the system names it (Asio's native_handle()).
using SocketHandle = std::intptr_t;

// Ends reads and writes on the socket, so a thread blocked in accept, read or write on it returns with
// an error. The socket stays open: its owner closes it.
void interruptSocket(SocketHandle socket);

// Reads and drops what the peer still sends, until it closes its side, the socket fails or the time is
// up. Closing a socket with input unread makes the system send a reset, and a reset makes the peer's
// system drop a reply it has received but not yet handed over: a client still sending a body it was
// refused would never read why. Returns at once when this side's reading has already been ended
// (interruptSocket): nothing more could be read.
void lingerUntilPeerCloses(SocketHandle socket, std::chrono::milliseconds limit);

} // namespace vt::platform
