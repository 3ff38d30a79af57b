// The server's Unix domain socket and state files as POSIX systems have them: the socket is
// the user's alone and taken over from a server that died, never from a live one; state files
// are never written through links; and a client of a server that misbehaves gets each call
// bounded and leaves no descriptor behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "sim/vboard_client.h"
#include "sim/vboard_testing.h"
#include "vboard_fixture.h"

namespace {

using namespace vboard_test;

TEST(VBoardServerSocket, TheSocketIsTheUsersAlone)
{
    CVBoardTestServer server(Options("boot"));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    struct stat st;
    ASSERT_EQ(::stat(server.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(VBoardServerSocket, RefusesALiveServersSocketAndReplacesAStaleOne)
{
    CVBoardTestServer first(Options("boot"));
    ASSERT_TRUE(first.IsRunning()) << first.Error();
    CVBoardTestServer second(Options("demo", 0, "", first.SocketPath()));
    EXPECT_FALSE(second.IsRunning());
    EXPECT_NE(second.Error().find("already serving"), std::string::npos) << second.Error();
    CVBoardClient client;
    ASSERT_EQ(client.Connect(first.SocketPath()), 0);
    std::vector<VBOARDINFO> boards;
    ASSERT_EQ(client.ListBoards(boards), 0);
    EXPECT_EQ(boards.at(0).productId, kBootloaderProductId) << "the first server still owns it";

    // A socket file left behind by a server that died may be taken over.
    const std::string stale = first.Folder() + "/stale.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    CVBoardTestServer third(Options("demo", 0, "", stale));
    EXPECT_TRUE(third.IsRunning()) << third.Error();
}

// A stand-in server on a socket of its own that misbehaves in one way.
class CBadServer {
public:
    enum class EKind { HangsUp, AnswersGarbage, NeverAccepts };

    CBadServer(const std::string& path, EKind kind) : m_path(path)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_fd, 1), 0);
        if (kind == EKind::NeverAccepts)
            return;
        m_thread = std::thread([this, kind] {
            for (;;) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                std::uint8_t buffer[64];
                if (::recv(c, buffer, sizeof buffer, 0) > 0 && kind == EKind::AnswersGarbage) {
                    const std::uint8_t garbage[] = {3, 0, 0, 0, 0x7F, 0, 0};
                    ::send(c, garbage, sizeof garbage, MSG_NOSIGNAL);
                }
                ::close(c);
            }
        });
    }
    ~CBadServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::thread m_thread;
};

std::size_t OpenDescriptors()
{
    return std::size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                     std::filesystem::directory_iterator()));
}

std::string TempSocket(const char* name)
{
    return "/tmp/ferrow-test-" + std::to_string(::getpid()) + "-" + name + ".sock";
}

TEST(VBoardClientFaults, BrokenExchangesLeaveNoDescriptorBehind)
{
    for (auto kind : {CBadServer::EKind::HangsUp, CBadServer::EKind::AnswersGarbage}) {
        const std::string path = TempSocket("broken");
        CBadServer bad(path, kind);
        CVBoardClient client;
        CVBoardPipe pipe;
        ASSERT_EQ(client.Connect(path), 0);
        std::vector<VBOARDINFO> boards;
        ASSERT_NE(client.ListBoards(boards), 0);
        std::this_thread::sleep_for(20ms); // the stand-in has closed its end
        const std::size_t before = OpenDescriptors();
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(client.Connect(path), 0);
            EXPECT_EQ(client.ListBoards(boards), EIO);
            EXPECT_FALSE(client.IsConnected());
            EXPECT_NE(pipe.Open(path, 1, 0), 0);
        }
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST(VBoardClientFaults, AHungServerCostsEachCallOneTimeOut)
{
    const std::string path = TempSocket("hung");
    CBadServer hung(path, CBadServer::EKind::NeverAccepts);
    std::vector<std::unique_ptr<CVBoardClient>> clients(4);
    for (auto& client : clients) {
        client = std::make_unique<CVBoardClient>();
        client->SetReplyWait(300);
        const auto start = Clock::now();
        // Connects while the server's queue has room, then waits for a reply that never comes;
        // once the queue is full the connect itself gives up.
        int err = client->Connect(path);
        if (err == 0) {
            std::vector<VBOARDINFO> boards;
            err = client->ListBoards(boards);
        }
        EXPECT_EQ(err, ETIMEDOUT);
        EXPECT_LT(Clock::now() - start, 2500ms);
    }
}

TEST(VBoardServerState, StateFilesAreNeverWrittenThroughLinks)
{
    const CTempFolder folder;
    const std::string state = folder.Path() + "/state";
    const std::string victim = folder.Path() + "/victim";
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    std::FILE* f = std::fopen(victim.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("keep", f);
    std::fclose(f);
    // A link where the old temporary name was: the state is written beside it, not through it.
    ASSERT_EQ(::symlink(victim.c_str(), (state + "/board-1.state.tmp").c_str()), 0);
    {
        CVBoardTestServer server(Options("boot", 0, state));
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        PIPES pipes;
        ASSERT_EQ(pipes.Open(server.SocketPath(), 1), 0);
        Bytes answer;
        ASSERT_EQ(pipes.Exchange({0x05, 0x10, 0x00, 0x00, 0x00, 0x56}, answer), 0);
        EXPECT_EQ(server.Stop(), 0);
    }
    struct stat st;
    ASSERT_EQ(::lstat((state + "/board-1.state").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(std::filesystem::file_size(victim), 4u);

    // A link in the state's own place is refused, not read through.
    ASSERT_EQ(::symlink(victim.c_str(), (state + "/board-2.state").c_str()), 0);
    {
        CVBoardTestServer server(Options("boot,boot", 0, state));
        EXPECT_FALSE(server.IsRunning());
        EXPECT_NE(server.Error().find("board-2.state"), std::string::npos) << server.Error();
    }
    EXPECT_EQ(std::filesystem::file_size(victim), 4u);
}

} // namespace
