// What exchanges at a modelled latency cost at the least on this machine: a minimal sender and
// receiver of the same number of exchanges, each side sleeping once per exchange. The sender
// sends a request, sleeps until its answer is due (latency after the send) and takes the reply,
// long there by then; the receiver, a process of its own, sleeps in ppoll until a request comes
// and replies at once. No protocol, no board, no library: the sleeps and wake-ups alone.
#pragma once

#include <cstdint>

struct SLEEPFLOOR {
    double seconds = -1;      // wall time; negative: it could not run
    double senderCpu = 0;     // processor seconds of all the senders
    double receiverCpu = 0;   // and of all the receivers
};

// pairs sender/receiver pairs at once (a thread and a process each), exchanges each.
SLEEPFLOOR MeasureSleepFloor(int pairs, std::uint64_t exchanges, unsigned latencyUs);
