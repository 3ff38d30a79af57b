// "ferrow --virtual": the session's own server and the "Virtual board" window.
#include <QFileInfo>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/virtual_session.h"
#include "app/virtual_window.h"
#include "board/usbapi.h"
#include "sim/vboard_client.h"
#include "support/recording_sink.h"

namespace {

std::uint32_t Count(CUsbApi& api, const char* pattern)
{
    return api.m_pfnGetDeviceCount ? api.m_pfnGetDeviceCount(pattern) : 0;
}

const VBOARDINFO* Find(const std::vector<VBOARDINFO>& boards, std::uint32_t id)
{
    for (const VBOARDINFO& board : boards)
        if (board.id == id)
            return &board;
    return nullptr;
}

TEST(VirtualSession, RunsAPrivateServerForItsLifetime)
{
    std::string socket;
    {
        std::unique_ptr<CVirtualSession> session = CVirtualSession::Start();
        ASSERT_NE(session, nullptr);
        socket = session->SocketPath();
        ASSERT_NE(std::getenv("KORVAAPI_VIRTUAL"), nullptr);
        EXPECT_EQ(socket, std::getenv("KORVAAPI_VIRTUAL"));
        struct stat folder {};
        ASSERT_EQ(0, stat(QFileInfo(QString::fromStdString(socket)).path().toLocal8Bit().constData(), &folder));
        EXPECT_EQ(folder.st_mode & 0777, 0700u);

        CUsbApi api;
        ASSERT_TRUE(api.IsLoaded());
        EXPECT_EQ(Count(api, "vid_04d8&pid_000b"), 1u);
        EXPECT_EQ(Count(api, "vid_04d8&pid_000c"), 1u);
    }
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

    // The knobs work the selected demo board.
    const std::uint32_t demo = window->Boards().front().id;
    ASSERT_TRUE(window->SelectBoard(demo));
    EXPECT_TRUE(window->TemperatureSlider()->isEnabled());
    window->TemperatureSpin()->setValue(31.5);
    window->PotentiometerSlider()->setValue(700);
    CVBoardClient client;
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count(api, "vid_04d8&pid_000b") == 1; }, 3000));
    EXPECT_EQ(Count(api, "vid_04d8&pid_000c"), 0u);
}

TEST(VirtualSession, ServerThatCannotStartIsReported)
{
    CRecordingSink sink;
    CScopedReportSink scope(&sink);
    for (const char* program : {"/nonexistent/ferrow-vboard", "/bin/false"}) {
        setenv("FERROW_VBOARD", program, 1);
        sink.warningBoxes.clear();
        EXPECT_EQ(CVirtualSession::Start(), nullptr) << program;
        ASSERT_EQ(sink.warningBoxes.size(), 1u) << program;
        EXPECT_NE(sink.warningBoxes[0].find("The virtual board server could not be started"), std::string::npos);
        EXPECT_NE(sink.warningBoxes[0].find(program), std::string::npos);
        EXPECT_EQ(std::getenv("KORVAAPI_VIRTUAL"), nullptr);
    }
    unsetenv("FERROW_VBOARD");
}

} // namespace
