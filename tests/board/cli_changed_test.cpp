// program --changed as a user runs it, against the virtual board: board 1 gets --changed, board 2
// the same file by plain program from the same start, and the server's copies of their memories
// must then be alike, whatever the board held before and whatever went wrong on the way.
#include <functional>

#include "cli_fixture.h"

namespace {

class CliChangedTest : public CliTest {
protected:
    void SetUp() override
    {
        StartServer("boot,boot");
        hex = WriteHex("app.hex");
    }

    // Everything program writes, as the server holds it: program memory, EEPROM, user ID and
    // configuration.
    std::vector<std::uint8_t> Memories(size_t board)
    {
        std::vector<std::uint8_t> all, part;
        const std::pair<std::uint32_t, std::uint32_t> memories[] = {
            {0x000000, 0x8000}, {0xF00000, 0x100}, {0x200000, 8}, {0x300000, 14}};
        for (const auto& [address, bytes] : memories) {
            EXPECT_EQ(control.PeekMemory(BoardId(board), address, bytes, part), 0);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    void Poke(size_t board, std::uint32_t address, std::vector<std::uint8_t> bytes)
    {
        ASSERT_EQ(control.PokeMemory(BoardId(board), address, bytes), 0);
    }

    // Programs the file into both boards plainly.
    void ProgramBoth(const std::string& file)
    {
        ASSERT_EQ(Cli("program -q -d 0 '" + file + "'"), 0) << stdoutText << stderrText;
        ASSERT_EQ(Cli("program -q -d 1 '" + file + "'"), 0) << stdoutText << stderrText;
    }

    // A whole application area of code, no byte of it 0xFF.
    std::string WriteFull(const std::string& name, std::uint8_t seed)
    {
        std::vector<std::uint8_t> bytes(0x7800);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((seed + i * 7) % 0xFF);
        HEXMEMIMAGE image;
        image.FindRegion(0x00)->AddBlock(0x0800, CByteBuf(bytes.data(), 0x7800));
        image.valid = true;
        const std::string path = Temp(name);
        EXPECT_TRUE(SaveHexFile(image, path));
        return path;
    }

    std::string hex;
};

TEST_F(CliChangedTest, ReadEqualsThatAfterPlainProgram)
{
    const std::string full = WriteFull("full.hex", 4);
    const struct Case {
        const char* board;
        std::function<void()> prepare;  // on both boards
        std::string file;
        std::string options;            // for both; --changed is added for board 1
        bool standardInput;
        const char* rowsWritten;
    } cases[] = {
        {"blank", [] {}, hex, "", false, "10"},
        {"holding the file", [&] { ProgramBoth(hex); }, hex, "--fast", false, "0"},
        {"changed behind ferrow's back",
         [&] {
             ProgramBoth(hex);
             for (size_t b : {0, 1}) {
                 Poke(b, 0x000901, {0x00});
                 Poke(b, 0xF00011, {0x00});
                 Poke(b, 0x300003, {0x00});
             }
         },
         hex, "--fast --pipeline", false, "1"},
        {"bytes outside the file not erased",
         [&] {
             ProgramBoth(hex);
             for (size_t b : {0, 1})
                 Poke(b, 0x003000, {0x12, 0x34});
         },
         hex, "", false, "1"},
        {"every row to change", [&] { ProgramBoth(WriteFull("old.hex", 3)); }, full, "--fast", false, "480"},
        {"the EEPROM alone, from standard input",
         [&] {
             ProgramBoth(hex);
             for (size_t b : {0, 1}) {
                 Poke(b, 0x000901, {0x00});
                 Poke(b, 0xF00011, {0x00});
             }
         },
         hex, "--only eeprom", true, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        c.prepare();
        const auto run = [&](const std::string& arguments) {
            return c.standardInput ? CliWithInput(c.file, arguments + " -")
                                   : Cli(arguments + " '" + c.file + "'");
        };
        ASSERT_EQ(run("program -q -d 1 " + c.options), 0) << stdoutText << stderrText;
        ASSERT_EQ(run("program --changed --json -d 0 " + c.options), 0) << stdoutText << stderrText;
        std::map<std::string, std::string> doc = ParseJson(stdoutText);
        EXPECT_EQ(doc["rows_written"], c.rowsWritten);
        EXPECT_EQ(Memories(0), Memories(1));
    }
}

// A fault in the comparison or in the writes fails the command with a warning; one in the
// comparison leaves the board as it was, and a second run leaves it right.
TEST_F(CliChangedTest, FaultsFailWithAWarningAndARetryLeavesTheBoardRight)
{
    // Exchanges: 1 the connection's guard, 2-522 the application area, 523 EEPROM, 524 user ID,
    // 525 configuration, then the erases and the writes of the rows at 0x0900 and 0x1000.
    const struct Case {
        const char* fault;
        EFaultKind kind;
        std::uint32_t exchange;
        std::uint32_t param;
        const char* options;
        bool inTheComparison;
    } cases[] = {
        // Each wait for an answer that does not come lasts the command's time-out: EEPROM,
        // configuration and writes have the shortest.
        {"corrupt, application area", EFaultKind::CorruptAnswer, 200, 0, "", true},
        {"stall, configuration", EFaultKind::StallAnswer, 525, 1500, "--fast --pipeline", true},
        {"corrupt, an erase", EFaultKind::CorruptAnswer, 527, 0, "--fast", false},
        {"drop, a write", EFaultKind::DropAnswer, 530, 0, "", false},
    };
    ASSERT_EQ(Cli("program -q -d 1 '" + hex + "'"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(Cli("program -q -d 0 '" + hex + "'"), 0);
        Poke(0, 0x000901, {0x00});
        Poke(0, 0x001010, {0x00});
        const std::vector<std::uint8_t> before = Memories(0);
        Inject(0, c.kind, c.exchange, c.param);
        EXPECT_EQ(Cli(std::string("program --changed -d 0 ") + c.options + " '" + hex + "'"), 1) << stdoutText;
        EXPECT_NE(stdoutText.find("WARNING - "), std::string::npos) << stdoutText;
        EXPECT_EQ(stdoutText.find("Programming successful!"), std::string::npos) << stdoutText;
        if (c.inTheComparison) {
            EXPECT_NE(stdoutText.find("to compare; nothing was changed."), std::string::npos) << stdoutText;
            EXPECT_EQ(Memories(0), before);
        }
        ASSERT_EQ(control.ClearFaults(BoardId(0)), 0);
        EXPECT_EQ(Cli(std::string("program --changed -q -d 0 ") + c.options + " '" + hex + "'"), 0) << stdoutText;
        EXPECT_EQ(Memories(0), Memories(1));
    }
}

TEST_F(CliChangedTest, EveryBoardAtOnceAndItsDryRun)
{
    ProgramBoth(hex);
    Poke(0, 0x000901, {0x00});
    const std::vector<std::uint8_t> before = Memories(0);

    ASSERT_EQ(Cli("program --changed --all --dry-run --json '" + hex + "'"), 0) << stderrText;
    std::map<std::string, std::string> doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["boards[0].dry_run"], "true");
    EXPECT_EQ(doc["boards[0].rows_written"], "1");
    EXPECT_EQ(doc["boards[0].erase[0].first"], "2304");  // the row at 0x0900
    EXPECT_EQ(doc["boards[0].erase[0].bytes"], "64");
    EXPECT_EQ(doc["boards[1].rows_written"], "0");
    EXPECT_EQ(doc.count("boards[1].erase[0].first"), 0u);
    EXPECT_NE(stderrText.find("[0] MESSAGE - 1 row differs, 480 rows hold their bytes already"), std::string::npos)
        << stderrText;
    EXPECT_EQ(Memories(0), before);

    ASSERT_EQ(Cli("program --changed --all --fast --json '" + hex + "'"), 0) << stderrText;
    doc = ParseJson(stdoutText);
    EXPECT_EQ(doc["boards[0].rows_written"], "1");
    EXPECT_EQ(doc["boards[0].rows_unchanged"], "480");
    EXPECT_EQ(doc["boards[1].rows_written"], "0");
    EXPECT_EQ(doc["boards[1].bytes"], "0");
    EXPECT_EQ(Memories(0), Memories(1));
}

}  // namespace
