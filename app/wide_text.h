// UTF-8 text, as the programs hold it inside, to and from the UTF-16 of the Windows W functions
// (CreateFileW, LoadLibraryExW, ...). Windows only (wide_text_windows.cpp).
#pragma once

#include <optional>
#include <string>

// nullopt when the text is not valid UTF-8 (it names no file the system could have).
std::optional<std::wstring> WideFromUtf8(const std::string& text);
// Unpaired surrogates, which file names may hold, become U+FFFD.
std::string Utf8FromWide(const std::wstring& text);
