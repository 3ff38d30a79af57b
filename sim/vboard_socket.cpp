// The virtual board's connections through standalone Asio. Sockets of either family are Asio's
// generic stream sockets; each end uses them non-blocking and synchronously, so no event loop
// runs for them, and waits go to vboard_system::WaitForSocket. Only the listening end runs an
// event loop: its accepts, its pause when out of descriptors, and the wake-up that stops it.
#include "sim/vboard_socket.h"

#include <asio.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "sim/vboard_system.h"

namespace {

using Socket = asio::generic::stream_protocol::socket;
using Endpoint = asio::generic::stream_protocol::endpoint;
using SocketError = asio::detail::socket_option::integer<SOL_SOCKET, SO_ERROR>;

constexpr int kListenBacklog = 64;
constexpr std::chrono::milliseconds kConnectRetryPause{5};
constexpr std::chrono::milliseconds kProbeWait{1000};
constexpr std::chrono::milliseconds kOutOfDescriptorsPause{10};

// The context every connected socket belongs to. Nothing runs it (the sockets are used
// synchronously), and it is never destroyed, so that a socket held by a static object may end
// at any time, after it too.
asio::io_context& SocketContext()
{
    static asio::io_context* context = [] {
        vboard_system::StartSockets();
        return new asio::io_context(1);
    }();
    return *context;
}

// The errno value of a socket failure, on every system.
int ErrnoOf(const asio::error_code& ec)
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

bool NothingYet(const asio::error_code& ec)
{
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// A Unix domain socket's connect that found the server's queue of new connections full: EAGAIN,
// which Asio reports as no_buffer_space on Linux (for TCP it means no local port is free).
bool QueueFull(const asio::error_code& ec)
{
    return NothingYet(ec) || ec == asio::error::no_buffer_space;
}

// Where the address points. Throws std::system_error for a path too long for a socket.
Endpoint EndpointOf(const VBOARDADDRESS& address)
{
    if (address.tcp)
        return Endpoint(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), address.port));
    return Endpoint(asio::local::stream_protocol::endpoint(address.path));
}

// Ready for this end's use: non-blocking, and on TCP each frame goes out at once.
void Prepare(Socket& socket, bool tcp, asio::error_code& ec)
{
    socket.non_blocking(true, ec);
    if (!ec && tcp)
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

} // namespace

// ---------------------------------------------------------------------------------------------
std::string VBOARDADDRESS::Text() const
{
    return tcp ? kVBoardTcpPrefix + std::to_string(port) : path;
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
struct CVBoardSocket::IMPL {
    Socket socket{SocketContext()};
    vboard_system::CSocketWake wake;
};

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
        const Endpoint endpoint = EndpointOf(address);
        asio::error_code ec;
        s.open(endpoint.protocol(), ec);
        if (!ec)
            Prepare(s, address.tcp, ec);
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
        if (ec == asio::error::interrupted)
            continue;
        if (ec == asio::error::eof)
            return 0;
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
        if (ec == asio::error::interrupted)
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
    return ec && !NothingYet(ec) && ec != asio::error::interrupted;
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

// ---------------------------------------------------------------------------------------------
struct CVBoardListener::IMPL {
    asio::io_context context{1};
    asio::basic_socket_acceptor<asio::generic::stream_protocol> acceptor{context};
    asio::steady_timer pause{context};
    VBOARDADDRESS address;
    std::uint64_t socketFile = 0; // what identifies our socket file, 0 on TCP
    const std::function<void(CVBoardSocket&&)>* admit = nullptr;
    const std::function<void()>* outOfDescriptors = nullptr;

    void Accept();
};

CVBoardListener::CVBoardListener() : m(std::make_unique<IMPL>())
{
    vboard_system::StartSockets();
}

CVBoardListener::~CVBoardListener()
{
    Close();
}

bool CVBoardListener::Listen(const VBOARDADDRESS& address, std::string* why)
{
    Close();
    m->address = address;
    const std::string where = address.Text();
    try {
        if (!address.tcp) {
            // A socket file may be left over from a server that died; one that answers belongs
            // to a live server and is left alone.
            switch (vboard_system::InspectSocketFile(address.path, why)) {
            case vboard_system::ESocketFile::Other:
                return false;
            case vboard_system::ESocketFile::Socket: {
                CVBoardSocket probe;
                const int err = probe.Connect(address, kProbeWait);
                if (err == 0) {
                    *why = "another ferrow-vboard is already serving on " + where;
                    return false;
                }
                if (err != ECONNREFUSED) {
                    *why = "cannot check the socket " + where + ": " + std::strerror(err);
                    return false;
                }
                vboard_system::RemoveStaleSocketFile(address.path);
                break;
            }
            case vboard_system::ESocketFile::None:
                break;
            }
        }
        const Endpoint endpoint = EndpointOf(address);
        asio::error_code ec;
        m->acceptor.open(endpoint.protocol(), ec);
        if (ec) {
            *why = "cannot create a socket: " + std::string(std::strerror(ErrnoOf(ec)));
            return false;
        }
        if (address.tcp)
            vboard_system::PrepareTcpListener(std::uintptr_t(m->acceptor.native_handle()));
        {
            // Nobody else may reach the socket file in the moment between its bind and chmod.
            const vboard_system::CPrivateFiles privately;
            m->acceptor.bind(endpoint, ec);
        }
        if (!ec && !address.tcp)
            m->socketFile = vboard_system::SecureSocketFile(address.path);
        if (!ec)
            m->acceptor.listen(kListenBacklog, ec);
        if (!ec && address.tcp) {
            // The port the system gave, for port 0.
            const Endpoint local = m->acceptor.local_endpoint(ec);
            asio::ip::tcp::endpoint tcp;
            if (!ec && local.size() <= tcp.capacity()) {
                std::memcpy(tcp.data(), local.data(), local.size());
                m->address.port = tcp.port();
            }
        }
        if (ec) {
            const bool bound = m->socketFile != 0;
            *why = "cannot listen on " + where + ": " + std::strerror(ErrnoOf(ec));
            m->acceptor.close(ec);
            if (bound)
                vboard_system::RemoveSocketFile(address.path, m->socketFile);
            m->socketFile = 0;
            return false;
        }
        return true;
    } catch (const std::system_error& e) {
        *why = e.code() == asio::error::name_too_long ? "socket path is too long: " + where
                                                      : "cannot listen on " + where + ": " + e.what();
        return false;
    }
}

const VBOARDADDRESS& CVBoardListener::Address() const
{
    return m->address;
}

void CVBoardListener::IMPL::Accept()
{
    acceptor.async_accept(SocketContext(), [this](const asio::error_code& ec, Socket peer) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system) {
            // Out of descriptors: the waiting connection stays queued; make room and try again
            // shortly rather than spin on it.
            (*outOfDescriptors)();
            pause.expires_after(kOutOfDescriptorsPause);
            pause.async_wait([this](const asio::error_code& waited) {
                if (!waited)
                    Accept();
            });
            return;
        }
        if (!ec) {
            asio::error_code prepared;
            Prepare(peer, address.tcp, prepared);
            if (!prepared) {
                CVBoardSocket connection;
                connection.m->socket = std::move(peer);
                (*admit)(std::move(connection));
            }
        }
        Accept();
    });
}

void CVBoardListener::Serve(const std::function<void(CVBoardSocket&&)>& admit,
                            const std::function<void()>& outOfDescriptors)
{
    if (!m->acceptor.is_open())
        return;
    m->admit = &admit;
    m->outOfDescriptors = &outOfDescriptors;
    m->Accept();
    m->context.run();
}

void CVBoardListener::Stop()
{
    m->context.stop();
}

void CVBoardListener::Close()
{
    asio::error_code ignored;
    m->pause.cancel();
    if (m->acceptor.is_open())
        m->acceptor.close(ignored);
    if (m->socketFile != 0)
        vboard_system::RemoveSocketFile(m->address.path, m->socketFile);
    m->socketFile = 0;
}
