// The key of a user's virtual board server on TCP. Anyone on the machine can reach a TCP port on
// 127.0.0.1, so a server on one takes requests only on connections that first present its
// user's key: 32 random bytes, as 64 hex digits in a file only that user may read
// (vboard_files::KeyPath). The server makes the file when there is none; clients read it.
#pragma once

#include <cstddef>
#include <span>
#include <string>

// The key's length as it is written in its file and presented on the wire.
constexpr std::size_t kVBoardKeyLength = 64;

// This user's key, made (and its file written) when there is none yet. False, with why, when it
// can be neither read nor made.
bool VBoardEnsureKey(std::string& key, std::string* why);
// This user's key as a client presents it. False, with why, when there is none or it cannot be
// read.
bool VBoardReadKey(std::string& key, std::string* why);
// Whether offered is the key, compared in a time that does not depend on where they differ.
bool VBoardKeyMatches(std::span<const std::uint8_t> offered, const std::string& key);
