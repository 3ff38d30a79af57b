// Signals and standard streams on POSIX systems. SIGINT, SIGTERM and SIGHUP each stop a command;
// the first one then gives all three back to their default action, so a second one, of any of
// the three, ends the program at once, by that signal. A signal that the program was started
// with ignored (a script's `ferrow-cli ... &` leaves SIGINT ignored, nohup SIGHUP) stays ignored.
#include <fcntl.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cli/console_system.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnStopSignal(int);

// Every stop signal whose handler is ours goes back to its default action (sigaction is safe
// in a signal handler).
void RestoreDefaultActions()
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal : kStopSignals) {
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == OnStopSignal)
            sigaction(signal, &fallback, nullptr);
    }
}

extern "C" void OnStopSignal(int signal)
{
    if (!TakeStopEvent()) {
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
}

}  // namespace

namespace console_system {

void InstallStopHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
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

void PrepareStandardStreams()
{
    std::signal(SIGPIPE, SIG_IGN);
    // A closed standard descriptor is held with /dev/null opened read-only, so that no file the
    // program opens later takes its number (a log line would land in a board's socket), and
    // writes to it still fail. Each open takes the lowest free number: the one it is meant for.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            (void)open("/dev/null", O_RDONLY);
}

void WakeOnTime()
{
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace console_system
