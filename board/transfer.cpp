#include "board/transfer.h"

#include "app/format.h"
#include "app/report.h"
#include "board/boardlist.h"
#include "board/platform.h"
#include "board/usbapi.h"

bool Transfer(CDemoBoardList& list, XFERBLOCK& block)
{
    if (!list.IsInOpen())
        return false;
    ++list.m_nExchanges;

    // Never hand the library more room than the record's packets have.
    const std::uint32_t outLength = block.outLength < kPacketSize ? block.outLength : kPacketSize;
    const std::uint32_t inLength = block.inExpected < kPacketSize ? block.inExpected : kPacketSize;
    const CUsbApi& api = list.Api();
    const char* failure = nullptr;
    std::uint32_t sent = 0;
    PFN_KORVAWrite write = api.m_pfnWrite;
    if (!write || write(list.m_hOut, block.outPacket, outLength, &sent, block.outTimeout) == 0) {
        failure = "USB Write Failed";
    } else if (block.inExpected == 0) {
        return true;
    } else {
        std::uint32_t received = 0;
        PFN_KORVARead read = api.m_pfnRead;
        if (read && read(list.m_hIn, block.inPacket, inLength, &received, block.inTimeout) != 0) {
            block.inActual = static_cast<std::uint8_t>((received < inLength ? received : inLength) & 0xFF);
            return true;
        }
        failure = "USB Read Failed";
    }

    std::uint32_t code = ReportLastError(failure);
    if (platform::IsHandleGoneError(code))
        list.ClosePipes();
    return false;
}

std::uint32_t ReportLastError(const char* label)
{
    std::uint32_t code = platform::LastSystemError();
    std::string text = platform::SystemErrorText(code);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    LogWarning(FormatString("%s: error(%d) msg(%s)", label ? label : "", static_cast<int>(code), text.c_str()));
    return code;
}
