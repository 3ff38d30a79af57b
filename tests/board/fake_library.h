// A scripted stand-in for the transport library, bound into a CUsbApi in place of the real
// exports: it records every packet written and answers from a responder, so that tests can look
// at the exact bytes on the wire and at answers no real board gives.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/usbapi.h"

using Packet = std::vector<std::uint8_t>;

class CFakeLibrary {
public:
    CFakeLibrary();
    ~CFakeLibrary();
    CFakeLibrary(const CFakeLibrary&) = delete;
    CFakeLibrary& operator=(const CFakeLibrary&) = delete;

    // Points the entry points of api at this fake (api need not have loaded anything).
    void Bind(CUsbApi& api);

    // Boards per pattern: instance numbers in the library's own numbering.
    std::map<std::string, std::vector<std::uint32_t>> instances;
    // Decides the answer to each written packet; nullopt = no answer (the read times out).
    std::function<std::optional<Packet>(const Packet&)> responder;
    // errno for the next write / read to fail with (0: succeed); cleared after use.
    int failNextWrite = 0;
    int failNextRead = 0;
    // Directions whose open fails.
    bool refuseOut = false;
    bool refuseIn = false;
    // errno for every open of a board at that instance (the board is there but refuses).
    std::map<std::uint32_t, int> openErrors;

    std::vector<Packet> writes;
    std::vector<std::uint32_t> readLengths;
    std::vector<std::uint32_t> readTimeouts;
    std::vector<std::string> countPatterns;
    int openPipes = 0;

    // Puts an answer into the IN pipe now, as a board that answers late does: behind the answers
    // already waiting, or in front of them (an answer that the board had ready before them).
    void Deliver(const Packet& answer, bool inFront = false);
    // Runs at the start of every read, before the pipe is looked at.
    std::function<void()> onRead;
    // Runs at the start of every write.
    std::function<void()> onWrite;
    // Writes time out while an answer waits unread, as on firmware that takes the next packet
    // only once its last answer has been read.
    bool takesNoPacketWhileAnswered = false;

    // The code a caller finds after a failure of the library with the library's own (errno)
    // code: the code itself, on Windows the one GetLastError gives.
    static std::uint32_t SystemCode(int code);

    // Implementation of the exports.
    std::uint32_t Count(const char* pattern);
    KORVAHANDLE Open(std::uint32_t instance, const char* pattern, std::uint32_t direction);
    std::uint32_t Write(KORVAHANDLE handle, const void* data, std::uint32_t length, std::uint32_t* actual);
    std::uint32_t Read(KORVAHANDLE handle, void* data, std::uint32_t length, std::uint32_t* actual,
                       std::uint32_t timeout);
    std::uint32_t Close(KORVAHANDLE handle);

private:
    std::deque<Packet> m_Pending;
};
