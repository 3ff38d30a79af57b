#include "board/operation.h"

#include <algorithm>

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/platform.h"

CBoardOperation::CBoardOperation(CDemoBoardList& list) : m_List(list) {}

void CBoardOperation::Begin(bool framed)
{
    m_bRunning = true;
    m_bFramed = framed;
    m_bConnectFailed = false;
    if (framed)
        m_List.m_bAbort = false;
}

bool CBoardOperation::Connect()
{
    m_bSelected = m_List.m_pSelected != nullptr;
    m_bDisabled = m_bSelected && m_List.m_pSelected->m_bDisabled;
    const bool connected = m_List.Connect();
    // The code of the pipe that would not open, kept by the list: a later call may have set the
    // thread's last error again (on Windows an IN pipe that opens clears it).
    m_nConnectError = connected ? 0 : m_List.OpenError();
    m_bConnectFailed = !connected;
    m_bHeld = connected;
    return connected;
}

void CBoardOperation::Disconnect()
{
    m_bHeld = false;
    m_List.Disconnect();
}

bool CBoardOperation::End()
{
    if (m_bHeld)
        Disconnect();
    const bool aborted = m_bFramed && m_List.m_bAbort;
    if (m_bFramed) {
        if (aborted)
            LogMessage("Operation Aborted.");
        else
            SetStatusText("Ready");
        m_List.m_bAbort = false;
    }
    m_bRunning = false;
    m_bFramed = false;
    // Work that waited for the end runs in the order it was first asked for. An action may ask
    // for more (or start an operation of its own), so each is taken off the list before it runs.
    while (!m_bRunning && !m_Deferred.empty()) {
        std::function<void()> action = std::move(m_Deferred.front().action);
        m_Deferred.erase(m_Deferred.begin());
        if (action)
            action();
    }
    return aborted;
}

void CBoardOperation::WhenIdle(const void* owner, int slot, std::function<void()> action)
{
    if (!m_bRunning) {
        if (action)
            action();
        return;
    }
    for (DEFERRED& waiting : m_Deferred) {
        if (waiting.owner == owner && waiting.slot == slot) {
            waiting.action = std::move(action);
            return;
        }
    }
    m_Deferred.push_back(DEFERRED{owner, slot, std::move(action)});
}

void CBoardOperation::Forget(const void* owner)
{
    m_Deferred.erase(std::remove_if(m_Deferred.begin(), m_Deferred.end(),
                                    [owner](const DEFERRED& waiting) { return waiting.owner == owner; }),
                     m_Deferred.end());
}

std::string CBoardOperation::ConnectFailureText() const
{
    if (!m_bSelected)
        return "is no longer attached";
    if (m_bDisabled)
        return "cannot be used: no demonstration board slot is free";
    const std::uint32_t code = m_nConnectError;
    const std::string system = platform::SystemErrorText(code);
    if (code == 0)
        return "cannot be opened (the transport library gave no reason)";
    if (platform::IsBusyError(code))
        return "is in use by another program";
    if (platform::IsPermissionError(code))
        return FormatString("cannot be opened: no permission (%s)", system.c_str());
    if (platform::IsNotAttachedError(code))
        return "is no longer attached";
    return FormatString("cannot be opened: %s (error %u)", system.c_str(), static_cast<unsigned>(code));
}
