#include "app/screenshot_tour.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <functional>

#include "app/ferrow_dlg.h"
#include "app/my_tab_ctrl.h"
#include "app/virtual_window.h"
#include "bootload/tab_bootload.h"
#include "controls/bmp_button.h"
#include "controls/led.h"
#include "demo/tab_demo.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void Say(const char* what) { std::fprintf(stderr, "screenshot tour: %s\n", what); }

// Lets the program run for ms milliseconds.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets the program run until done() holds, at most timeoutMs.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        Wait(50);
    }
    return true;
}

bool Save(QWidget* widget, const QString& folder, const char* name)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(name));
    if (!widget->grab().save(path, "PNG")) {
        std::fprintf(stderr, "screenshot tour: cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::fprintf(stderr, "screenshot tour: saved %s\n", path.toLocal8Bit().constData());
    return true;
}

bool SelectDemoBoard(CVirtualBoardWindow* boards)
{
    for (const VBOARDINFO& board : boards->Boards())
        if (board.attached && board.productId == kDemoProductId)
            return boards->SelectBoard(board.id);
    return false;
}

bool Tour(CFerrowDlg* main, CVirtualBoardWindow* boards, const QString& folder)
{
    CMyTabCtrl* tabs = main->TabCtrl();
    auto* bootload = dynamic_cast<CTabBootload*>(tabs->Page(0));
    auto* demo = dynamic_cast<CTabDemo*>(tabs->Page(1));
    if (!bootload || !demo) {
        Say("the main window has not got both pages");
        return false;
    }
    QDir().mkpath(folder);

    // The bootload page: read the boot board back, its listing fills the log.
    if (!WaitFor([&] { return tabs->CurSel() == 0 && bootload->m_pRead->isEnabled(); }, 10000)) {
        Say("the bootload page did not come up with a board to read");
        return false;
    }
    bootload->m_pRead->click(); // runs to its end, pumping messages as it goes
    if (!WaitFor([&] { return !bootload->IsBusy(); }, 60000)) {
        Say("Read Device did not finish");
        return false;
    }
    Wait(300);
    if (!Save(main, folder, "ferrow-bootload.png"))
        return false;

    // The demo page: the potentiometer turned up, LED D3 lit, and a temperature that swings
    // a few degrees around 25 C so that the graph shows a curve.
    if (!SelectDemoBoard(boards)) {
        Say("the virtual board window lists no demo board");
        return false;
    }
    boards->SetSelectedPotentiometer(760);
    tabs->TabStrip()->SetCurSel(1);
    tabs->OnSelChange();
    if (!WaitFor([&] { return demo->IsPolling(); }, 5000)) {
        demo->ConnectBoard(true);
        if (!WaitFor([&] { return demo->IsPolling(); }, 5000)) {
            Say("the demo page does not poll its board");
            return false;
        }
    }
    demo->m_pLedD3->m_bOn = true;
    demo->m_pLedD3->update();
    constexpr int kSteps = 56; // a full graph of 50 points at 250 ms and a little more
    for (int step = 0; step < kSteps; ++step) {
        const double celsius = 25.5 + 4.0 * std::sin(2 * kPi * step / 28.0) + 1.5 * std::sin(2 * kPi * step / 9.0);
        boards->SetSelectedTemperature(std::round(celsius * 16) / 16);
        Wait(250);
    }
    boards->Refresh();
    Wait(300);
    bool saved = Save(main, folder, "ferrow-demo.png");
    saved = Save(boards, folder, "ferrow-virtual-board.png") && saved;
    return saved;
}

} // namespace

bool RunScreenshotTour(QWidget* mainWindow, CVirtualBoardWindow* boardWindow, const QString& folder)
{
    auto* main = qobject_cast<CFerrowDlg*>(mainWindow);
    bool done = false;
    if (!main || !boardWindow)
        Say("no main window to photograph");
    else
        done = Tour(main, boardWindow, folder);
    if (!done)
        Say("failed");
    // Close the program the way its user would.
    if (boardWindow)
        boardWindow->close();
    if (mainWindow)
        mainWindow->close();
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    return done;
}
