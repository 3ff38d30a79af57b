// The server's listening end through standalone Asio: the one event loop of the virtual board,
// for its accepts, its pause when out of descriptors, and the wake-up that stops it.
#include "sim/vboard_listener.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "sim/vboard_asio.h"

namespace {

using vboard_asio::Endpoint;
using vboard_asio::ErrnoOf;
using vboard_asio::Socket;

constexpr int kListenBacklog = 64;
constexpr std::chrono::milliseconds kProbeWait{1000};
constexpr std::chrono::milliseconds kOutOfDescriptorsPause{10};

} // namespace

struct CVBoardListener::IMPL {
    // The connected sockets' context, which the accepted ones join.
    const std::shared_ptr<asio::io_context> peers = vboard_asio::SocketContext();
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
                    *why = "cannot check the socket " + where + ": " + VBoardErrorText(err);
                    return false;
                }
                vboard_system::RemoveStaleSocketFile(address.path);
                break;
            }
            case vboard_system::ESocketFile::None:
                break;
            }
        }
        const Endpoint endpoint = vboard_asio::EndpointOf(address);
        asio::error_code ec;
        m->acceptor.open(endpoint.protocol(), ec);
        if (ec) {
            *why = "cannot create a socket: " + VBoardErrorText(ErrnoOf(ec));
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
            *why = "cannot listen on " + where + ": " + VBoardErrorText(ErrnoOf(ec));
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
    acceptor.async_accept(*peers, [this](const asio::error_code& ec, Socket peer) {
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
            vboard_asio::Prepare(peer, address.tcp, prepared);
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
