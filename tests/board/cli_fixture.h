// ferrow-cli run as a user runs it, against a virtual board server of the test's own: the
// command's exit status, stdout and stderr, the server's ctl, and JSON output parsed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/platform.h"
#include "image/hexfile.h"
#include "vboard_fixture.h"

class CliTest : public VBoardTest {
protected:
    // Runs ferrow-cli with the arguments (shell words), stdin from /dev/null; returns its exit
    // status and keeps its stdout and stderr.
    int Cli(const std::string& arguments) { return CliAt(SocketPath(), arguments); }

    // The same with KORVAAPI_VIRTUAL naming another socket.
    int CliAt(const std::string& socket, const std::string& arguments)
    {
        const std::string out = SocketPath() + ".out";
        const std::string err = SocketPath() + ".err";
        const std::string command = "KORVAAPI_VIRTUAL='" + socket + "' '" + platform::ExecutableFolder() +
                                    "ferrow-cli' " + arguments + " </dev/null >'" + out + "' 2>'" + err + "'";
        const int status = std::system(command.c_str());
        stdoutText = ReadText(out);
        stderrText = ReadText(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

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
};

