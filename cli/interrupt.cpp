#include "cli/interrupt.h"

#include <csignal>

namespace {

std::atomic<bool> g_bInterrupted{false};
std::atomic<std::atomic<bool>*> g_pAbortFlag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "the pointer is read in a signal handler");

extern "C" void OnCommandInterrupt(int)
{
    g_bInterrupted.store(true);
    if (std::atomic<bool>* flag = g_pAbortFlag.load())
        flag->store(true);
}

}  // namespace

CCommandInterrupt::CCommandInterrupt()
{
    g_bInterrupted = false;
    struct sigaction action = {};
    action.sa_handler = OnCommandInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

CCommandInterrupt::~CCommandInterrupt()
{
    // The handler stays while the program ends after its command: a Ctrl-C then, when the
    // command's work is done, changes nothing of its result (the handler has reset itself after
    // a Ctrl-C during the command, so one now ends the program at once, as a second one does).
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
