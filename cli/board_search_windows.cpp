// Where the boards were looked for, on Windows: the USB devices that Windows lists with the
// board's IDs and whether WinUSB drives them (libusb reaches a board only through WinUSB), and
// the virtual board server that KORVAAPI_VIRTUAL names, or the one at the default address when
// it names none, with how to start one. The folders of the POSIX search mean nothing here.
#include "cli/board_search.h"

#include <windows.h>

#include <cfgmgr32.h>

#include <cstdlib>
#include <cwchar>

#include "app/format.h"
#include "app/wide_text.h"
#include "board/boardlist.h"
#include "cli/virtual_board_search.h"
#include "sim/vboard_protocol.h"

namespace {

// The instance identifiers of the present USB devices.
std::vector<std::wstring> PresentUsbDevices()
{
    const ULONG flags = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT;
    std::vector<std::wstring> devices;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ULONG size = 0;
        if (CM_Get_Device_ID_List_SizeW(&size, L"USB", flags) != CR_SUCCESS || size == 0)
            return devices;
        std::wstring list(size, L'\0');
        const CONFIGRET result = CM_Get_Device_ID_ListW(L"USB", list.data(), size, flags);
        if (result == CR_BUFFER_SMALL)
            continue;  // a device came meanwhile
        if (result != CR_SUCCESS)
            return devices;
        for (const wchar_t* id = list.c_str(); *id; id += std::wcslen(id) + 1)
            devices.emplace_back(id);
        return devices;
    }
    return devices;
}

// The name of the driver service of a device ("WinUSB"), empty when it has none.
std::wstring DriverOf(const std::wstring& id)
{
    DEVINST node = 0;
    if (CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(id.c_str()), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
        return {};
    wchar_t service[256] = {};
    ULONG size = sizeof service;
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_SERVICE, nullptr, service, &size, 0) != CR_SUCCESS)
        return {};
    return service;
}

std::vector<std::string> DescribeUsb(int mode)
{
    const std::string ids = mode == kModeBoot ? "04D8:000B" : "04D8:000C";
    const std::wstring prefix = mode == kModeBoot ? L"USB\\VID_04D8&PID_000B\\" : L"USB\\VID_04D8&PID_000C\\";
    int found = 0;
    std::string undriven;
    for (const std::wstring& id : PresentUsbDevices()) {
        if (id.size() <= prefix.size() || _wcsnicmp(id.c_str(), prefix.c_str(), prefix.size()) != 0)
            continue;
        ++found;
        const std::wstring driver = DriverOf(id);
        if (undriven.empty() && _wcsicmp(driver.c_str(), L"WinUSB") != 0)
            undriven = FormatString("USB: the board %s is not driven by WinUSB (%s), so libusb cannot reach it: "
                                    "bind WinUSB to it (see README.txt)",
                                    Utf8FromWide(id).c_str(),
                                    driver.empty() ? "it has no driver" : ("its driver is " + Utf8FromWide(driver)).c_str());
    }
    std::vector<std::string> lines;
    if (found == 0)
        lines.push_back(FormatString("USB: no device %s is attached", ids.c_str()));
    else
        lines.push_back(FormatString("USB: %d device(s) %s attached", found, ids.c_str()));
    if (!undriven.empty())
        lines.push_back(undriven);
    return lines;
}

constexpr const char* kStartHint = "Virtual board: to work without a board, start ferrow-vboard.exe serve --socket "
                                   "tcp:127.0.0.1:0 and set KORVAAPI_VIRTUAL to the address it prints first";

std::vector<std::string> DescribeVirtual()
{
    const char* where = std::getenv("KORVAAPI_VIRTUAL");
    if (!where || !*where) {
        // The library asks no server then; one at the default address is said, for the user to name.
        const std::string address = VBoardDefaultSocketPath();
        const std::string probe = ProbeVirtualBoard(address, address);
        if (probe.find("a server answers") != std::string::npos)
            return {FormatString("Virtual board: KORVAAPI_VIRTUAL is not set, so no virtual board server was asked; "
                                 "one answers at %s (set KORVAAPI_VIRTUAL=%s to use it)",
                                 address.c_str(), address.c_str())};
        return {"Virtual board: KORVAAPI_VIRTUAL is not set, so no virtual board server was asked", kStartHint};
    }
    const std::string line = ProbeVirtualBoard(where, FormatString("KORVAAPI_VIRTUAL=%s", where));
    if (line.find("a server answers") != std::string::npos)
        return {line};
    return {line, kStartHint};
}

}  // namespace

std::vector<std::string> DescribeBoardSearch(int mode, const std::string&, const std::string&)
{
    std::vector<std::string> lines = DescribeUsb(mode);
    for (const std::string& line : DescribeVirtual())
        lines.push_back(line);
    return lines;
}
