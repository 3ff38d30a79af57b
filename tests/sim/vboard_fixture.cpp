// What the tests of the virtual board server share.
#include "vboard_fixture.h"

#include <filesystem>
#include <random>

#include "sim/vboard_key.h"
#include "sim/vboard_system.h"

namespace vboard_test {

VBOARDTESTOPTIONS Options(const std::string& boards, unsigned latencyUs, const std::string& stateDir,
                          const std::string& socketPath, bool tcp)
{
    VBOARDTESTOPTIONS options;
    options.boards = boards;
    options.latencyUs = latencyUs;
    options.stateDir = stateDir;
    options.socketPath = socketPath;
    options.tcp = tcp;
    return options;
}

// The body is the operation byte followed by the raw characters, with no length or terminator of
// its own.
Bytes KeyRequest(const std::string& text)
{
    Bytes body{std::uint8_t(EVBoardOp::Key)};
    for (const char c : text)
        body.push_back(std::uint8_t(c));
    return body;
}

std::vector<bool> OnTcp()
{
    if (vboard_system::HasUnixSockets())
        return {false, true};
    return {true};
}

// The result becomes part of the test's name, so it must differ for each parameter and hold no
// spaces or punctuation.
std::string TransportName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Tcp" : "UnixSocket";
}

// A failed parse or connect is not reported here; the socket stays closed, and later Send and
// Receive calls fail instead.
RAWCONN::RAWCONN(const std::string& address, bool showKey)
{
    VBOARDADDRESS where;
    std::string why;
    if (!VBoardParseAddress(address, where, &why) || m_socket.Connect(where, 1s) != 0)
        return;
    std::string key;
    if (where.tcp && showKey && VBoardReadKey(key, &why)) {
        Send(Frame(KeyRequest(key)));
        // The reply to the key is read and dropped, so that the test's first Receive gets the
        // answer to its own request.
        Receive();
    }
}

bool RAWCONN::Send(const Bytes& bytes)
{
    return m_socket.IsOpen() && m_socket.SendAll(bytes);
}

// A frame is a four-byte length, low byte first, then the body: 02 01 00 00 announces 258 bytes. A
// time-out or an oversized length also gives nothing.
std::optional<Bytes> RAWCONN::Receive()
{
    std::uint8_t head[4];
    if (!ReceiveAll(head, 4))
        return std::nullopt;
    Bytes body(std::size_t(head[0] | head[1] << 8 | head[2] << 16 | head[3] << 24));
    if (body.size() > kVBoardMaxBody || !ReceiveAll(body.data(), body.size()))
        return std::nullopt;
    return body;
}

Bytes RAWCONN::Frame(const Bytes& body)
{
    CVBoardWriter w;
    w.Bytes(body);
    return w.Frame();
}

// The two-second deadline covers all n bytes together, not each piece that arrives.
bool RAWCONN::ReceiveAll(std::uint8_t* out, std::size_t n)
{
    const auto until = Clock::now() + 2s;
    for (std::size_t done = 0; done < n;) {
        if (!m_socket.IsOpen() || !m_socket.WaitReadable(until))
            return false;
        const long r = m_socket.ReceiveNow(out + done, n - done);
        // This must be tested before the check below: nothing yet means wait again, while other
        // results of zero or less end the read.
        if (r == CVBoardSocket::kNothingYet)
            continue;
        if (r <= 0)
            return false;
        done += std::size_t(r);
    }
    return true;
}

CTempFolder::CTempFolder()
{
    namespace fs = std::filesystem;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const fs::path folder = fs::temp_directory_path() / ("ferrow-vboard-" + std::to_string(random() % 100000000));
        // create_directory returns false when the folder already exists, so the loop tries another
        // number and never adopts a folder it did not make.
        if (fs::create_directory(folder))
            m_path = folder.string();
    }
    EXPECT_FALSE(m_path.empty());
}

CTempFolder::~CTempFolder()
{
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

} // namespace vboard_test
