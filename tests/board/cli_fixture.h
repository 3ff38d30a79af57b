// ferrow-cli run as a user runs it, against a virtual board server of the test's own: the
// command's exit status, stdout and stderr, the server's ctl, and JSON output parsed. The same on
// every system: the programs run as child processes, never through a shell.
#pragma once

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
#include "support/child_process.h"
#include "support/json_flat.h"
#include "vboard_fixture.h"

class CliTest : public VBoardTest {
protected:
    // Runs ferrow-cli with the arguments (words as a shell splits them, '' quoting), stdin from
    // the null device; returns its exit status (-1 when it had to be killed after 60 s) and keeps
    // its stdout and stderr.
    int Cli(const std::string& arguments) { return CliAt(SocketPath(), arguments); }

    // The same with KORVAAPI_VIRTUAL naming another address (empty: not set).
    int CliAt(const std::string& socket, const std::string& arguments) { return RunCli(socket, arguments, ""); }

    // The same with standard input from the file.
    int CliWithInput(const std::string& inputFile, const std::string& arguments)
    {
        return RunCli(SocketPath(), arguments, inputFile);
    }

    int RunCli(const std::string& socket, const std::string& arguments, const std::string& inputFile)
    {
        CHILDSPEC launch;
        launch.argv = Words(arguments);
        launch.argv.insert(launch.argv.begin(), cliProgram);
        if (socket.empty())
            launch.unset.push_back("KORVAAPI_VIRTUAL");
        else
            launch.environment.emplace_back("KORVAAPI_VIRTUAL", socket);
        launch.input = inputFile;
        launch.output = Temp("out");
        launch.errors = Temp("err");
        std::string why;
        const int status = RunChild(launch, std::chrono::seconds(60), &why);
        EXPECT_NE(status, -2) << why;
        stdoutBytes = ReadText(launch.output);
        stdoutText = TextWithLf(stdoutBytes);
        stderrText = TextWithLf(ReadText(launch.errors));
        return status;
    }

    // The words of a command line as a shell splits them: at blanks, with '...' quoting
    // (an empty '' is a word of its own).
    static std::vector<std::string> Words(const std::string& line)
    {
        std::vector<std::string> words;
        std::string word;
        bool inWord = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '\'') {
                const size_t close = line.find('\'', i + 1);
                word += line.substr(i + 1, close - i - 1);
                i = close == std::string::npos ? line.size() : close;
                inWord = true;
            } else if (c == ' ' || c == '\t') {
                if (inWord)
                    words.push_back(word);
                word.clear();
                inWord = false;
            } else {
                word += c;
                inWord = true;
            }
        }
        if (inWord)
            words.push_back(word);
        return words;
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
        return VBoardRunProgram("ctl --socket " + SocketPath() + " " + arguments);
    }

    // The JSON document read strictly and flattened into "path" -> value as JSON text
    // ("boards[0].name" -> "\"TESMAR FS USB 0 (Boot)\""). A text that is not exactly one JSON
    // document fails the test.
    std::map<std::string, std::string> ParseJson(const std::string& document)
    {
        std::map<std::string, std::string> values;
        std::string why;
        EXPECT_TRUE(FlattenJson(document, values, &why)) << "not one JSON document (" << why << "):\n" << document;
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

    std::string stdoutBytes;  // as the program wrote it
    std::string stdoutText;   // with LF line ends on every system
    std::string stderrText;
    // The program the commands run: the build's own, or a copy elsewhere.
    std::string cliProgram = platform::ExecutableFolder() + "ferrow-cli" FERROW_EXE_SUFFIX;
};

