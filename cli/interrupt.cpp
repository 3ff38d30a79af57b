#include "cli/interrupt.h"

#include <csignal>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> g_bInterrupted{false};
// Set by the first stop signal of a command; unlike the interrupted mark it is never forgotten.
std::atomic<bool> g_bSignalled{false};
std::atomic<std::atomic<bool>*> g_pAbortFlag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "the pointer is read in a signal handler");

extern "C" void OnCommandInterrupt(int);

// Every stop signal whose handler is ours goes back to its default action (sigaction is safe
// in a signal handler).
void RestoreDefaultActions()
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : kStopSignals) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == OnCommandInterrupt)
            sigaction(signal, &fallback, nullptr);
    }
}

extern "C" void OnCommandInterrupt(int signal)
{
    if (g_bSignalled.exchange(true)) {
        // A second signal that reached another thread while the first was being handled there:
        // it ends the program by its default action once this handler returns.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return;
    }
    RestoreDefaultActions();
    g_bInterrupted.store(true);
    if (std::atomic<bool>* flag = g_pAbortFlag.load())
        flag->store(true);
}

}  // namespace

CCommandInterrupt::CCommandInterrupt()
{
    g_bInterrupted = false;
    g_bSignalled = false;
    struct sigaction action = {};
    action.sa_handler = OnCommandInterrupt;
    // One handler at a time: a second signal waits until the first has reset the actions.
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kStopSignals) {
        struct sigaction inherited = {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

CCommandInterrupt::~CCommandInterrupt()
{
    // The handler stays while the program ends after its command: a signal then, when the
    // command's work is done, changes nothing of its result (after a signal during the command
    // the actions are back at their defaults, so one now ends the program at once, as a second
    // one does).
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
