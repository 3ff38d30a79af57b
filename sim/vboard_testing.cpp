// Runs `ferrow-vboard serve` as a child process for the length of a test.
#include "sim/vboard_testing.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "sim/vboard_child.h"
#include "sim/vboard_client.h"
#include "sim/vboard_socket.h"
#include "sim/vboard_system.h"

namespace {

// Starts a board server as a child process in a private folder, waits until it accepts
// connections, and later ends it. The constructor builds the command line, then polls the child,
// its log and its socket until the server listens, has ended or runs out of time. The two output
// files in that folder bring the news back: the log says when it serves or why it failed, standard
// output which port it got. A failure stays in m_error, which IsRunning consults. Stop goes from a
// request to force, and the destructor calls it before it removes the folder.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(3);

bool Listens(const std::string& address)
{
    VBOARDADDRESS where;
    std::string why;
    CVBoardSocket probe;
    return VBoardParseAddress(address, where, &why) && probe.Connect(where, std::chrono::seconds(1)) == 0;
}

std::string ReadText(const std::string& path)
{
    // A file that does not exist yet reads as empty text, so the start loop can poll before the
    // child has written anything.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder only this user may enter, in the system's temporary folder: /tmp where the
// socket goes into it, whose path must stay short (108 bytes on Linux).
std::string MakePrivateFolder(std::string* why)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = vboard_system::HasUnixSockets() ? fs::path("/tmp") : fs::temp_directory_path(ec);
    std::random_device random;
    // A folder name already taken returns false with ec clear, and another is tried; a real error
    // sets ec and ends the loop at once.
    for (int attempt = 0; !ec && attempt < 100; ++attempt) {
        const fs::path folder = base / ("ferrow-vboard-test-" + std::to_string(random() % 100000000));
        if (fs::create_directory(folder, ec)) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
            return folder.string();
        }
    }
    *why = "cannot make a temporary folder: " + (ec ? ec.message() : std::string("every name taken"));
    return std::string();
}

} // namespace

// Complete only here, so the destructor, which needs the whole type for the unique_ptr, is defined
// below it.
struct CVBoardTestServer::CHILD {
    CVBoardChild process;
};

std::string CVBoardTestServer::ProgramPath()
{
    if (const char* env = std::getenv("FERROW_VBOARD"); env && *env)
        return env;
    return VBoardBuiltProgram();
}

CVBoardTestServer::CVBoardTestServer(const VBOARDTESTOPTIONS& options)
{
    m_folder = MakePrivateFolder(&m_error);
    if (m_folder.empty())
        return;
    const bool tcp = options.tcp || !vboard_system::HasUnixSockets();
    // A socketPath given by the caller wins over tcp.
    m_socket = !options.socketPath.empty() ? options.socketPath
               : tcp                        ? std::string(kVBoardTcpPrefix) + "0"
                                            : m_folder + "/vboard.sock";
    // Kept apart because m_socket is overwritten with the real address below, while later rounds
    // must still know to read it.
    const bool portOfItsChoice = m_socket == std::string(kVBoardTcpPrefix) + "0";

    std::vector<std::string> args = {ProgramPath(), "serve", "--socket", m_socket, "--boards", options.boards};
    if (options.timing == EBusTiming::FullSpeed) {
        args.push_back("--timing");
        args.push_back("full-speed");
    } else {
        args.push_back("--latency-us");
        args.push_back(std::to_string(options.latencyUs));
    }
    if (!options.stateDir.empty()) {
        args.push_back("--state");
        args.push_back(options.stateDir);
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    m_child = std::make_unique<CHILD>();
    if (!m_child->process.Start(args, m_folder + "/server.out", m_folder + "/server.log", &m_error))
        return;

    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        // A wait of zero only looks, so a server that dies early is reported at once rather than
        // after ten seconds.
        if (m_child->process.WaitEnded(std::chrono::milliseconds(0), status)) {
            m_error = "ferrow-vboard did not start (" + ProgramPath() + "): " + Log();
            return;
        }
        // The server says so once it listens; the socket alone could be another server's. On
        // a port of its choice it names the port first, on its standard output.
        if (Log().find("ferrow-vboard: serving") != std::string::npos) {
            if (portOfItsChoice) {
                const std::string out = ReadText(m_folder + "/server.out");
                m_socket = out.substr(0, out.find('\n'));
            }
            if (Listens(m_socket))
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stopped first, so that the log read next holds whatever the server wrote while ending.
    Stop();
    m_error = "ferrow-vboard did not listen in time: " + Log();
}

CVBoardTestServer::~CVBoardTestServer()
{
    Stop();
    m_child.reset();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

bool CVBoardTestServer::IsRunning() const
{
    // A child that failed to start stays in m_child, so the empty m_error is needed too.
    return m_child && m_child->process.Started() && m_error.empty();
}

double CVBoardTestServer::ProcessorSeconds() const
{
    return m_child ? m_child->process.ProcessorSeconds() : -1;
}

std::string CVBoardTestServer::Log() const
{
    return ReadText(m_folder + "/server.log");
}

int CVBoardTestServer::Stop()
{
    if (!m_child || !m_child->process.Started())
        return -1;
    CVBoardClient client;
    client.SetReplyWait(1000);
    if (client.Connect(m_socket) == 0)
        client.Shutdown();
    int status = -1;
    // A server that ends 3.5 seconds after the request misses this wait but is caught by the next,
    // and its own status is still returned.
    if (m_child->process.WaitEnded(kStopTimeout, status))
        return status;
    m_child->process.AskToEnd();
    if (m_child->process.WaitEnded(std::chrono::seconds(1), status))
        return status;
    m_child->process.Kill();
    // The status after a kill is dropped: the caller gets -1.
    m_child->process.WaitEnded(kStopTimeout, status);
    return -1;
}

int VBoardRunProgram(const std::string& arguments, std::string* output)
{
    return VBoardRunCommand(CVBoardTestServer::ProgramPath(), arguments, output);
}

void VBoardSetEnvironment(const char* name, const std::string& value)
{
    VBoardChangeEnvironment(name, value);
}
