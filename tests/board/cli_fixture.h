// ferrow-cli run as a user runs it, against a virtual board server of the test's own: the
// command's exit status, stdout and stderr, the server's ctl, and JSON output parsed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/platform.h"
#include "image/hexfile.h"
#include "vboard_fixture.h"

// One ferrow-cli process of a test, started the way a shell in the foreground starts it: SIGINT,
// SIGTERM and SIGHUP at their default action, except those the test has it inherit ignored.
class CCliProcess {
public:
    CCliProcess(const std::string& program, const std::string& socket, const std::vector<std::string>& arguments,
                int stdoutFd, int stderrFd, const std::vector<int>& ignored = {})
    {
        // Everything the child needs is made before the fork: after it only exec-safe calls.
        std::vector<std::string> environment{"KORVAAPI_VIRTUAL=" + socket};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KORVAAPI_VIRTUAL=", 0) != 0)
                environment.push_back(*e);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            for (int signal : {SIGINT, SIGTERM, SIGHUP})
                ::signal(signal, SIG_DFL);
            for (int signal : ignored)
                ::signal(signal, SIG_IGN);
            dup2(stdoutFd, 1);
            dup2(stderrFd, 2);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }

    ~CCliProcess()
    {
        if (m_pid > 0 && !m_bReaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    CCliProcess(const CCliProcess&) = delete;
    CCliProcess& operator=(const CCliProcess&) = delete;

    // The signals of a field of /proc/PID/status ("SigCgt", "SigIgn") of the running program, once
    // it is ferrow-cli (before the exec it is still the test's copy); 0 while it is not.
    std::uint64_t Signals(const std::string& field) const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::uint64_t set = 0;
        bool ours = false;
        for (std::string line; std::getline(status, line);) {
            ours = ours || line == "Name:\tferrow-cli";
            if (line.rfind(field + ":", 0) == 0)
                set = std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
        return ours ? set : 0;
    }
    static std::uint64_t Bit(int signal) { return 1ull << (signal - 1); }

    // Waits until the command has taken over the signal (its handler is installed) or has ended,
    // 30 s at most. True when the handler is there.
    bool WaitUntilCaught(int signal)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && !Ended()) {
            if (Signals("SigCgt") & Bit(signal))
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    void Send(int signal) const { kill(m_pid, signal); }

    // The wait status once it ended, within the limit; -2 when it had not (the destructor kills it).
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
            if (Ended())
                return m_nStatus;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        return -2;
    }

    // The exit status, -1 when a signal ended it, -2 when it did not end.
    static int ExitStatus(int waitStatus)
    {
        return waitStatus == -2 ? -2 : WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    }

private:
    bool Ended()
    {
        if (!m_bReaped && waitpid(m_pid, &m_nStatus, WNOHANG) == m_pid)
            m_bReaped = true;
        return m_bReaped;
    }

    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_nStatus = 0;
};

class CliTest : public VBoardTest {
protected:
    // Runs ferrow-cli with the arguments (shell words), stdin from /dev/null; returns its exit
    // status and keeps its stdout and stderr.
    int Cli(const std::string& arguments) { return CliAt(SocketPath(), arguments); }

    // The same with KORVAAPI_VIRTUAL naming another socket.
    int CliAt(const std::string& socket, const std::string& arguments)
    {
        return CliTo(socket, ">'" + SocketPath() + ".out'", arguments);
    }

    // The same with standard input from where a shell redirection says ("<'app.hex'", "<>'fifo'").
    int CliWithInput(const std::string& input, const std::string& arguments)
    {
        return CliTo(SocketPath(), ">'" + SocketPath() + ".out'", arguments, input);
    }

    // The same with stdout sent where a shell redirection says (">/dev/full", ">&-"); stdoutText
    // then holds what reached SocketPath() + ".out", if anything. Bounded by timeout(1).
    int CliTo(const std::string& socket, const std::string& redirection, const std::string& arguments,
              const std::string& input = "</dev/null")
    {
        const std::string out = SocketPath() + ".out";
        const std::string err = SocketPath() + ".err";
        std::ofstream(out).flush();
        const std::string command = "KORVAAPI_VIRTUAL='" + socket + "' timeout -s KILL 60 '" + cliProgram + "' " +
                                    arguments + " " + input + " " + redirection + " 2>'" + err + "'";
        const int status = std::system(command.c_str());
        stdoutText = ReadText(out);
        stderrText = ReadText(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

public:
    // Starts ferrow-cli on the test's server, its stdout and stderr into these descriptors.
    std::unique_ptr<CCliProcess> Start(const std::vector<std::string>& arguments, int stdoutFd, int stderrFd,
                                       const std::vector<int>& ignored = {})
    {
        return std::make_unique<CCliProcess>(cliProgram, SocketPath(), arguments, stdoutFd, stderrFd, ignored);
    }

protected:

    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs `ferrow-vboard ctl` on the test's server; returns its exit status.
    int Ctl(const std::string& arguments)
    {
        const std::string command = "'" + platform::ExecutableFolder() + "ferrow-vboard' ctl --socket '" +
                                    SocketPath() + "' " + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The JSON document parsed by Python's json module and flattened into "path" -> value as
    // JSON text ("boards[0].name" -> "\"TESMAR FS USB 0 (Boot)\""). A text that is not exactly
    // one JSON document fails the test.
    std::map<std::string, std::string> ParseJson(const std::string& document)
    {
        const std::string path = Temp("doc.json");
        std::ofstream(path) << document;
        const std::string out = Temp("doc.flat");
        const std::string script =
            "import json,sys\n"
            "def walk(p, v):\n"
            "    if isinstance(v, dict):\n"
            "        for k, x in v.items(): walk(p + '.' + k if p else k, x)\n"
            "    elif isinstance(v, list):\n"
            "        for i, x in enumerate(v): walk('%s[%d]' % (p, i), x)\n"
            "    else: print('%s=%s' % (p, json.dumps(v, ensure_ascii=False)))\n"
            "walk('', json.load(open(sys.argv[1], encoding='utf-8')))\n";
        const std::string scriptPath = Temp("flatten.py");
        std::ofstream(scriptPath) << script;
        // Debian's own interpreter (scripts/setup.sh installs it) starts faster than a shim on PATH.
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        const std::string command = python + " '" + scriptPath + "' '" + path + "' >'" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        std::map<std::string, std::string> values;
        const std::string flat = ReadText(out);
        EXPECT_EQ(status, 0) << "not one JSON document:\n" << document << "\n" << flat;
        for (const std::string& line : Lines(flat)) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values;
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string Temp(const std::string& name) const { return SocketPath() + "." + name; }

    // An image as an assembler writes it for this board: code from 0x0800 with a gap, EEPROM,
    // user ID and the given first configuration byte (0x24 is the board's default).
    std::string WriteHex(const std::string& name, std::uint8_t config0 = 0x24)
    {
        HEXMEMIMAGE image;
        std::vector<std::uint8_t> code(0x230);
        for (size_t i = 0; i < code.size(); ++i)
            code[i] = static_cast<std::uint8_t>(i * 13 + 5);
        image.FindRegion(0x00)->AddBlock(0x0800, CByteBuf(code.data(), 0x130));
        image.FindRegion(0x00)->AddBlock(0x1000, CByteBuf(code.data() + 0x130, 0x100));
        image.FindRegion(0xF0)->AddBlock(0x0000, CByteBuf(code.data(), 0x20));
        image.FindRegion(0x20)->AddBlock(0x0000, CByteBuf(code.data() + 8, 8));
        std::uint8_t config[14] = {0x24, 0x0E, 0x3F, 0x1E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xA0, 0x0F, 0x40};
        config[0] = config0;
        image.FindRegion(0x30)->AddBlock(0x0000, CByteBuf(config, 14));
        image.valid = true;
        const std::string path = Temp(name);
        EXPECT_TRUE(SaveHexFile(image, path));
        return path;
    }

    std::string stdoutText;
    std::string stderrText;
    // The program the commands run: the build's own, or a copy elsewhere.
    std::string cliProgram = platform::ExecutableFolder() + "ferrow-cli";
};

