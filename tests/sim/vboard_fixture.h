// What the tests of the virtual board server share: a board's two pipes, the server options,
// raw frames as a misbehaving client sends them, and a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/vboard_client.h"
#include "sim/vboard_protocol.h"
#include "sim/vboard_testing.h"

namespace vboard_test {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One board's OUT and IN pipes.
struct PIPES {
    CVBoardPipe out, in;
    int Open(const std::string& socket, std::uint32_t board)
    {
        if (int err = out.Open(socket, board, 0))
            return err;
        return in.Open(socket, board, 1);
    }
    // One command: write, then read the answer. Returns the errno of the first failing step.
    int Exchange(const Bytes& request, Bytes& answer, std::uint32_t timeoutMs = 500)
    {
        answer.clear();
        std::uint32_t actual = 0;
        if (int err = out.Write(request.data(), std::uint32_t(request.size()), &actual, 500))
            return err;
        std::uint8_t buffer[64];
        if (int err = in.Read(buffer, sizeof buffer, &actual, timeoutMs))
            return err;
        answer.assign(buffer, buffer + actual);
        return 0;
    }
};

VBOARDTESTOPTIONS Options(const std::string& boards, unsigned latencyUs = 0, const std::string& stateDir = "",
                          const std::string& socketPath = "", bool tcp = false);

inline const Bytes kVersion{0x00, 0x02};
inline const Bytes kBootVersion{0x00, 0x02, 0x02, 0x01};
inline const Bytes kDemoVersion{0x00, 0x02, 0x01, 0x02};

// The body of a Key request that presents text.
Bytes KeyRequest(const std::string& text);

// The transports a server test runs on: a Unix domain socket where the system has them, and TCP.
std::vector<bool> OnTcp();
std::string TransportName(const ::testing::TestParamInfo<bool>& info);

// Raw frames, as a misbehaving client would send them. On TCP it shows the user's key first,
// unless told not to.
class RAWCONN {
public:
    explicit RAWCONN(const std::string& address, bool showKey = true);
    bool Send(const Bytes& bytes);
    // The reply body, or nothing when the server closed the connection.
    std::optional<Bytes> Receive();
    static Bytes Frame(const Bytes& body);

private:
    bool ReceiveAll(std::uint8_t* out, std::size_t n);
    CVBoardSocket m_socket;
};

// A fresh folder for a test, removed with the object.
class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace vboard_test
