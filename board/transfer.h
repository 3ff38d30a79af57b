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
// A write or a read waits at most this long in one library call. Between two such slices of a
// wait the front end gets its turn (the report sink's message pump) and the abort flag is looked
// at, so a board that holds its answer back never freezes a window or outlasts Ctrl-C.
constexpr std::uint32_t kWaitSliceMs = 50;

XFERBLOCK NewTransferBlock();

// Writes the OUT packet on the list's OUT pipe and, when an answer is expected, reads it from
// the IN pipe. False at once (nothing reported) when the IN pipe is closed; a failed write or
// read is logged as "USB Write Failed" / "USB Read Failed" with the system error, and an error
// that means the handle or the board is gone closes both pipes. Does not compare the received
// length with the expected one; the caller judges the answer.
//
// Waits are cut short, without a word, when the abort flag is set meanwhile (the operation then
// ends as aborted) or when a handler run by the message pump ended the connection. A transfer
// asked for by such a handler while the connection's own transfer waits is refused (false,
// nothing sent), so that two requests never share the pipes.
//
// Host and board stay in step: see BringInStep, which runs before the request whenever a new
// connection or a failed, timed-out or cut-short exchange may have left an answer on its way.
bool Transfer(CDemoBoardList& list, XFERBLOCK& block);

// True while a transfer on the list's connection waits for its packet to be taken or its answer
// to come, so that a handler the front end runs meanwhile cannot send: such a handler's own
// transfer is refused. Handlers whose command must not be lost wait until this is false.
bool TransferWaiting(const CDemoBoardList& list);

// The two halves of Transfer, for the fast programming that keeps a second command in flight.
// SendRequest brings host and board in step (BringInStep) and writes the OUT packet; ReceiveAnswer
// reads the answer (true at once when none is expected). Failures are reported as Transfer
// reports them. nothingInFlight: no answer of this connection is outstanding, so whatever the IN
// pipe holds while the board does not yet take the packet is left over from before and is read
// away (firmware that takes the next packet only once its last answer has been read).
bool SendRequest(CDemoBoardList& list, XFERBLOCK& block, bool nothingInFlight);
// Offers the OUT packet while an answer is still in flight: true when the board took it within
// timeoutMs. False when it did not, with nothing reported and host and board still in step (a
// board that takes no packet while an answer is unread), or when the write failed otherwise: then
// failed is set and the failure reported as SendRequest reports it.
bool OfferRequest(CDemoBoardList& list, XFERBLOCK& block, std::uint32_t timeoutMs, bool& failed);
bool ReceiveAnswer(CDemoBoardList& list, XFERBLOCK& block);

// The out-of-step guard. After a connection is opened, and after any exchange that failed or was
// cut short without closing the pipes, an answer may still be on its way (a host that gave up on
// it, an earlier program, a board still busy with an earlier command). Before its next request
// the list then sends one whose answer no other answer looks like, and drops every answer until
// that one has come, within that request's time-out: in bootloader mode a read of a few bytes of
// the bootloader's own block, whose answer echoes command, length and a 24-bit address that
// change with every connection; in demonstration mode the version request (demo answers echo only
// their command byte, so only an earlier version answer can be mistaken for it). True when host
// and board are in step (also at once when they already were); false after a failure, reported
// as Transfer reports it.
bool BringInStep(CDemoBoardList& list);
// Marks host and board out of step after answers were given up (the next request runs the guard
// first) and reads away at once what has already come.
void GiveUpAnswers(CDemoBoardList& list);

// Reads the IN pipe with time-outs of timeoutMs (0: what has already come) until nothing is there
// (at most kDrainLimit packets)
// and throws away what came; logs nothing. Returns the number of packets thrown away.
constexpr int kDrainLimit = 16;
int DrainAnswers(CDemoBoardList& list, std::uint32_t timeoutMs = 0);

// Reads the calling thread's last system error, logs
// "WARNING - <label>: error(<code>) msg(<system text without trailing CR/LF>)" and returns the code.
std::uint32_t ReportLastError(const char* label);
