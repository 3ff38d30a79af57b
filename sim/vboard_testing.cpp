// Runs `ferrow-vboard serve` as a child process for the length of a test.
#include "sim/vboard_testing.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(3);

bool Listens(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string CVBoardTestServer::ProgramPath()
{
    if (const char* env = std::getenv("FERROW_VBOARD"); env && *env)
        return env;
    return FERROW_VBOARD_PROGRAM;
}

CVBoardTestServer::CVBoardTestServer(const VBOARDTESTOPTIONS& options)
{
    char folder[] = "/tmp/ferrow-vboard-test-XXXXXX";
    if (!::mkdtemp(folder)) {
        m_error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return;
    }
    m_folder = folder;
    m_socket = options.socketPath.empty() ? m_folder + "/vboard.sock" : options.socketPath;
    const std::string log = m_folder + "/server.log";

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
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server must not run under a test's LD_PRELOAD (umockdev's, for one).
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            envText.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        m_error = std::string("cannot start the server: ") + std::strerror(errno);
        return;
    }
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    m_pid = pid;

    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "ferrow-vboard did not start (" + ProgramPath() + "): " + ReadText(log);
            return;
        }
        // The server says so once it listens; the socket alone could be another server's.
        if (ReadText(log).find("ferrow-vboard: serving") != std::string::npos && Listens(m_socket))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Stop();
    m_error = "ferrow-vboard did not listen in time: " + ReadText(log);
}

CVBoardTestServer::~CVBoardTestServer()
{
    Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

bool CVBoardTestServer::IsRunning() const
{
    return m_pid > 0 && m_error.empty();
}

int CVBoardTestServer::Stop()
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + kStopTimeout;
    pid_t done = 0;
    while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (done == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
