// What the virtual board's socket (vboard_socket.cpp) and the server's listening end
// (vboard_listener.cpp) share of Asio. Only those two files include it.
#pragma once

#include <asio.hpp>

#include <memory>

#include "sim/vboard_socket.h"
#include "sim/vboard_system.h"

namespace vboard_asio {

using Socket = asio::generic::stream_protocol::socket;
using Endpoint = asio::generic::stream_protocol::endpoint;

// The context the connected sockets belong to. Nothing runs it (the sockets are used
// synchronously). Each socket holds it, so that it ends after the last of them, whenever that is
// (a socket held by a static object ends when the program or the transport library does).
std::shared_ptr<asio::io_context> SocketContext();
// The errno value of a socket failure, on every system.
int ErrnoOf(const asio::error_code& ec);
// Where the address points. Throws std::system_error for a path too long for a socket.
Endpoint EndpointOf(const VBOARDADDRESS& address);
// Ready for this end's use: non-blocking, and on TCP each frame goes out at once.
void Prepare(Socket& socket, bool tcp, asio::error_code& ec);

} // namespace vboard_asio

struct CVBoardSocket::IMPL {
    const std::shared_ptr<asio::io_context> context = vboard_asio::SocketContext();
    vboard_asio::Socket socket{*context};
    vboard_system::CSocketWake wake;
};
