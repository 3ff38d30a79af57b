/*
 * Turns an address into one printable line of text, trying a connection only once the address has
 * parsed, so a malformed one never costs the wait.
 */
#include "cli/virtual_board_search.h"

#include <chrono>

#include "app/format.h"
#include "sim/vboard_socket.h"

std::string ProbeVirtualBoard(const std::string& address, const std::string& where)
{
    VBOARDADDRESS parsed;
    std::string why;
    if (!VBoardParseAddress(address, parsed, &why))
        return FormatString("Virtual board: %s cannot be used (%s)", where.c_str(), why.c_str());
    CVBoardSocket socket;
    const int failed = socket.Connect(parsed, std::chrono::seconds(1));
    // Zero means connected; any other value is an error code for VBoardErrorText.
    if (failed != 0)
        return FormatString("Virtual board: nothing answers at %s (%s)", where.c_str(), VBoardErrorText(failed).c_str());
    return FormatString("Virtual board: a server answers at %s", where.c_str());
}
