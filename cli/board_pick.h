// Which attached board a -d/--device value names: its index (the number in its name),
// @INSTANCE (the transport library's instance number), its location ("usb:1-4.2", "vboard:3")
// or its full name. Index and instance move when another board comes or goes; the location
// stays with the board's place.
#pragma once

#include <string>

class CDemoBoard;
class CDemoBoardList;

// True for a value written as a location ("usb:..." or "vboard:...").
bool IsLocationText(const std::string& device);

// The list's board that the value names, or null.
const CDemoBoard* FindBoard(const CDemoBoardList& list, const std::string& device);
