// Where the device commands look for boards, said when they find none: the USB devices with the
// board's vendor and product ID (and whether their device nodes may be opened), and the virtual
// board server's socket that KORVAAPI_VIRTUAL names (and whether anything answers there).
#pragma once

#include <string>
#include <vector>

// One line per place looked at, for boards running the firmware of the mode (kModeBoot or
// kModeDemo). usbRoot and devRoot are the system's folders; tests give others.
std::vector<std::string> DescribeBoardSearch(int mode, const std::string& usbRoot = "/sys/bus/usb/devices",
                                             const std::string& devRoot = "/dev/bus/usb");
