// The program's persistent settings, section "settings" of the per-user profile of maker
// "Orvane" and the executable's own name (on Linux $XDG_CONFIG_HOME/Orvane/<name>.conf, on
// Windows HKCU\Software\Orvane\<name>\settings): three integer switches (only 0 and 1 are
// written) and the folder the HEX file dialogs start in.
#pragma once

#include <string>

constexpr const char* kSettingsSection = "settings";
constexpr const char* kSettingAutoClearLog = "AutoClearLog";
constexpr const char* kSettingAutoConnect = "AutoConnect";
constexpr const char* kSettingAutoSelect = "AutoSelect";
constexpr const char* kSettingLastFolder = "LastFolder";

// The value stored under key in section "settings", or def when it is absent or not a number.
int GetProfileInt(const char* key, int def);
// Stores value under key in section "settings". A failed write is not reported.
void WriteProfileInt(const char* key, int value);
// The text stored under key in section "settings" (UTF-8), or def when it is absent.
std::string GetProfileString(const char* key, const std::string& def = std::string());
// Stores a text under key in section "settings". A failed write is not reported.
void WriteProfileString(const char* key, const std::string& value);
