// The program's three persistent switches, section "settings" of the per-user profile of maker
// "Orvane" and the executable's own name (on Linux $XDG_CONFIG_HOME/Orvane/<name>.conf, on
// Windows HKCU\Software\Orvane\<name>\settings). Values are integers; only 0 and 1 are written.
#pragma once

constexpr const char* kSettingsSection = "settings";
constexpr const char* kSettingAutoClearLog = "AutoClearLog";
constexpr const char* kSettingAutoConnect = "AutoConnect";
constexpr const char* kSettingAutoSelect = "AutoSelect";

// The value stored under key in section "settings", or def when it is absent or not a number.
int GetProfileInt(const char* key, int def);
// Stores value under key in section "settings". A failed write is not reported.
void WriteProfileInt(const char* key, int value);
