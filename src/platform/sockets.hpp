#pragma once
// What the server core needs of sockets beyond Asio: ending a connection that another thread is blocked on.
#include <chrono>
#include <cstdint>
#include <system_error>

namespace vt::platform {

// A socket as the system names it (Asio's native_handle()).
using SocketHandle = std::intptr_t;

// Sets a listening socket, before it binds, so that no other socket can bind its address while it
// listens. On Windows that takes SO_EXCLUSIVEADDRUSE: the system's default, and SO_REUSEADDR all the more,
// let another program bind the same 127.0.0.1 port and take the connections meant for us. On Linux no
// second socket can bind a listening one's address anyway; SO_REUSEADDR lets a server that restarts on a
// fixed port bind it while the last run's closed connections wait out TIME_WAIT. Gives the system's error.
std::error_code reserveListeningAddress(SocketHandle socket);

// Ends reads and writes on the socket, so a thread blocked in accept, read or write on it returns with
// an error. The socket stays open: its owner closes it.
void interruptSocket(SocketHandle socket);

// Reads and drops what the peer still sends, until it closes its side, the socket fails, the peer has
// been silent for `quietLimit` or `totalLimit` has passed. Closing a socket with input unread makes the
// system send a reset, and a reset makes the peer's system drop a reply it has received but not yet
// handed over: a client still sending a body it was refused would never read why. A client that keeps
// sending is read on however slow the machine (a busy one sends a large body in seconds), up to the
// total. Returns at once when this side's reading has already been ended (interruptSocket): nothing more
// could be read.
void lingerUntilPeerCloses(SocketHandle socket, std::chrono::milliseconds quietLimit,
                           std::chrono::milliseconds totalLimit);

// The peer has closed its side of the connection or reset it, seen at once, without waiting and without
// taking anything from the socket: a handler at work on a long reply learns that nobody waits for it any
// more. Bytes the peer sent that nobody has read yet hide a close behind them, and count as open.
bool peerHasClosed(SocketHandle socket);

} // namespace vt::platform
