// The child processes of tests: words reach the program as they were given (blanks, quotes,
// backslashes, UTF-8) with no shell between, the environment is added to and taken from,
// standard input comes from a file and the output goes into files, the exit status comes back,
// and a child that runs on past its limit is ended. The child is this program itself, told by
// FERROW_CHILD_ACT what to do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string g_strSelf;

// What the program does as a child: "echo" prints each argument on a line of its own in
// brackets and the value of FERROW_CHILD_SHOW's variable, copies its input to standard error and
// ends with the status in FERROW_CHILD_EXIT; "sleep" sleeps for a minute.
int ActAsChild(const std::string& act, int argc, char** argv)
{
    if (act == "sleep") {
        std::this_thread::sleep_for(60s);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
        std::printf("[%s]\n", argv[i]);
    const char* name = std::getenv("FERROW_CHILD_SHOW");
    const char* value = name ? std::getenv(name) : nullptr;
    std::printf("%s=%s\n", name ? name : "", value ? value : "(unset)");
    const char* path = std::getenv("PATH");
    std::printf("PATH is %s\n", path ? "set" : "unset");
    std::fflush(stdout);
    std::cerr << std::cin.rdbuf();
    const char* status = std::getenv("FERROW_CHILD_EXIT");
    return status ? std::atoi(status) : 0;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string result = text.str();
    // A Windows program's text output ends its lines in CR LF.
    std::string lf;
    for (size_t i = 0; i < result.size(); ++i)
        if (!(result[i] == '\r' && i + 1 < result.size() && result[i + 1] == '\n'))
            lf += result[i];
    return lf;
}

class ChildProcessTest : public testing::Test {
protected:
    ChildProcessTest() : m_Folder(fs::temp_directory_path() / ("ferrow-child-" + std::to_string(std::random_device{}())))
    {
        fs::create_directories(m_Folder);
    }
    ~ChildProcessTest() override
    {
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
    }
    std::string Path(const char* name) const
    {
        const std::u8string text = (m_Folder / name).u8string();
        return std::string(text.begin(), text.end());
    }

    fs::path m_Folder;
};

TEST_F(ChildProcessTest, WordsEnvironmentAndFilesReachTheChildAsGiven)
{
    const std::vector<std::string> words = {"plain", "two words", "", "quote\"inside", "back\\slash\\",
                                            "ends in two\\\\", "a\\\"b", "\"quoted\"", "ünïcødé ✓ 温度", "tab\there"};
    std::ofstream(Path("in.txt"), std::ios::binary) << "from the input file\n";
    CHILDSPEC launch;
    launch.argv = {g_strSelf};
    launch.argv.insert(launch.argv.end(), words.begin(), words.end());
    launch.environment = {{"FERROW_CHILD_ACT", "echo"}, {"FERROW_CHILD_SHOW", "FERROW_CHILD_VALUE"},
                        {"FERROW_CHILD_VALUE", "a value, with blanks"}, {"FERROW_CHILD_EXIT", "7"}};
    launch.unset = {"PATH"};
    launch.input = Path("in.txt");
    launch.output = Path("out.txt");
    launch.errors = Path("err.txt");
    std::string error;
    EXPECT_EQ(RunChild(launch, 30s, &error), 7) << error;
    std::string expected;
    for (const std::string& word : words)
        expected += "[" + word + "]\n";
    expected += "FERROW_CHILD_VALUE=a value, with blanks\nPATH is unset\n";
    EXPECT_EQ(ReadText(Path("out.txt")), expected);
    EXPECT_EQ(ReadText(Path("err.txt")), "from the input file\n");

    // Both streams into one file; without an input file, the null device.
    launch.input.clear();
    launch.errors = launch.output;
    launch.argv = {g_strSelf, "one"};
    launch.environment.back().second = "0";
    launch.unset.clear();
    EXPECT_EQ(RunChild(launch, 30s, &error), 0) << error;
    EXPECT_EQ(ReadText(Path("out.txt")), "[one]\nFERROW_CHILD_VALUE=a value, with blanks\nPATH is set\n");
}

TEST_F(ChildProcessTest, AChildThatRunsOnIsEndedAtItsLimit)
{
    CHILDSPEC launch;
    launch.argv = {g_strSelf};
    launch.environment = {{"FERROW_CHILD_ACT", "sleep"}};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunChild(launch, 300ms), CChild::kEndedBySignal);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    CChild child(launch);
    ASSERT_TRUE(child.Started()) << child.Error();
    EXPECT_EQ(child.Wait(50ms), std::nullopt);
    child.Kill();
    EXPECT_EQ(child.Wait(0ms), CChild::kEndedBySignal);
}

TEST_F(ChildProcessTest, AProgramThatIsNotThereDoesNotStart)
{
    CHILDSPEC launch;
    launch.argv = {Path("no-such-program")};
    std::string error;
    EXPECT_EQ(RunChild(launch, 5s, &error), -2);
    EXPECT_NE(error.find("no-such-program"), std::string::npos) << error;
}

}  // namespace

int main(int argc, char** argv)
{
    g_strSelf = argv[0];
    if (const char* act = std::getenv("FERROW_CHILD_ACT"))
        return ActAsChild(act, argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
