#include "cli/interrupt.h"

#include "cli/console_system.h"

namespace {

std::atomic<bool> g_bInterrupted{false};
// Set by the first stop event of a command; unlike the interrupted mark it is never forgotten.
std::atomic<bool> g_bSignalled{false};
std::atomic<std::atomic<bool>*> g_pAbortFlag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "the pointer is read in a signal handler");

}  // namespace

bool TakeStopEvent()
{
    if (g_bSignalled.exchange(true))
        return false;
    g_bInterrupted.store(true);
    if (std::atomic<bool>* flag = g_pAbortFlag.load())
        flag->store(true);
    return true;
}

CCommandInterrupt::CCommandInterrupt()
{
    g_bInterrupted = false;
    g_bSignalled = false;
    console_system::InstallStopHandlers();
}

CCommandInterrupt::~CCommandInterrupt()
{
    // The handlers stay while the program ends after its command: an event then, when the
    // command's work is done, changes nothing of its result (after one during the command the
    // next ends the program at once).
    g_pAbortFlag = nullptr;
}

bool CommandInterrupted() { return g_bInterrupted.load(); }

void ForgetCommandInterrupt() { g_bInterrupted = false; }

CAbortBinding::CAbortBinding(std::atomic<bool>& flag) : m_pPrevious(g_pAbortFlag.exchange(&flag))
{
    if (g_bInterrupted)
        flag = true;
}

CAbortBinding::~CAbortBinding() { g_pAbortFlag = m_pPrevious; }
