// The main of the widget tests: an offscreen platform unless a display is asked for, and a private
// settings folder and runtime folder for this process, all before the QApplication exists.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "controls/dialog_units.h"

namespace {
std::string MakeTempFolder(const char* pattern)
{
    std::string path = std::string("/tmp/") + pattern + "XXXXXX";
    char* made = mkdtemp(path.data());
    return made ? std::string(made) : std::string("/tmp");
}
}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QSettings keeps the first path it sees: set the folder before any settings exist.
    const std::string config = MakeTempFolder("ferrow-gui-config-");
    const std::string runtime = MakeTempFolder("ferrow-gui-runtime-"); // mkdtemp makes it 0700
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    QApplication app(argc, argv);
    InitDialogFonts();
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    std::filesystem::remove_all(runtime, ignored);
    return result;
}
