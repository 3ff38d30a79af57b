// "ferrow --virtual": the session's own server and the "Virtual board" window.
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QFileInfo>
#include <QKeySequence>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/ferrow_app.h"
#include "app/ferrow_dlg.h"
#include "app/my_tab_ctrl.h"
#include "app/virtual_session.h"
#include "app/virtual_window.h"
#include "board/usbapi.h"
#include "controls/fixed_font_edit.h"
#include "sim/vboard_client.h"
#include "support/recording_sink.h"

namespace {

// Most tests here start a virtual session, which runs its own board server and publishes the
// socket path in KORVAAPI_VIRTUAL, so a CUsbApi created afterwards sees that server's boards. What
// the window does is then checked from outside it: by counting devices through CUsbApi and by
// reading board state over a separate CVBoardClient on the same socket. Placement is tested twice,
// first as plain rectangle arithmetic in PlaceBesideMain and then with real windows on the current
// screen. The last test closes the window and brings it back by keyboard.
std::uint32_t Count(CUsbApi& api, const char* pattern)
{
    // An unresolved entry point also gives 0, so a count of 0 proves absence only where the
    // library is known to be loaded.
    return api.m_pfnGetDeviceCount ? api.m_pfnGetDeviceCount(pattern) : 0;
}

// The result points into the caller's vector, so it holds only while that vector lives unchanged;
// an id that is not listed gives null.
const VBOARDINFO* Find(const std::vector<VBOARDINFO>& boards, std::uint32_t id)
{
    for (const VBOARDINFO& board : boards)
        if (board.id == id)
            return &board;
    return nullptr;
}

TEST(VirtualSession, RunsAPrivateServerForItsLifetime)
{
    // Kept outside the block so the path is still known once the session has ended.
    std::string socket;
    {
        std::unique_ptr<CVirtualSession> session = CVirtualSession::Start();
        ASSERT_NE(session, nullptr);
        socket = session->SocketPath();
        ASSERT_NE(std::getenv("KORVAAPI_VIRTUAL"), nullptr);
        EXPECT_EQ(socket, std::getenv("KORVAAPI_VIRTUAL"));
        struct stat folder {};
        // The folder holding the socket is checked, not the socket itself. Masking with 0777 drops
        // the file type bits, which leaves 0700: access for the owner alone.
        ASSERT_EQ(0, stat(QFileInfo(QString::fromStdString(socket)).path().toLocal8Bit().constData(), &folder));
        EXPECT_EQ(folder.st_mode & 0777, 0700u);

        CUsbApi api;
        ASSERT_TRUE(api.IsLoaded());
        // Started without a board list, the session has one board of each kind: 000b is the
        // bootloader, 000c the demo firmware.
        EXPECT_EQ(Count(api, "vid_04d8&pid_000b"), 1u);
        EXPECT_EQ(Count(api, "vid_04d8&pid_000c"), 1u);
    }
    // The session takes its variable back, or a later CUsbApi in this process would be pointed at
    // a dead socket.
    EXPECT_EQ(std::getenv("KORVAAPI_VIRTUAL"), nullptr);
    CVBoardClient client;
    EXPECT_NE(0, client.Connect(socket)); // the server and its folder have gone
}

TEST(VirtualSession, WindowPlugsUnplugsAndTurnsTheKnobs)
{
    std::unique_ptr<CVirtualSession> session = CVirtualSession::Start("demo");
    ASSERT_NE(session, nullptr);
    session->ShowControlWindow(nullptr);
    auto* window = dynamic_cast<CVirtualBoardWindow*>(session->ControlWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Virtual board");
    ASSERT_EQ(window->BoardListWidget()->count(), 1);
    CUsbApi api;

    ASSERT_EQ(0, window->PlugBoard(EFirmware::Bootloader));
    EXPECT_EQ(window->BoardListWidget()->count(), 2);
    EXPECT_EQ(Count(api, "vid_04d8&pid_000b"), 1u);
    ASSERT_EQ(0, window->UnplugSelected()); // the board just plugged in is the selected one
    EXPECT_EQ(Count(api, "vid_04d8&pid_000b"), 0u);

    // The knobs work the selected demo board; screen readers name each by what it sets.
    const std::uint32_t demo = window->Boards().front().id;
    // The knobs act on the selected board, so the demo board, the only one left after the unplug,
    // is selected explicitly first.
    ASSERT_TRUE(window->SelectBoard(demo));
    const std::pair<QWidget*, const char*> named[] = {
        {window->TemperatureSlider(), "Temperature"},
        {window->TemperatureSpin(), "Temperature"},
        {window->PotentiometerSlider(), "Potentiometer"},
        {window->BoardListWidget(), "Boards"},
    };
    for (const auto& [widget, name] : named)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).toStdString(), name);
    EXPECT_TRUE(window->TemperatureSlider()->isEnabled());
    window->TemperatureSpin()->setValue(31.5);
    window->PotentiometerSlider()->setValue(700);
    CVBoardClient client;
    // Reading back over a second connection shows that the values reached the server and not just
    // the widgets.
    ASSERT_EQ(0, client.Connect(session->SocketPath()));
    std::vector<VBOARDINFO> boards;
    ASSERT_EQ(0, client.ListBoards(boards));
    const VBOARDINFO* board = Find(boards, demo);
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->temperatureHeld);
    EXPECT_DOUBLE_EQ(board->temperature, 31.5);
    EXPECT_EQ(board->potentiometer, 700);

    // Back into the bootloader: the board comes back as a boot board a moment later.
    ASSERT_EQ(0, window->ResetSelectedToBootloader());
    // The wait keeps the event loop running while the count is polled, for up to three seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count(api, "vid_04d8&pid_000b") == 1; }, 3000));
    // It is the same board under another product id, so the demo count must drop to 0 as the boot
    // count rises to 1.
    EXPECT_EQ(Count(api, "vid_04d8&pid_000c"), 0u);
}

TEST(VirtualSession, ServerThatCannotStartIsReported)
{
    CRecordingSink sink;
    CScopedReportSink scope(&sink);
    // Two ways to fail: the first program cannot be executed at all, the second starts but exits
    // at once with an error status.
    for (const char* program : {"/nonexistent/ferrow-vboard", "/bin/false"}) {
        setenv("FERROW_VBOARD", program, 1);
        // Emptied each round, so the size of 1 below means one box for this program.
        sink.warningBoxes.clear();
        EXPECT_EQ(CVirtualSession::Start(), nullptr) << program;
        ASSERT_EQ(sink.warningBoxes.size(), 1u) << program;
        EXPECT_NE(sink.warningBoxes[0].find("The virtual board server could not be started"), std::string::npos);
        EXPECT_NE(sink.warningBoxes[0].find(program), std::string::npos);
        EXPECT_EQ(std::getenv("KORVAAPI_VIRTUAL"), nullptr);
    }
    // Later tests in this process would otherwise inherit /bin/false as their server program.
    unsetenv("FERROW_VBOARD");
}

// The board window beside the main window on a 1280 x 800 screen (frames: main 563 x 490,
// board 420 x 400, 8 pixels apart).
TEST(VirtualSession, BoardWindowGoesBesideTheMainWindowInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize mainSize(563, 490), board(420, 400);
    // Right of the main window is 0 + 563 + 8 = 571; left of one at 700 it is 700 - 8 - 420 = 272.
    // Centred, neither side has room: the board goes to the screen edge, 1280 - 420 = 860, and the
    // main window, if it may move, to 860 - 8 - 563 = 289. If it may not, it still reaches to 921
    // and the frames overlap. Low down, y is cut to 800 - 400 = 400. On the narrow screen 991
    // pixels do not fit across, so the board goes below, at 100 + 490 + 8 = 598.
    struct Case {
        const char* what;
        QRect screen;
        QPoint main;
        bool mayMoveMain;
        QPoint expectBoard, expectMain;
        bool apart; // the two frames do not overlap
    } cases[] = {
        {"room on the right", screen, {0, 0}, false, {571, 0}, {0, 0}, true},
        {"room on the left only", screen, {700, 50}, false, {272, 50}, {700, 50}, true},
        {"centred: the main window makes room", screen, {358, 155}, true, {860, 155}, {289, 155}, true},
        {"centred, main window kept: clamped", screen, {358, 155}, false, {860, 155}, {358, 155}, false},
        {"low on the screen", screen, {0, 600}, false, {571, 400}, {0, 600}, true},
        {"narrow screen: below", QRect(0, 0, 800, 1400), {100, 100}, false, {100, 598}, {100, 100}, true},
        {"second screen to the right", QRect(1280, 0, 1280, 800), {1300, 20}, false, {1871, 20}, {1300, 20}, true},
    };
    for (const Case& c : cases) {
        const SBesidePlacement at = PlaceBesideMain(QRect(c.main, mainSize), board, c.screen, c.mayMoveMain);
        EXPECT_EQ(at.board, c.expectBoard) << c.what;
        EXPECT_EQ(at.main, c.expectMain) << c.what;
        const QRect boardFrame(at.board, board), mainFrame(at.main, mainSize);
        EXPECT_TRUE(c.screen.contains(boardFrame)) << c.what;
        EXPECT_EQ(!boardFrame.intersects(mainFrame), c.apart) << c.what;
    }
}

// Beside, below, over the log: main window frame 565 x 495 with the log's rows at 288..472
// (frame coordinates), board window frame 562 x 150, 8 pixels apart.
TEST(VirtualSession, BoardWindowGoesBesideElseBelowElseOverTheLogOnly)
{
    const QSize mainSize(565, 495), board(562, 150);
    const QRect log(0, 288, 565, 184);
    // Beside needs 565 + 8 + 562 = 1135 pixels across, below needs 495 + 8 + 150 = 653 down. At
    // 1024 x 768 only below fits, and a centred main window moves up to 618 - 8 - 495 = 115. Where
    // neither works, the board's top meets the log's top, as in 136 + 288 = 424, and it is pushed
    // to a screen edge: 1024 - 562 = 462, or 0 when the main window stands at the right.
    struct Case {
        const char* what;
        QRect screen;
        QPoint main;
        bool mayMoveMain;
        QPoint expectBoard, expectMain;
    } cases[] = {
        {"1280 x 1024: beside", QRect(0, 0, 1280, 1024), {0, 0}, true, {573, 0}, {0, 0}},
        {"1280 x 1024, centred: the main window moves over", QRect(0, 0, 1280, 1024), {357, 264}, true, {718, 264}, {145, 264}},
        {"1024 x 768: below", QRect(0, 0, 1024, 768), {0, 0}, true, {0, 503}, {0, 0}},
        {"1024 x 768, centred: the main window moves up", QRect(0, 0, 1024, 768), {229, 136}, true, {229, 618}, {229, 115}},
        {"1024 x 768, centred, kept: over the log", QRect(0, 0, 1024, 768), {229, 136}, false, {462, 424}, {229, 136}},
        {"800 x 600: over the log", QRect(0, 0, 800, 600), {0, 0}, true, {238, 288}, {0, 0}},
        {"800 x 600 below a panel, main window on the right", QRect(0, 32, 800, 568), {235, 40}, true, {0, 328}, {235, 40}},
    };
    for (const Case& c : cases) {
        const SBesidePlacement at = PlaceBesideMain(QRect(c.main, mainSize), board, c.screen, c.mayMoveMain, log);
        EXPECT_EQ(at.board, c.expectBoard) << c.what;
        EXPECT_EQ(at.main, c.expectMain) << c.what;
        const QRect boardFrame(at.board, board), mainFrame(at.main, mainSize);
        EXPECT_TRUE(c.screen.contains(boardFrame)) << c.what;
        // The second condition is needed because frames that are apart intersect in a null
        // rectangle, which QRect::contains never accepts.
        EXPECT_TRUE(log.translated(at.main).contains(boardFrame.intersected(mainFrame)) ||
                    !boardFrame.intersects(mainFrame))
            << c.what;
    }
}

// The real windows on this process's screen (the offscreen platform's 800 x 800; the ctest runs
// gui_virtual_window_800x600 and gui_virtual_window_1280x1024 give it other screens): the board
// window's frame lies inside the available area and covers nothing of the main window but its
// log; where the two fit beside or below each other they do not overlap at all.
TEST(VirtualSession, BoardWindowFitsTheScreenAndLeavesTheButtonsFree)
{
    SFerrowAppOptions options;
    options.bVirtual = true;
    CFerrowApp app(options);
    ASSERT_NE(app.VirtualSession(), nullptr);
    const std::unique_ptr<CFerrowDlg> dlg = app.CreateMainWindow();
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    // The log box is passed as the one part of the main window that may be covered.
    app.VirtualSession()->ShowControlWindow(dlg.get(), dlg->LogBox());
    QWidget* board = app.VirtualSession()->ControlWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(board));
    QCoreApplication::processEvents(); // the second placement, with the frame known

    const QRect available = dlg->screen()->availableGeometry();
    const QRect boardFrame = board->frameGeometry();
    const QRect mainFrame = dlg->frameGeometry();
    const std::string where = "screen " + std::to_string(available.width()) + "x" +
                              std::to_string(available.height()) + ", board window at " +
                              std::to_string(boardFrame.x()) + "," + std::to_string(boardFrame.y());
    // Without frames the title strip below would have no height and its check would prove nothing.
    EXPECT_GT(boardFrame.width(), board->width()) << "the offscreen platform's frames are on";
    EXPECT_TRUE(available.contains(boardFrame)) << where;
    // A child widget's own geometry is relative to its parent, so it is mapped to screen
    // coordinates before being compared with the frames.
    auto global = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    // The title bar is the strip between the top of the frame and the top of the client area.
    const QRect title(mainFrame.topLeft(), QSize(mainFrame.width(), dlg->geometry().y() - mainFrame.y()));
    for (const QRect& control : {global(dlg->TabCtrl()), global(dlg->StatusLine()), global(dlg->ClearLogButton()), title})
        EXPECT_FALSE(boardFrame.intersects(control)) << where;
    // The same 8 pixel gap as in the tables. With the frame sizes used there, an 800 x 800 screen
    // has no room beside (1135) but has room below (653), so no overlap is allowed.
    const bool roomBeside = mainFrame.width() + 8 + boardFrame.width() <= available.width();
    const bool roomBelow = mainFrame.height() + 8 + boardFrame.height() <= available.height();
    if (roomBeside || roomBelow) {
        EXPECT_FALSE(boardFrame.intersects(mainFrame)) << where;
    }
}

// Closed, the window comes back with the main window's shortcut.
TEST(VirtualSession, ShortcutBringsTheClosedWindowBack)
{
    std::unique_ptr<CVirtualSession> session = CVirtualSession::Start("demo");
    ASSERT_NE(session, nullptr);
    QWidget main;
    main.resize(300, 200);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    session->ShowControlWindow(&main);
    QWidget* window = session->ControlWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    // Closing must only hide the window: the same pointer is used again below.
    window->close();
    ASSERT_TRUE(window->isHidden());

    // A window's shortcut fires only while that window is active.
    main.activateWindow();
    QTest::keyClick(&main, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window->isVisible());
    // Compared as key sequences, so the constant's spelling does not matter, only that it names
    // the keys pressed above.
    EXPECT_EQ(QKeySequence(QString::fromLatin1(CVirtualSession::kShowWindowShortcut)),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
}

} // namespace
