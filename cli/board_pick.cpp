/*
 * Finds a listed board from the text a user gives: a location, a device index, an instance number
 * after "@", or else a name; the first match wins and stays owned by the list.
 */
#include "cli/board_pick.h"

#include <cstdint>

#include "board/boardlist.h"

bool IsLocationText(const std::string& device)
{
    return device.rfind("usb:", 0) == 0 || device.rfind("vboard:", 0) == 0;
}

const CDemoBoard* FindBoard(const CDemoBoardList& list, const std::string& device)
{
    if (device.empty())
        return nullptr;
    const bool byLocation = IsLocationText(device);
    const bool byInstance = device[0] == '@';
    const std::string digits = byInstance ? device.substr(1) : device;
    // At most nine digits, so std::stoul cannot overflow 32 bits. "3" is compared with the device
    // index and "@3" with the instance; longer numbers are compared as names.
    const bool numeric = !byLocation && !digits.empty() &&
                         digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 10;
    const auto number = numeric ? static_cast<std::uint32_t>(std::stoul(digits)) : 0u;
    for (const auto& board : list.m_Boards) {
        if (byLocation) {
            if (board->m_strLocation == device)
                return board.get();
        } else if (numeric) {
            if ((byInstance ? board->m_nInstance : board->m_nDeviceIndex) == number)
                return board.get();
        } else if (board->m_strName == device) {
            return board.get();
        }
    }
    return nullptr;
}
