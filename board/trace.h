// The exchange trace, for reading a problem on a user's machine from a log: with tracing on,
// every command exchange with a board ends in one trace report (IReportSink::Trace) such as
//
//   trace cmd=0x01 addr=0x000800 len=59 out=5 in=64/64 result=ok us=1043
//
// cmd is the command byte; addr and len are the bootloader's address (bytes 2-4) and length
// byte (byte 1), "-" for a command without them; out is the bytes sent; in the bytes received
// and expected; result is ok, write-failed:<system error code> or read-failed:<code> (failed
// when the exchange ended without either); us the microseconds from the write to the end of the
// answer (or of the failure). The fields always come in this order, separated by single blanks.
#pragma once

#include <cstdint>
#include <string>

struct XFERBLOCK;

// Tracing is off until the program turns it on; it holds for every thread.
void SetExchangeTrace(bool on);
bool ExchangeTraceOn();

// The exchange of the block begins: its request is about to be written.
void TraceExchangeStart(const XFERBLOCK& block);
// The exchange of the block has ended: answered (or sent, when no answer is expected) when
// completed, otherwise given up. A write or read failure that ReportLastError noted meanwhile is
// its result.
void TraceExchangeEnd(const XFERBLOCK& block, bool completed = true);
// ReportLastError's note: a write or read of the exchanges under way on this thread failed.
void TraceExchangeFailure(const char* label, std::uint32_t code);

// An exchange that begins and ends within one scope.
class CTracedExchange {
public:
    explicit CTracedExchange(const XFERBLOCK& block) : m_Block(block) { TraceExchangeStart(block); }
    ~CTracedExchange() { TraceExchangeEnd(m_Block); }
    CTracedExchange(const CTracedExchange&) = delete;
    CTracedExchange& operator=(const CTracedExchange&) = delete;

private:
    const XFERBLOCK& m_Block;
};

// The trace line of one exchange; result as described above.
std::string FormatTraceLine(const XFERBLOCK& block, const std::string& result, std::int64_t micros);
