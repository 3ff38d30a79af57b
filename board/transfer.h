// One command exchange with the connected board: an OUT packet, and an IN packet when the
// command has an answer.
#pragma once

#include <cstdint>

class CDemoBoardList;

constexpr int kPacketSize = 64;

// Start from NewTransferBlock (the whole record zeroed, the usual time-outs), fill the OUT packet
// and its length and set the expected IN length (0: no answer is read).
struct XFERBLOCK {
    std::uint8_t outPacket[kPacketSize];
    std::uint8_t outLength;
    std::uint32_t outTimeout;  // ms
    std::uint8_t inPacket[kPacketSize];
    std::uint8_t inExpected;
    std::uint8_t inActual;     // set after a successful read
    std::uint32_t inTimeout;   // ms
};

// Usual time-outs of a command.
constexpr std::uint32_t kOutTimeoutMs = 500;
constexpr std::uint32_t kInTimeoutMs = 1000;

XFERBLOCK NewTransferBlock();

// Writes the OUT packet on the list's OUT pipe and, when an answer is expected, reads it from
// the IN pipe. False at once (nothing reported) when the IN pipe is closed; a failed write or
// read is logged as "USB Write Failed" / "USB Read Failed" with the system error, and an error
// that means the handle or the board is gone closes both pipes. Does not compare the received
// length with the expected one; the caller judges the answer.
//
// Host and board stay in step: after a time-out the board may still answer, late. The IN pipe
// is emptied at once, and the next transfers (of this or a later connection of the list) empty
// it again before their request and drop an answer that does not echo the leading bytes of the
// request (command, and the length and address where the board echoes them), so that a late
// answer is never taken for the answer to a later request. Otherwise the caller's own echo
// checks judge every answer.
bool Transfer(CDemoBoardList& list, XFERBLOCK& block);

// Reads the IN pipe with zero time-outs until nothing is there (at most kDrainLimit packets)
// and throws away what came; logs nothing. Returns the number of packets thrown away.
constexpr int kDrainLimit = 16;
int DrainAnswers(CDemoBoardList& list);

// Reads the calling thread's last system error, logs
// "WARNING - <label>: error(<code>) msg(<system text without trailing CR/LF>)" and returns the code.
std::uint32_t ReportLastError(const char* label);
