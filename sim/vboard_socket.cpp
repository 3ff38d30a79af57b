// The virtual board's connections through standalone Asio. Sockets of either family are Asio's
// generic stream sockets; each end uses them non-blocking and synchronously, so no event loop
// runs for them, and waits go to vboard_system::WaitForSocket.
#include "sim/vboard_socket.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "sim/vboard_asio.h"

namespace {

using vboard_asio::Endpoint;
using vboard_asio::ErrnoOf;
using vboard_asio::Socket;
using SocketError = asio::detail::socket_option::integer<SOL_SOCKET, SO_ERROR>;

constexpr std::chrono::milliseconds kConnectRetryPause{5};

// Whether ec is the system's code what. Told by address and value alone, never by a call on
// the category: the categories are statics of Asio's, and the transport library's unload hook
// closes sockets after they have gone.
bool Is(const asio::error_code& ec, asio::error::basic_errors what)
{
    return &ec.category() == &asio::error::get_system_category() && ec.value() == what;
}

bool NothingYet(const asio::error_code& ec)
{
    return Is(ec, asio::error::would_block) || Is(ec, asio::error::try_again);
}

bool Interrupted(const asio::error_code& ec)
{
    return Is(ec, asio::error::interrupted);
}

// A Unix domain socket's connect that found the server's queue of new connections full: EAGAIN,
// which Asio reports as no_buffer_space on Linux (for TCP it means no local port is free).
bool QueueFull(const asio::error_code& ec)
{
    return NothingYet(ec) || ec == asio::error::no_buffer_space;
}

} // namespace

// ---------------------------------------------------------------------------------------------
std::shared_ptr<asio::io_context> vboard_asio::SocketContext()
{
    static std::mutex lock;
    static std::weak_ptr<asio::io_context> shared;
    std::lock_guard guard(lock);
    std::shared_ptr<asio::io_context> context = shared.lock();
    if (!context) {
        vboard_system::StartSockets();
        context = std::make_shared<asio::io_context>(1);
        shared = context;
    }
    return context;
}

int vboard_asio::ErrnoOf(const asio::error_code& ec)
{
    struct {
        asio::error::basic_errors asio;
        int err;
    } const known[] = {
        {asio::error::connection_refused, ECONNREFUSED}, {asio::error::timed_out, ETIMEDOUT},
        {asio::error::access_denied, EACCES},            {asio::error::name_too_long, ENAMETOOLONG},
        {asio::error::address_in_use, EADDRINUSE},       {asio::error::no_descriptors, EMFILE},
        {asio::error::no_memory, ENOMEM},                {asio::error::no_buffer_space, ENOBUFS},
        {asio::error::invalid_argument, EINVAL},         {asio::error::network_unreachable, ENETUNREACH},
        {asio::error::connection_reset, ECONNRESET},     {asio::error::address_family_not_supported, EAFNOSUPPORT},
    };
    for (const auto& k : known)
        if (ec == k.asio)
            return k.err;
    if (ec == std::errc::no_such_file_or_directory)
        return ENOENT;
    if (ec == std::errc::not_a_directory)
        return ENOTDIR;
    if (ec == std::errc::permission_denied)
        return EACCES;
    return EIO;
}

vboard_asio::Endpoint vboard_asio::EndpointOf(const VBOARDADDRESS& address)
{
    if (address.tcp)
        return Endpoint(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), address.port));
    return Endpoint(asio::local::stream_protocol::endpoint(address.path));
}

void vboard_asio::Prepare(Socket& socket, bool tcp, asio::error_code& ec)
{
    socket.non_blocking(true, ec);
    if (!ec && tcp)
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

// ---------------------------------------------------------------------------------------------
std::string VBOARDADDRESS::Text() const
{
    return tcp ? kVBoardTcpPrefix + std::to_string(port) : path;
}

std::string VBoardErrorText(int err)
{
    struct {
        int err;
        const char* text;
    } const socketCodes[] = {
        {ECONNREFUSED, "Connection refused"},   {ETIMEDOUT, "Connection timed out"},
        {EADDRINUSE, "Address already in use"}, {ECONNRESET, "Connection reset by peer"},
        {ENOBUFS, "No buffer space available"}, {ENETUNREACH, "Network is unreachable"},
        {EAFNOSUPPORT, "Address family not supported by protocol"},
    };
    for (const auto& code : socketCodes)
        if (code.err == err)
            return code.text;
    return std::strerror(err);
}

bool VBoardParseAddress(const std::string& text, VBOARDADDRESS& address, std::string* why)
{
    address = VBOARDADDRESS{};
    if (text.rfind("tcp:", 0) == 0) {
        const std::string prefix = kVBoardTcpPrefix;
        const std::string port = text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
        unsigned long value = 0;
        const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        if (digits)
            value = std::stoul(port);
        if (!digits || value > 65535) {
            *why = "'" + text + "' is not tcp:127.0.0.1:PORT with a PORT of 0 to 65535 (the virtual board listens on "
                   "the loopback address only)";
            return false;
        }
        address.tcp = true;
        address.port = std::uint16_t(value);
        return true;
    }
    if (text.empty()) {
        *why = "no socket path";
        return false;
    }
    if (!vboard_system::HasUnixSockets()) {
        *why = "'" + text + "': Unix domain sockets are not available here; use tcp:127.0.0.1:PORT";
        return false;
    }
    address.path = text;
    return true;
}

// ---------------------------------------------------------------------------------------------
CVBoardSocket::CVBoardSocket() : m(std::make_unique<IMPL>()) {}

CVBoardSocket::~CVBoardSocket()
{
    if (m)
        Close();
}

CVBoardSocket::CVBoardSocket(CVBoardSocket&&) noexcept = default;
CVBoardSocket& CVBoardSocket::operator=(CVBoardSocket&&) noexcept = default;

int CVBoardSocket::Connect(const VBOARDADDRESS& address, std::chrono::milliseconds wait)
{
    Close();
    if (address.tcp && address.port == 0)
        return EINVAL;
    m->wake.Reset();
    Socket& s = m->socket;
    try {
        const Endpoint endpoint = vboard_asio::EndpointOf(address);
        asio::error_code ec;
        s.open(endpoint.protocol(), ec);
        if (!ec)
            vboard_asio::Prepare(s, address.tcp, ec);
        if (ec) {
            Close();
            return ErrnoOf(ec);
        }
        // Connected without blocking: a server that stopped accepting (hung) has a full queue,
        // and a blocking connect would wait for it without end. (Asio's own connect waits for
        // as long as it takes, so the system's call is made through Asio's portable layer.)
        const auto giveUpAt = Clock::now() + wait;
        for (;;) {
            asio::detail::socket_ops::connect(s.native_handle(), endpoint.data(), endpoint.size(), ec);
            if (!ec)
                return 0;
            if (ec == asio::error::interrupted)
                continue;
            if (address.tcp && (ec == asio::error::in_progress || ec == asio::error::would_block)) {
                // TCP connects in the background: it is done when the socket can be written.
                SocketError result;
                if (!vboard_system::WaitForSocket(std::uintptr_t(s.native_handle()), true, giveUpAt, m->wake)) {
                    ec = asio::error::timed_out;
                } else if (s.get_option(result, ec), !ec && result.value() != 0) {
                    ec = asio::error_code(result.value(), asio::error::get_system_category());
                }
                if (!ec)
                    return 0;
            } else if (!address.tcp && QueueFull(ec)) {
                // The server's queue of new connections is full for now.
                if (Clock::now() < giveUpAt) {
                    std::this_thread::sleep_for(kConnectRetryPause);
                    continue;
                }
                ec = asio::error::timed_out;
            }
            Close();
            return ErrnoOf(ec);
        }
    } catch (const std::system_error& e) {
        Close();
        return e.code() == asio::error::name_too_long ? ENAMETOOLONG : ErrnoOf(e.code());
    }
}

bool CVBoardSocket::IsOpen() const
{
    return m->socket.is_open();
}

long CVBoardSocket::ReceiveNow(void* buffer, std::size_t size)
{
    for (;;) {
        asio::error_code ec;
        const std::size_t n = m->socket.receive(asio::buffer(buffer, size), 0, ec);
        if (!ec)
            return long(n);
        if (Interrupted(ec))
            continue;
        // The end of the stream (Asio's eof) is a failure like any other.
        return NothingYet(ec) ? kNothingYet : kBroken;
    }
}

long CVBoardSocket::ReceiveSleeping(void* buffer, std::size_t size)
{
    // Callers have just found nothing, mostly: the wait comes first.
    for (;;) {
        WaitReadable(Clock::time_point::max());
        const long n = ReceiveNow(buffer, size);
        if (n != kNothingYet)
            return n;
    }
}

bool CVBoardSocket::WaitReadable(Clock::time_point deadline)
{
    if (!m->socket.is_open())
        return true;
    return vboard_system::WaitForSocket(std::uintptr_t(m->socket.native_handle()), false, deadline, m->wake);
}

long CVBoardSocket::SendNow(std::span<const std::uint8_t> bytes)
{
    for (;;) {
        asio::error_code ec;
        const std::size_t n = m->socket.send(asio::buffer(bytes.data(), bytes.size()), 0, ec);
        if (!ec)
            return long(n);
        if (Interrupted(ec))
            continue;
        return NothingYet(ec) ? 0 : kBroken;
    }
}

bool CVBoardSocket::SendAll(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const long n = SendNow(bytes);
        if (n == kBroken)
            return false;
        if (n == 0)
            vboard_system::WaitForSocket(std::uintptr_t(m->socket.native_handle()), true, Clock::time_point::max(),
                                         m->wake);
        bytes = bytes.subspan(std::size_t(n));
    }
    return true;
}

bool CVBoardSocket::PeerGone()
{
    std::uint8_t byte;
    asio::error_code ec;
    m->socket.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, ec);
    return ec && !NothingYet(ec) && !Interrupted(ec);
}

void CVBoardSocket::Shutdown()
{
    asio::error_code ignored;
    m->socket.shutdown(asio::socket_base::shutdown_both, ignored);
    m->wake.Shutdown();
}

void CVBoardSocket::Close()
{
    asio::error_code ignored;
    m->socket.close(ignored);
}
