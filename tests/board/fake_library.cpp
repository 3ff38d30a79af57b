/*
 * Stands in for the USB library so that code using CUsbApi can run without a board or server. Bind
 * puts plain functions into the table, and each forwards through one global pointer to the living
 * CFakeLibrary, which has to outlive every call made through that table. Write hands a packet to
 * the responder, and its answer waits in a queue until Read takes it. Failures return 0 or an
 * invalid handle and leave their cause in errno, and on Windows in the last error too.
 */
#include "fake_library.h"

#include "board/platform.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "usblib/windows_error_codes.h"
#endif

namespace {
// The table's function pointers carry no object, so the current fake is found here. Only one may
// exist at a time: a second would take over the calls, and destroying either clears the pointer.
CFakeLibrary* g_pFake = nullptr;

// Leaves the cause of a failure where the real library leaves it on this system.
void Fail(int code)
{
    errno = code;
#if defined(_WIN32)
    SetLastError(korva::WindowsErrorOf(code));
#endif
}

uint32_t FakeCount(const char* pattern) { return g_pFake->Count(pattern); }
KORVAHANDLE FakeOpen(uint32_t instance, const char* pattern, const char*, uint32_t direction, uint32_t)
{
    return g_pFake->Open(instance, pattern, direction);
}
uint32_t FakeWrite(KORVAHANDLE h, void* data, uint32_t length, uint32_t* actual, uint32_t)
{
    return g_pFake->Write(h, data, length, actual);
}
uint32_t FakeRead(KORVAHANDLE h, void* data, uint32_t length, uint32_t* actual, uint32_t timeout)
{
    return g_pFake->Read(h, data, length, actual, timeout);
}
uint32_t FakeClose(KORVAHANDLE h) { return g_pFake->Close(h); }

// Handles: 0x1000 + 2 x instance + direction.
KORVAHANDLE HandleOf(std::uint32_t instance, std::uint32_t direction)
{
    // Instance 2 gives 0x1004 for direction 0 and 0x1005 for direction 1. The base and 2 x
    // instance are both even, so the lowest bit holds the direction alone, and IsOut relies on
    // that.
    return reinterpret_cast<KORVAHANDLE>(static_cast<intptr_t>(0x1000 + 2 * instance + direction));
}
bool IsOut(KORVAHANDLE h) { return (reinterpret_cast<intptr_t>(h) & 1) == 0; }
}  // namespace

// Turns an errno value into the form the caller sees on this system, so a test can compare it with
// what Fail left behind.
std::uint32_t CFakeLibrary::SystemCode(int code)
{
#if defined(_WIN32)
    return korva::WindowsErrorOf(code);
#else
    return static_cast<std::uint32_t>(code);
#endif
}

CFakeLibrary::CFakeLibrary() { g_pFake = this; }
CFakeLibrary::~CFakeLibrary() { g_pFake = nullptr; }

void CFakeLibrary::Bind(CUsbApi& api)
{
    // Only these five entries are replaced. Others, such as m_pfnGetInstanceId, keep what they
    // held.
    api.m_pfnGetDeviceCount = FakeCount;
    api.m_pfnOpen = FakeOpen;
    api.m_pfnWrite = FakeWrite;
    api.m_pfnRead = FakeRead;
    api.m_pfnClose = FakeClose;
}

std::uint32_t CFakeLibrary::Count(const char* pattern)
{
    countPatterns.push_back(pattern ? pattern : "(null)");
    auto it = instances.find(pattern ? pattern : "");
    return it == instances.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
}

KORVAHANDLE CFakeLibrary::Open(std::uint32_t instance, const char* pattern, std::uint32_t direction)
{
    auto it = instances.find(pattern ? pattern : "");
    bool present = false;
    // The list holds instance numbers and may have gaps: with 0 and 2 listed, Count gives 2 but
    // opening instance 1 fails with ENODEV.
    if (it != instances.end())
        for (std::uint32_t i : it->second)
            present = present || i == instance;
    if (!present) {
        Fail(ENODEV);
        return KORVA_INVALID_HANDLE;
    }
    // An error set for an instance hits both directions and takes precedence over refuseOut and
    // refuseIn, which refuse one direction of every instance with EACCES.
    if (auto refused = openErrors.find(instance); refused != openErrors.end()) {
        Fail(refused->second);
        return KORVA_INVALID_HANDLE;
    }
    if ((direction == 0 && refuseOut) || (direction == 1 && refuseIn)) {
        Fail(EACCES);
        return KORVA_INVALID_HANDLE;
    }
    ++openPipes;
    // As on Windows, where a call that succeeds may set the last error to 0.
    platform::ClearLastSystemError();
    return HandleOf(instance, direction);
}

std::uint32_t CFakeLibrary::Write(KORVAHANDLE handle, const void* data, std::uint32_t length, std::uint32_t* actual)
{
    if (actual)
        *actual = 0;
    if (!IsOut(handle)) {
        Fail(EBADF);
        return 0;
    }
    // The hook runs before the failure checks, so it can still set failNextWrite for this very
    // write.
    if (onWrite)
        onWrite();
    // Fails one write only. That packet is neither recorded in writes nor shown to the responder.
    if (failNextWrite) {
        Fail(failNextWrite);
        failNextWrite = 0;
        return 0;
    }
    if (takesNoPacketWhileAnswered && !m_Pending.empty()) {
        Fail(ETIMEDOUT);
        return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    Packet packet(bytes, bytes + length);
    writes.push_back(packet);
    // Without a responder, or when it returns nothing, the write still succeeds and a later read
    // finds no answer to it.
    if (responder) {
        if (std::optional<Packet> answer = responder(packet))
            m_Pending.push_back(*answer);
    }
    if (actual)
        *actual = length;
    return 1;
}

std::uint32_t CFakeLibrary::Read(KORVAHANDLE handle, void* data, std::uint32_t length, std::uint32_t* actual,
                                 std::uint32_t timeout)
{
    if (actual)
        *actual = 0;
    readLengths.push_back(length);
    readTimeouts.push_back(timeout);
    // Runs before the queue is looked at, so the hook can Deliver the answer that this same read
    // then returns.
    if (onRead)
        onRead();
    if (IsOut(handle)) {
        Fail(EBADF);
        return 0;
    }
    if (failNextRead) {
        Fail(failNextRead);
        failNextRead = 0;
        return 0;
    }
    // The time-out is reported at once. The requested time is only recorded in readTimeouts, so
    // tests don't have to wait for it.
    if (m_Pending.empty()) {
        Fail(ETIMEDOUT);
        return 0;
    }
    Packet answer = m_Pending.front();
    m_Pending.pop_front();
    // A packet larger than the read is lost with an error, as on the bus (babble).
    if (answer.size() > length) {
        Fail(EIO);
        return 0;
    }
    const std::uint32_t n = answer.size() < length ? static_cast<std::uint32_t>(answer.size()) : length;
    if (n > 0)
        std::memcpy(data, answer.data(), n);
    if (actual)
        *actual = n;
    return 1;
}

void CFakeLibrary::Deliver(const Packet& answer, bool inFront)
{
    if (inFront)
        m_Pending.push_front(answer);
    else
        m_Pending.push_back(answer);
}

std::uint32_t CFakeLibrary::Close(KORVAHANDLE)
{
    // The handle isn't checked, so openPipes returns to 0 only when each successful Open is closed
    // exactly once.
    --openPipes;
    return 1;
}
