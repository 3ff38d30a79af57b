#include "cli/output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_Lock;
std::string g_strFailure;  // why the first failed write to stdout failed; empty while none did
std::atomic<bool> g_bFailed{false};

void Remember(const std::string& reason)
{
    std::lock_guard<std::mutex> guard(g_Lock);
    if (g_strFailure.empty())
        g_strFailure = reason.empty() ? std::string(std::strerror(EIO)) : reason;
    g_bFailed = true;
}

}  // namespace

void FlushStream(std::FILE* stream)
{
    // A write inside stdio that failed earlier (its buffer ran full) left only the error flag;
    // errno then still tells the reason when nothing has changed it since.
    const int earlier = errno;
    errno = 0;
    const bool flushed = std::fflush(stream) == 0;
    const int error = flushed ? earlier : errno;
    if (stream != stdout || (flushed && !std::ferror(stdout)))
        return;
    Remember(error ? std::strerror(error) : "");
}

void NoteOutputFailure(const std::string& error)
{
    // The writer's text starts with what it did ("write failed: Broken pipe"); the line that
    // reports it already says that.
    const std::string prefix = "write failed: ";
    Remember(error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error);
}

bool OutputFailed() { return g_bFailed.load() || std::ferror(stdout); }

int FinishOutput(int status)
{
    FlushStream(stdout);
    if (!OutputFailed())
        return status;
    std::string reason;
    {
        std::lock_guard<std::mutex> guard(g_Lock);
        reason = g_strFailure;
    }
    std::fprintf(stderr, "ferrow-cli: cannot write standard output: %s\n", reason.c_str());
    std::fflush(stderr);
    return status == 0 ? 1 : status;
}
