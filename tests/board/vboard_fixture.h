// A virtual board server for one test, reached through the real transport library that lies
// beside the test program, and a board list over it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "board/boardlist.h"
#include "board/usbapi.h"
#include "sim/vboard_client.h"
#include "sim/vboard_testing.h"
#include "support/recording_sink.h"

class VBoardTest : public testing::Test {
protected:
    // boards: e.g. "boot", "demo,boot"; serverOptions give the rest (latency 0 by default keeps
    // the tests fast).
    void StartServer(const std::string& boards)
    {
        VBOARDTESTOPTIONS options = serverOptions;
        options.boards = boards;
        m_pServer = std::make_unique<CVBoardTestServer>(options);
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
        VBoardSetEnvironment("KORVAAPI_VIRTUAL", m_pServer->SocketPath());
        ASSERT_EQ(control.Connect(m_pServer->SocketPath()), 0);
        m_pApi = std::make_unique<CUsbApi>();
        ASSERT_TRUE(m_pApi->IsLoaded()) << m_pApi->LibraryPath();
        m_pList = std::make_unique<CDemoBoardList>(*m_pApi);
    }

    void TearDown() override
    {
        m_pList.reset();
        m_pApi.reset();
        control.Close();
        m_pServer.reset();
        VBoardSetEnvironment("KORVAAPI_VIRTUAL", "");
    }

    CDemoBoardList& List() { return *m_pList; }
    const std::string& SocketPath() const { return m_pServer->SocketPath(); }
    // A file of the test in the server's private folder, written with / on every system (so
    // that the name reads the same in JSON and messages).
    std::string Temp(const std::string& name) const
    {
        return std::filesystem::path(m_pServer->Folder()).generic_string() + "/" + name;
    }

    // Selects the board of that name in the mode; the operations connect it themselves.
    void Select(int mode, const std::string& name)
    {
        List().SwitchMode(mode);
        ASSERT_TRUE(List().SelectByName(name)) << name;
    }

    // The server's id of the n-th board it hosts (from 0, in plug order).
    std::uint32_t BoardId(size_t n)
    {
        std::vector<VBOARDINFO> boards;
        EXPECT_EQ(control.ListBoards(boards), 0);
        return n < boards.size() ? boards[n].id : 0;
    }

    void Inject(size_t board, EFaultKind kind, std::uint32_t afterCommands, std::uint32_t param = 0,
                std::uint8_t value = 0)
    {
        BOARDFAULT fault;
        fault.kind = kind;
        fault.afterCommands = afterCommands;
        fault.param = param;
        fault.value = value;
        ASSERT_EQ(control.InjectFault(BoardId(board), fault), 0);
    }

    bool HasLine(const std::string& line) const
    {
        for (const std::string& l : sink.logLines)
            if (l == line)
                return true;
        return false;
    }

    std::vector<std::string> Warnings() const { return sink.Warnings(); }

    VBOARDTESTOPTIONS serverOptions;
    CRecordingSink sink;
    CScopedReportSink scoped{&sink};
    CVBoardClient control;

private:
    std::unique_ptr<CVBoardTestServer> m_pServer;
    std::unique_ptr<CUsbApi> m_pApi;
    std::unique_ptr<CDemoBoardList> m_pList;
};
