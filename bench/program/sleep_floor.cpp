/*
 * Forks one receiver process per socket pair, then runs one sender thread per pair and times the
 * whole batch. Each sender measures its own processor time, while a receiver's is collected when
 * it is reaped. Closing the sender ends is what tells the receivers to stop, so that has to come
 * before the waits.
 */
#include "bench/program/sleep_floor.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// About the size of a write request and of its reply with the answer carried along.
constexpr std::size_t kRequestBytes = 38;
constexpr std::size_t kReplyBytes = 88;

double Seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

double CpuOf(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

timespec At(std::int64_t ns)
{
    // Splits into whole seconds and the rest: 1500000000 ns becomes 1 s and 500000000 ns.
    return timespec{time_t(ns / 1000000000), long(ns % 1000000000)};
}

std::int64_t MonotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

[[noreturn]] void Receive(int fd)
{
    char buffer[256] = {};
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (ppoll(&p, 1, nullptr, nullptr) < 0)
            continue;
        // Zero means that no copy of the sender's end is open any more, the normal way out.
        if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
            _exit(0);
        if (send(fd, buffer, kReplyBytes, MSG_NOSIGNAL) < 0)
            _exit(1);
    }
}

// The sender's side of one pair; its processor time goes to cpu.
void Send(int fd, std::uint64_t exchanges, unsigned latencyUs, double& cpu)
{
    const double before = CpuOf(RUSAGE_THREAD);
    char buffer[256] = {};
    for (std::uint64_t i = 0; i < exchanges; ++i) {
        const std::int64_t sent = MonotonicNs();
        if (send(fd, buffer, kRequestBytes, MSG_NOSIGNAL) < 0)
            break;
        // The deadline counts from before the send, so the send's own time is part of the latency.
        // Being absolute, it also stays put when a signal interrupts the sleep and the loop
        // repeats it.
        const timespec due = At(sent + std::int64_t(latencyUs) * 1000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        if (recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    cpu = CpuOf(RUSAGE_THREAD) - before;
}

} // namespace

SLEEPFLOOR MeasureSleepFloor(int pairs, std::uint64_t exchanges, unsigned latencyUs)
{
    SLEEPFLOOR floor;
    std::vector<int> fds;
    std::vector<pid_t> receivers;
    for (int i = 0; i < pairs; ++i) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            break;
        const pid_t pid = fork();
        if (pid == 0) {
            // A copy kept here would hold the receiver's own peer open, and its end of stream
            // would never come.
            close(sv[0]);
            prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            Receive(sv[1]);
        }
        close(sv[1]);
        if (pid < 0) {
            close(sv[0]);
            break;
        }
        fds.push_back(sv[0]);
        receivers.push_back(pid);
    }
    const bool started = int(fds.size()) == pairs;
    // Sized before the threads start, so each can write its own element through a reference
    // without a lock.
    std::vector<double> cpu(fds.size(), 0);
    const auto start = std::chrono::steady_clock::now();
    if (started) {
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < fds.size(); ++i)
            senders.emplace_back([&, i] {
                // As the library's waits for a due answer: without timer slack.
                prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
                Send(fds[i], exchanges, latencyUs, cpu[i]);
            });
        for (auto& sender : senders)
            sender.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Close all of them before the first wait. Later children inherited the sender ends of earlier
    // pairs, so the last receiver exits first and the earlier ones follow; closing and waiting
    // pair by pair would hang on the first.
    for (const int fd : fds)
        close(fd);
    for (const pid_t pid : receivers) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid)
            floor.receiverCpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    }
    if (!started)
        return floor;
    for (const double c : cpu)
        floor.senderCpu += c;
    floor.seconds = seconds;
    return floor;
}
