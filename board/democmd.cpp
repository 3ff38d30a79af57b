/*
 * Each demo command is one short request that starts with the command byte, and an accepted answer
 * repeats that byte before any data. The public functions check CanSend first, then have Exchange
 * build the packet and run Transfer. Exchange reports only whether the transfer succeeded, so
 * callers that use the answer check its length and echo in the block they passed.
 */
#include "board/democmd.h"

#include "board/boardlist.h"
#include "board/transfer.h"

namespace {

// Both preconditions of every demo command: a selected board and an open OUT pipe.
bool CanSend(const CDemoBoardList& list) { return list.m_pSelected && list.IsOutOpen(); }

// One request of the given bytes with the usual time-outs; true when the transfer succeeded.
bool Exchange(CDemoBoardList& list, XFERBLOCK& block, std::initializer_list<std::uint8_t> request,
              std::uint8_t expected)
{
    // Overwrites the whole block, which is why callers may pass one they have not initialised.
    block = NewTransferBlock();
    std::uint8_t length = 0;
    for (std::uint8_t byte : request)
        block.outPacket[length++] = byte;
    block.outLength = length;
    block.inExpected = expected;
    return Transfer(list, block);
}

bool ReadWord(CDemoBoardList& list, std::uint8_t command, std::uint16_t& raw)
{
    if (!CanSend(list))
        return false;
    XFERBLOCK block;
    if (!Exchange(list, block, {command}, 3) || block.inActual != 3 || block.inPacket[0] != command)
        return false;
    // Low byte first: 0x2C, 0x01 gives 44 + 256 = 300. Assigned only after all checks, so a
    // failure leaves the caller's value alone.
    raw = static_cast<std::uint16_t>(block.inPacket[1] + 256 * block.inPacket[2]);
    return true;
}

void SelectMode(CDemoBoardList& list, std::uint8_t command)
{
    if (!CanSend(list))
        return;
    XFERBLOCK block;
    (void)Exchange(list, block, {command}, 1);
}

}  // namespace

bool SetLed(CDemoBoardList& list, std::uint8_t led, int on)
{
    if (!CanSend(list))
        return false;
    XFERBLOCK block;
    const std::uint8_t state = on ? 1 : 0;
    return Exchange(list, block, {kCmdSetLed, led, state}, 1) && block.inActual == 1 &&
           block.inPacket[0] == kCmdSetLed;
}

void SelectRealTimeMode(CDemoBoardList& list) { SelectMode(list, kCmdRealTimeMode); }

void SelectDataLoggingMode(CDemoBoardList& list) { SelectMode(list, kCmdDataLoggingMode); }

bool ReadTemperature(CDemoBoardList& list, std::uint16_t& raw) { return ReadWord(list, kCmdReadTemperature, raw); }

bool ReadPotentiometer(CDemoBoardList& list, std::uint16_t& raw)
{
    return ReadWord(list, kCmdReadPotentiometer, raw);
}

bool ReadLoggedData(CDemoBoardList& list, CByteBuf& buffer)
{
    // Emptied before the first check, so no failure can leave older data behind.
    buffer.SetData(nullptr, 0);
    if (!CanSend(list))
        return false;
    XFERBLOCK block;
    // 62 bytes are the echo, the count and up to 60 data bytes, or 30 points. An answer of the
    // echo alone is accepted as an empty log.
    if (!Exchange(list, block, {kCmdReadLoggedData}, 62) || block.inActual < 1 ||
        block.inPacket[0] != kCmdReadLoggedData)
        return false;
    // The count byte may promise more than arrived: take only the bytes present.
    int present = block.inActual >= 2 ? block.inActual - 2 : 0;
    // With 10 bytes received and a count byte of 20, present is 8 and 8 bytes are copied.
    int count = block.inActual >= 2 ? block.inPacket[1] : 0;
    if (count > present)
        count = present;
    buffer.SetData(block.inPacket + 2, count);
    return true;
}
