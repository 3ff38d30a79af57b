// The key of a user's virtual board server on TCP.
#include "sim/vboard_key.h"

#include <cstdint>

#include "sim/vboard_files.h"

namespace {

// Upper-case digits are refused because VBoardKeyMatches compares the characters themselves, where
// A and a differ.
bool IsKeyText(const std::string& text)
{
    if (text.size() != kVBoardKeyLength)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The key in a file's text: 64 lower-case hex digits, perhaps with a line end.
bool ParseKeyFile(const std::string& path, std::string text, std::string& key, std::string* why)
{
    // VBoardEnsureKey ends the file with a newline, so its 65 bytes become 64 here.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!IsKeyText(text)) {
        *why = path + ": not a key (64 hex digits)";
        return false;
    }
    key = text;
    return true;
}

} // namespace

bool VBoardReadKey(std::string& key, std::string* why)
{
    const std::string path = vboard_files::KeyPath();
    std::string text;
    bool missing = false;
    if (!vboard_files::ReadPrivateFile(path, text, missing, why)) {
        // Replaces the bare system error, since a client cannot make the key itself.
        if (missing)
            *why = "no key at " + path + " (the server makes it; is it running as this user?)";
        return false;
    }
    return ParseKeyFile(path, text, key, why);
}

bool VBoardEnsureKey(std::string& key, std::string* why)
{
    const std::string path = vboard_files::KeyPath();
    std::string text;
    bool missing = false;
    // A file that is there but holds no valid key is an error; it is never overwritten with a new
    // one.
    if (vboard_files::ReadPrivateFile(path, text, missing, why))
        return ParseKeyFile(path, text, key, why);
    // The file exists but may not or cannot be read; why is filled already.
    if (!missing)
        return false;
    if (!vboard_files::MakeKeyFolder(why))
        return false;
    // Each byte becomes two digits, so 32 bytes fill the 64 characters.
    std::uint8_t bytes[kVBoardKeyLength / 2];
    if (!vboard_files::RandomBytes(bytes)) {
        *why = "no random numbers for a key";
        return false;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string made;
    for (std::uint8_t b : bytes) {
        // High half first: 0x3A becomes 3a.
        made += kDigits[b >> 4];
        made += kDigits[b & 0x0F];
    }
    bool exists = false;
    if (vboard_files::CreatePrivateFile(path, made + "\n", exists, why)) {
        key = made;
        return true;
    }
    // Another server made it a moment ago: that one is the key.
    if (exists && vboard_files::ReadPrivateFile(path, text, missing, why))
        return ParseKeyFile(path, text, key, why);
    return false;
}

bool VBoardKeyMatches(std::span<const std::uint8_t> offered, const std::string& key)
{
    // Guards the indexing below and keeps an empty key from matching an empty offer.
    if (key.size() != kVBoardKeyLength)
        return false;
    // Every byte is looked at, whatever came before.
    unsigned difference = offered.size() == kVBoardKeyLength ? 0 : 1;
    for (std::size_t i = 0; i < kVBoardKeyLength; ++i) {
        // A short offer is read as zeros past its end, so the loop always runs 64 rounds. The
        // wrong length has already set difference to 1, and |= never clears a bit.
        const std::uint8_t got = i < offered.size() ? offered[i] : 0;
        difference |= unsigned(got ^ std::uint8_t(key[i]));
    }
    return difference == 0;
}
