// Where the boards were looked for, on POSIX systems: the USB devices in sysfs and their device
// nodes, and the virtual board server's Unix socket or TCP port.
#include "cli/board_search.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/format.h"
#include "board/boardlist.h"
#include "cli/virtual_board_search.h"
#include "sim/vboard_socket.h"

namespace {

std::string ReadAttribute(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string value;
    std::getline(in, value);
    return value;
}

// The USB devices that the system lists with the mode's IDs, and the first one that may not
// be opened.
std::vector<std::string> DescribeUsb(int mode, const std::string& usbRoot, const std::string& devRoot)
{
    const char* product = mode == kModeBoot ? "000b" : "000c";
    const std::string ids = mode == kModeBoot ? "04D8:000B" : "04D8:000C";
    std::error_code error;
    std::filesystem::directory_iterator it(usbRoot, error);
    if (error)
        return {FormatString("USB: no USB bus is visible on this system (%s cannot be read)", usbRoot.c_str())};
    int found = 0;
    std::string refused;
    for (const auto& entry : it) {
        const std::filesystem::path dir = entry.path();
        if (ReadAttribute(dir / "idVendor") != "04d8" || ReadAttribute(dir / "idProduct") != product)
            continue;
        ++found;
        const int bus = std::atoi(ReadAttribute(dir / "busnum").c_str());
        const int device = std::atoi(ReadAttribute(dir / "devnum").c_str());
        const std::string node = FormatString("%s/%03d/%03d", devRoot.c_str(), bus, device);
        if (refused.empty() && access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
            refused = FormatString("USB: no permission to open %s (the board at %s): the udev rule 60-ferrow.rules "
                                   "is missing or not active (see the README)",
                                   node.c_str(), dir.filename().c_str());
    }
    std::vector<std::string> lines;
    if (found == 0)
        lines.push_back(FormatString("USB: no device %s is attached", ids.c_str()));
    else
        lines.push_back(FormatString("USB: %d device(s) %s attached", found, ids.c_str()));
    if (!refused.empty())
        lines.push_back(refused);
    return lines;
}

// Whether a server accepts a connection on the socket or port.
std::string DescribeVirtual()
{
    const char* path = std::getenv("KORVAAPI_VIRTUAL");
    if (!path || !*path)
        return "Virtual board: KORVAAPI_VIRTUAL is not set, so no virtual board server was asked";
    const std::string where = FormatString("KORVAAPI_VIRTUAL=%s", path);
    if (std::string(path).rfind(kVBoardTcpPrefix, 0) == 0)
        return ProbeVirtualBoard(path, where);
    struct stat info = {};
    if (stat(path, &info) != 0)
        return FormatString("Virtual board: nothing answers at %s (%s)", where.c_str(), std::strerror(errno));
    if (!S_ISSOCK(info.st_mode))
        return FormatString("Virtual board: nothing answers at %s (not a socket)", where.c_str());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path)
        return FormatString("Virtual board: %s is too long for a socket path", where.c_str());
    std::strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return FormatString("Virtual board: cannot make a socket (%s)", std::strerror(errno));
    // A Unix socket connect does not wait: it is taken into the backlog or refused at once.
    const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int cause = errno;
    close(fd);
    if (connected != 0)
        return FormatString("Virtual board: nothing answers at %s (%s)", where.c_str(), std::strerror(cause));
    return FormatString("Virtual board: a server answers at %s", where.c_str());
}

}  // namespace

std::vector<std::string> DescribeBoardSearch(int mode, const std::string& usbRoot, const std::string& devRoot)
{
    std::vector<std::string> lines = DescribeUsb(mode, usbRoot, devRoot);
    lines.push_back(DescribeVirtual());
    return lines;
}
