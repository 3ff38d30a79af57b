/*
 * Runs one child from start to end: a failed start returns before any wait, and a time-out kills
 * first.
 */
#include "support/child_process.h"

int RunChild(const CHILDSPEC& launch, std::chrono::milliseconds limit, std::string* error)
{
    CChild child(launch);
    if (!child.Started()) {
        if (error)
            *error = child.Error();
        return -2;
    }
    if (std::optional<int> status = child.Wait(limit))
        return *status;
    child.Kill();
    return CChild::kEndedBySignal;
}
