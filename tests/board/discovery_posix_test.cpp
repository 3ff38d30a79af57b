// Several ferrow-cli processes at work on one server at once, run by a shell as users run them,
// and a list against a Unix socket whose server never accepts.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "board/platform.h"
#include "vboard_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ferrow-cli processes run the way users run them, each bounded by timeout(1).
class CliProcesses : public VBoardTest {
protected:
    std::string Cli(const std::string& socket) const
    {
        return "KORVAAPI_VIRTUAL='" + socket + "' timeout 60 '" + platform::ExecutableFolder() + "ferrow-cli' ";
    }
    static int Status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    static std::string Sample() { return FERROW_SOURCE_DIR "/resources/samples/demo-app.hex"; }
};

TEST_F(CliProcesses, ProgramsSucceedBesideALoopingList)
{
    StartServer("boot");
    const std::string stop = SocketPath() + ".stop";
    const std::string failures = SocketPath() + ".failures";
    // Lists without pause until told to stop, counting its runs and noting every failure.
    const std::string loop = "n=0; while [ ! -e '" + stop + "' ]; do " + Cli(SocketPath()) +
                             "list >/dev/null 2>&1 || echo $? >>'" + failures + "'; n=$((n+1)); done; echo $n";
    std::FILE* lister = ::popen(loop.c_str(), "r");
    ASSERT_TRUE(lister);
    int programmed = 0;
    for (int i = 0; i < 20; ++i) {
        const int status = std::system((Cli(SocketPath()) + "program -q '" + Sample() + "' >'" + SocketPath() +
                                        ".out' 2>&1").c_str());
        if (Status(status) == 0)
            ++programmed;
        else
            ADD_FAILURE() << "run " << i << " exited " << Status(status);
    }
    std::ofstream(stop).put('x');
    char count[32] = {};
    const bool counted = std::fgets(count, sizeof count, lister) != nullptr;
    ::pclose(lister);
    EXPECT_EQ(programmed, 20);
    EXPECT_TRUE(counted && std::atoi(count) >= 5) << "the list ran " << count << " times";
    std::ifstream failed(failures);
    EXPECT_FALSE(failed.good()) << "a list failed beside the programs";
}

TEST_F(CliProcesses, ListAgainstAHungServerIsBounded)
{
    StartServer("boot"); // the fixture's own server; the hung one below is what the CLI is given
    const std::string hung = SocketPath() + ".hung";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", hung.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0); // and never accepts
    const auto start = Clock::now();
    const int status = std::system((Cli(hung) + "list >/dev/null 2>&1").c_str());
    const auto took = Clock::now() - start;
    ::close(fd);
    ::unlink(hung.c_str());
    EXPECT_NE(Status(status), 124) << "still waiting at timeout(1)";
    EXPECT_LT(took, 5s);
}

}  // namespace
