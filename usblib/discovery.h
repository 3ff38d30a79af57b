// Inside the transport library: the list of present interfaces and the lookup of one interface
// by its instance number. Nothing here is exported.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usblib/backend.h"

namespace korva {

// Results of GetDevicePath. Only PROBE_FOUND counts as success.
enum : std::uint32_t {
    PROBE_BUFFER_TOO_SMALL = 0, // exists and matches; the caller's buffer cannot hold path + NUL
    PROBE_FOUND = 1,            // exists and matches; the path was copied if a buffer was given
    PROBE_FAILED = 2,           // the platform refused the interface list
    PROBE_NO_INTERFACE = 3,     // no interface at this index
    PROBE_NO_MATCH = 4,         // the interface's device does not match the pattern
};

// The count probes the indices 0 to MAX_DEVICE_INSTANCES - 1 only.
inline constexpr std::uint32_t MAX_DEVICE_INSTANCES = 127;
// An instance identifier that does not fit this many bytes with its terminator never matches.
inline constexpr std::size_t INSTANCE_ID_BUFFER = 255;
// Device path plus suffix plus terminator must fit this many characters.
inline constexpr std::size_t PIPE_PATH_BUFFER = 260;

// The environment variable that names the virtual board server's socket.
inline constexpr const char* VIRTUAL_ENV = "KORVAAPI_VIRTUAL";

// The present interfaces: libusb's boards, then the virtual server's (when KORVAAPI_VIRTUAL is
// set). Each call builds a fresh list. False when the platform refused it.
bool BuildInterfaceList(std::vector<SInterface>& list);

using InterfaceList = std::vector<SInterface>;

// How long after its enumeration began a snapshot still serves lookups.
inline constexpr std::chrono::milliseconds SNAPSHOT_LIFETIME{100};

// The snapshot: the list that the last enumeration found, kept so that a device count and the
// lookups that follow it (instance identifiers, opens) cost one enumeration rather than one each.
// It serves until the next count replaces it, and for at most SNAPSHOT_LIFETIME. Safe to call
// from any thread; a list handed out stays valid for its holder whatever replaces it.
//
// Builds a fresh list and makes it the snapshot (a list whose enumeration began before the
// snapshot's never replaces it). Null when the platform refused the list; the snapshot is then
// dropped too.
std::shared_ptr<const InterfaceList> TakeInterfaceSnapshot();
// The snapshot while it is younger than SNAPSHOT_LIFETIME, else a fresh one as
// TakeInterfaceSnapshot makes it.
std::shared_ptr<const InterfaceList> RecentInterfaceList();
// Forgets the snapshot: the next lookup enumerates again.
void DropInterfaceSnapshot();

// True when the instance identifier, lower-cased, contains the pattern (not lower-cased) as a
// substring. An identifier too long for INSTANCE_ID_BUFFER never matches.
bool MatchDeviceInstance(const std::string& instanceId, const char* pattern);

// The lookup of one interface in a list already built: PROBE_NO_INTERFACE, PROBE_NO_MATCH or
// PROBE_FOUND (a null pattern matches every interface).
std::uint32_t LookupInterface(const std::vector<SInterface>& list, std::uint32_t instance, const char* pattern);

// The number of matching interfaces among the indices 0 to 126 of the list.
std::uint32_t CountMatching(const std::vector<SInterface>& list, const char* pattern);

// The lookup of one interface in the recent list (RecentInterfaceList), as an open makes it.
// length (when given) is set to 0 first and then to the path's length once the interface is
// found and matches; the path with its terminator is copied to path only when capacity is
// greater than its length (else PROBE_BUFFER_TOO_SMALL and path untouched). path and length may
// be null.
std::uint32_t GetDevicePath(std::uint32_t instance, const char* pattern, char* path, std::uint32_t* length,
                            std::uint32_t capacity);

} // namespace korva
