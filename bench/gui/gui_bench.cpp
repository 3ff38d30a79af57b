// The desktop program, offscreen, against a virtual boot board and demo board:
//   StartToMainWindowShown  application object (library binding, board list) and main window
//                           built, shown and painted once
//   AppendReadDeviceListing the listing of a full Read Device (32 KB program memory and the
//                           four small memories) appended to the log
//   AppendLines/...         lines appended one by one, as the log does it (2048 and 8192: the
//                           cost per line stays the same), and as a log that
//                           rewrote its whole text for every line would
// Every benchmark reports the process' peak resident memory so far (peak_rss_MiB).
//
// `gui_bench --first-window` instead starts the desktop program once as a whole process would, on
// the boards that KORVAAPI_VIRTUAL names, shows and paints its main window and exits: bench/list
// times such processes.
//
// `gui_bench --program-device FILE` starts the desktop program the same way, loads FILE through
// Load HEX File, clicks Program Device and exits when the operation has ended (status 0 when it
// programmed the board): gui_program_bench times such processes against `ferrow-cli program`.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "app/ferrow_app.h"
#include "app/ferrow_dlg.h"
#include "app/my_tab_ctrl.h"
#include "app/report.h"
#include "bootload/listing.h"
#include "bootload/tab_bootload.h"
#include "controls/bmp_button.h"
#include "controls/dialog_units.h"
#include "controls/fixed_font_edit.h"
#include "image/hexmem.h"
#include "sim/vboard_testing.h"

namespace {

double PeakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

void ReportPeak(benchmark::State& state) { state.counters["peak_rss_MiB"] = PeakRssMiB(); }

CByteBuf Pattern(std::int32_t size)
{
    std::string bytes(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    CByteBuf buf;
    buf.SetData(reinterpret_cast<const std::uint8_t*>(bytes.data()), size);
    return buf;
}

// What Read Device leaves in the image.
HEXMEMIMAGE ReadDeviceImage()
{
    HEXMEMIMAGE image;
    image.FindRegion(kRegionProgram)->AddBlock(0x0000, Pattern(0x8000));
    image.FindRegion(kRegionEeprom)->AddBlock(0x0000, Pattern(0x100));
    image.FindRegion(kRegionUserId)->AddBlock(0x0000, Pattern(8));
    image.FindRegion(kRegionConfig)->AddBlock(0x0000, Pattern(14));
    image.FindRegion(kRegionDeviceId)->AddBlock(0xFFFE, Pattern(2));
    image.valid = true;
    return image;
}

void StartToMainWindowShown(benchmark::State& state)
{
    for (auto _ : state) {
        auto app = std::make_unique<CFerrowApp>();
        std::unique_ptr<CFerrowDlg> dlg = app->CreateMainWindow();
        dlg->show();
        QCoreApplication::processEvents(); // the first paint
        benchmark::DoNotOptimize(dlg->grab());
        state.PauseTiming();
        dlg.reset();
        app.reset();
        state.ResumeTiming();
    }
    ReportPeak(state);
}
BENCHMARK(StartToMainWindowShown)->Unit(benchmark::kMillisecond)->Iterations(20);

void AppendReadDeviceListing(benchmark::State& state)
{
    CFerrowApp app;
    std::unique_ptr<CFerrowDlg> dlg = app.CreateMainWindow();
    dlg->show();
    QCoreApplication::processEvents();
    const HEXMEMIMAGE image = ReadDeviceImage();
    for (auto _ : state) {
        state.PauseTiming();
        ClearLog();
        LogMessage("Reading Device...");
        state.ResumeTiming();
        ListImage(image);
        LogMessage("Read Completed");  // pumps: the log box lays out and paints the text
    }
    state.counters["log_chars"] = static_cast<double>(dlg->LogBox()->Text().size());
    ReportPeak(state);
}
BENCHMARK(AppendReadDeviceListing)->Unit(benchmark::kMillisecond)->Iterations(20);

constexpr int kLines = 2048;
const QString kLine = QStringLiteral("000000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

void AppendLines_Incremental(benchmark::State& state)
{
    CFixedFontLogEdit log;
    log.resize(560, 180);
    for (auto _ : state) {
        state.PauseTiming();
        log.ClearText();
        state.ResumeTiming();
        for (int i = 0; i < state.range(0); ++i)
            log.AppendLine(kLine);
    }
    state.counters["us_per_line"] = benchmark::Counter(
        static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ReportPeak(state);
}
// Linear: twice the lines take twice the time.
BENCHMARK(AppendLines_Incremental)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(kLines)->Arg(4 * kLines);

// The same lines through a log that reads, extends and replaces its whole text for each line.
void AppendLines_RewriteWhole(benchmark::State& state)
{
    QPlainTextEdit log;
    log.resize(560, 180);
    log.setReadOnly(true);
    log.setLineWrapMode(QPlainTextEdit::NoWrap);
    for (auto _ : state) {
        state.PauseTiming();
        log.clear();
        state.ResumeTiming();
        for (int i = 0; i < state.range(0); ++i) {
            QString text = log.toPlainText();
            if (!text.isEmpty())
                text += QLatin1Char('\n');
            text += kLine;
            log.setPlainText(text);
            log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
        }
    }
    ReportPeak(state);
}
BENCHMARK(AppendLines_RewriteWhole)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(kLines);

int FirstWindow(int argc, char** argv)
{
    QApplication qt(argc, argv);
    InitDialogFonts();
    CFerrowApp app;
    std::unique_ptr<CFerrowDlg> dlg = app.CreateMainWindow();
    dlg->show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(dlg->grab());
    return 0;
}

// Load HEX File and Program Device as a user clicks them, on the board that AutoConnect picked.
int ProgramDeviceOnce(int argc, char** argv, const std::string& path)
{
    QApplication qt(argc, argv);
    InitDialogFonts();
    CFerrowApp app;
    std::unique_ptr<CFerrowDlg> dlg = app.CreateMainWindow();
    dlg->show();
    QCoreApplication::processEvents();
    auto* page = static_cast<CTabBootload*>(dlg->TabCtrl()->Page(0));
    page->SetFileChooser([path](QWidget*, bool open) { return open ? path : std::string(); });
    page->m_pLoad->click();
    if (!page->m_pProgram->isEnabled()) {
        std::fprintf(stderr, "gui_bench: Program Device is not enabled (no board, or %s did not load)\n",
                     path.c_str());
        return 1;
    }
    page->m_pProgram->click(); // returns when the operation has ended
    if (!dlg->LogBox()->Text().contains(QStringLiteral("MESSAGE - Programming successful!"))) {
        std::fprintf(stderr, "gui_bench: Program Device failed:\n%s\n", dlg->LogBox()->Text().toStdString().c_str());
        return 1;
    }
    return 0;
}

std::string MakeTempFolder(const char* pattern)
{
    std::string path = std::string("/tmp/") + pattern + "XXXXXX";
    char* made = mkdtemp(path.data());
    return made ? std::string(made) : std::string("/tmp");
}

}  // namespace

int main(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string config = MakeTempFolder("ferrow-bench-config-");
    const std::string runtime = MakeTempFolder("ferrow-bench-runtime-");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const auto removeFolders = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(config, ignored);
        std::filesystem::remove_all(runtime, ignored);
    };
    if (argc > 1 && std::string(argv[1]) == "--first-window") {
        const int status = FirstWindow(argc, argv);
        removeFolders();
        return status;
    }
    if (argc > 2 && std::string(argv[1]) == "--program-device") {
        const int status = ProgramDeviceOnce(argc, argv, argv[2]);
        removeFolders();
        return status;
    }

    VBOARDTESTOPTIONS options;
    options.boards = "boot,demo";
    CVBoardTestServer server(options);
    if (!server.IsRunning()) {
        std::fprintf(stderr, "gui_bench: virtual board server: %s\n", server.Error().c_str());
        return 1;
    }
    setenv("KORVAAPI_VIRTUAL", server.SocketPath().c_str(), 1);

    QApplication qt(argc, argv);
    InitDialogFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFolders();
    return 0;
}
