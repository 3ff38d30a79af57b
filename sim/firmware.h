// The virtual board's firmware models: plain C++, packet in, answer out. No I/O and no threads
// of their own; time comes from an injectable monotonic clock.
//
// Layers, bottom up:
//   CBoardMemory       the microcontroller's memories with flash behaviour (row erase to 0xFF,
//                      programming that can only clear bits, a protected bootloader block).
//   CBoardSensors      the physical side of the board: temperature sensor and potentiometer.
//   CBootloaderModel   the bootloader firmware (product ID 0x000B) over a CBoardMemory.
//   CDemoFirmwareModel the demonstration firmware (product ID 0x000C) over CBoardSensors.
//   CVirtualBoard      one board: memories, sensors, whichever firmware runs, the reset and
//                      re-attachment cycle and fault injection. This is what a transport drives.
//
// Thread-safety: CBoardMemory, CBoardSensors and the two models are NOT synchronised; their
// caller serialises access (CVirtualBoard does, with a mutex of its own). Every public member of
// CVirtualBoard is safe to call from any thread at any time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/board_types.h"

using SimTime = std::chrono::steady_clock::time_point;

// The monotonic clock the models read. The server uses CSteadyClock; tests use CManualClock.
class ISimClock {
public:
    virtual ~ISimClock() = default;
    virtual SimTime Now() const = 0;
};

class CSteadyClock : public ISimClock {
public:
    SimTime Now() const override { return std::chrono::steady_clock::now(); }
    static const CSteadyClock& Instance();
};

// A clock that moves only when told to; safe to advance from one thread while another reads.
class CManualClock : public ISimClock {
public:
    SimTime Now() const override { return SimTime(std::chrono::nanoseconds(m_ns.load())); }
    void Advance(std::chrono::nanoseconds by) { m_ns += by.count(); }

private:
    std::atomic<std::int64_t> m_ns{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// ---------------------------------------------------------------------------------------------
// The memories. Addresses are device addresses as the bootloader's commands carry them; the
// data EEPROM is addressed by its plain offset.
class CBoardMemory {
public:
    static constexpr std::uint32_t kProgramSize = 0x8000;
    static constexpr std::uint32_t kBootBlockEnd = 0x0800; // 0x0000..0x07FF: the bootloader itself
    static constexpr std::uint32_t kRowSize = 64;
    static constexpr std::uint32_t kEepromSize = 256;
    static constexpr std::uint32_t kUserIdBase = 0x200000;
    static constexpr std::uint32_t kUserIdSize = 8;
    static constexpr std::uint32_t kConfigBase = 0x300000;
    static constexpr std::uint32_t kConfigSize = 14;
    static constexpr std::uint32_t kDeviceIdBase = 0x3FFFFE;
    static constexpr std::uint32_t kDeviceIdSize = 2;

    // The board's configuration bytes as shipped (0x300000..0x30000D).
    static const std::array<std::uint8_t, kConfigSize> kDefaultConfig;
    // The device ID bytes (0x3FFFFE, 0x3FFFFF); fixed.
    static const std::array<std::uint8_t, kDeviceIdSize> kDeviceId;

    // A board fresh from the factory: the bootloader image, an erased application area, erased
    // EEPROM and user ID, default configuration.
    CBoardMemory();
    // The same with the demonstration application programmed from 0x0800 up.
    static CBoardMemory WithDemoApplication();
    // The fixed bootloader image at 0x0000..0x07FF.
    static std::span<const std::uint8_t> BootloaderImage();

    // Table reads: program memory, user ID, configuration or device ID. False (and nothing read)
    // when [address, address + out.size()) does not lie inside one of them.
    bool ReadTable(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool ReadEeprom(std::uint32_t offset, std::span<std::uint8_t> out) const;

    // Flash programming of program memory or the user ID: every byte becomes old AND data.
    // Bytes of the bootloader block keep their value. False (nothing changed) when the range
    // is not inside program memory or the user ID.
    bool ProgramFlash(std::uint32_t address, std::span<const std::uint8_t> data);
    // Erases the 64-byte row that holds address (program memory, or the user ID row at
    // 0x200000..0x20003F) to 0xFF, except for a row of the bootloader block, which keeps its
    // bytes. False when the address lies in neither.
    bool EraseFlashRow(std::uint32_t address);
    // EEPROM bytes are replaced. False when the range is not inside the EEPROM.
    bool WriteEeprom(std::uint32_t offset, std::span<const std::uint8_t> data);
    // Configuration bytes are replaced; the device ID ignores writes. False when the range is
    // not inside configuration memory or the device ID.
    bool WriteConfig(std::uint32_t address, std::span<const std::uint8_t> data);

    // True when every byte from 0x0800 to 0x7FFF is 0xFF.
    bool IsApplicationBlank() const;

    // The memories as one map, addressed as HEX files address them: program memory from 0,
    // the EEPROM from kEepromBase, then user ID, configuration and device ID at their own
    // addresses. This is how the server's dump and poke reach a board behind the host's back.
    static constexpr std::uint32_t kEepromBase = 0xF00000;
    // Reads [address, address + out.size()) of the map. False (nothing read) when the range does
    // not lie inside one memory.
    bool Peek(std::uint32_t address, std::span<std::uint8_t> out) const;
    // Sets bytes as they are, without the rules of flash. False (nothing changed) when the range
    // does not lie inside one memory that can change: the bootloader block and the device ID
    // cannot.
    bool Poke(std::uint32_t address, std::span<const std::uint8_t> data);

    // A program memory byte whose zero bits cannot be erased (fault injection).
    bool SetStuckByte(std::uint32_t address, std::uint8_t value);
    void ClearStuckBytes() { m_stuck.clear(); }

    std::span<const std::uint8_t> Program() const { return m_program; }
    std::span<const std::uint8_t> Eeprom() const { return m_eeprom; }
    std::span<const std::uint8_t> UserId() const { return m_userId; }
    std::span<const std::uint8_t> Config() const { return m_config; }

    // State files: a versioned binary form of every memory. Deserialize refuses anything that is
    // not exactly one well-formed state (error says why).
    std::vector<std::uint8_t> Serialize() const;
    static std::optional<CBoardMemory> Deserialize(std::span<const std::uint8_t> bytes, std::string* error);

private:
    std::array<std::uint8_t, kProgramSize> m_program{};
    std::array<std::uint8_t, kEepromSize> m_eeprom{};
    std::array<std::uint8_t, kUserIdSize> m_userId{};
    std::array<std::uint8_t, kConfigSize> m_config{};
    std::vector<std::pair<std::uint32_t, std::uint8_t>> m_stuck;
};

// ---------------------------------------------------------------------------------------------
// The board's sensors. The temperature drifts slowly around room temperature (a sine of
// kDriftAmplitude over kDriftPeriod around kRoomTemperature) until a value is set, which then
// holds steady; Drift() lets it drift again.
class CBoardSensors {
public:
    static constexpr double kRoomTemperature = 23.5;
    static constexpr double kDriftAmplitude = 0.75;
    static constexpr std::chrono::seconds kDriftPeriod{240};
    static constexpr std::uint16_t kDefaultPotentiometer = 512;

    explicit CBoardSensors(const ISimClock& clock);

    double TemperatureAt(SimTime when) const;
    double Temperature() const { return TemperatureAt(m_clock.Now()); }
    void SetTemperature(double celsius) { m_held = celsius; }
    void Drift() { m_held.reset(); }
    bool IsHeld() const { return m_held.has_value(); }

    std::uint16_t Potentiometer() const { return m_pot; }
    // 0..1023; larger values are cut to 1023.
    void SetPotentiometer(std::uint16_t value) { m_pot = value > 1023 ? 1023 : value; }

    const ISimClock& Clock() const { return m_clock; }

private:
    const ISimClock& m_clock;
    SimTime m_origin;
    std::optional<double> m_held;
    std::uint16_t m_pot = kDefaultPotentiometer;
};

// The sensor's word: a 13-bit two's-complement count of 1/16 degree Celsius in bits 15..3
// (rounded to the nearest count, limited to the sensor's range), bits 2..0 zero.
std::uint16_t EncodeTemperatureWord(double celsius);

// ---------------------------------------------------------------------------------------------
class IFirmwareModel {
public:
    virtual ~IFirmwareModel() = default;
    virtual EFirmware Kind() const = 0;
    std::uint16_t ProductId() const { return ProductIdOf(Kind()); }
    // One OUT packet in; the packet to put on the IN pipe, or nullopt when the firmware sends
    // nothing (a request it does not take, or a command without an answer). Never throws and
    // accepts any bytes.
    virtual std::optional<std::vector<std::uint8_t>> HandlePacket(std::span<const std::uint8_t> out) = 0;
    // True once the firmware has asked to leave the bus (the bootloader's reset command).
    virtual bool DetachRequested() const { return false; }
};

// The bootloader. Requests of the wrong length or form, outside the memory map, or with an
// unknown command get no answer. Writes and erases aimed at the bootloader block (and writes
// to the device ID) are answered as usual but change nothing, as a write-protected block does;
// the host's read-back shows the difference.
class CBootloaderModel : public IFirmwareModel {
public:
    static constexpr std::uint8_t kVersionMajor = 1;
    static constexpr std::uint8_t kVersionMinor = 2;

    explicit CBootloaderModel(CBoardMemory& memory) : m_memory(memory) {}
    EFirmware Kind() const override { return EFirmware::Bootloader; }
    std::optional<std::vector<std::uint8_t>> HandlePacket(std::span<const std::uint8_t> out) override;
    bool DetachRequested() const override { return m_detach; }

private:
    CBoardMemory& m_memory;
    bool m_detach = false;
};

// The demonstration firmware: LEDs D3 and D4, the temperature sensor read live or logged once a
// second (by the clock) into a record of the newest kMaxLoggedPoints points while in data-logging
// mode, and the potentiometer. Requests of the wrong length or an unknown command get no answer.
class CDemoFirmwareModel : public IFirmwareModel {
public:
    static constexpr std::uint8_t kVersionMajor = 2;
    static constexpr std::uint8_t kVersionMinor = 1;
    static constexpr std::size_t kMaxLoggedPoints = 30;
    static constexpr std::chrono::seconds kLogInterval{1};

    explicit CDemoFirmwareModel(CBoardSensors& sensors) : m_sensors(sensors) {}
    EFirmware Kind() const override { return EFirmware::Demo; }
    std::optional<std::vector<std::uint8_t>> HandlePacket(std::span<const std::uint8_t> out) override;

    bool LedOn(int led) const { return led == 3 ? m_led3 : led == 4 ? m_led4 : false; }
    bool IsDataLogging() const { return m_logging; }
    // Brings the record up to the clock's present and returns the number of points held.
    std::size_t LoggedPoints();

private:
    void CatchUpLog();

    CBoardSensors& m_sensors;
    bool m_led3 = false;
    bool m_led4 = false;
    bool m_logging = false;
    SimTime m_nextSample{};
    std::deque<std::uint16_t> m_log;
};

// ---------------------------------------------------------------------------------------------
// What the board does with one OUT packet, for the transport that carries it.
struct BOARDREPLY {
    // The packet to put on the IN pipe; nullopt when none is sent.
    std::optional<std::vector<std::uint8_t>> answer;
    // Extra time before the answer may be read (the stall fault); zero otherwise.
    std::chrono::milliseconds holdBack{0};
    // The board left the bus after this packet (reset): pipes of this attachment are gone.
    bool detached = false;
    // The board is gone for good (unplug fault): the transport removes it.
    bool unplugged = false;
};

struct BOARDSTATUS {
    EFirmware firmware = EFirmware::Bootloader; // running, or the one that will attach next
    bool attached = false;
    bool unplugged = false;
    std::uint32_t attachCount = 0;
    bool led3 = false;
    bool led4 = false;
    bool dataLogging = false;
    double temperature = 0.0;   // degrees Celsius now
    bool temperatureHeld = false;
    std::uint16_t potentiometer = 0;
};

// One virtual board. After the bootloader's reset command the board is detached for
// kReattachDelay and then attaches again running the demo firmware when its application area is
// not blank, else the bootloader. Re-attachment happens by the clock: every member looks at the
// clock first, so no timer is needed. Each attachment has its own number (AttachCount), so a
// transport can tell that a pipe belongs to an earlier attachment.
class CVirtualBoard {
public:
    static constexpr std::chrono::milliseconds kReattachDelay{200};

    CVirtualBoard(EFirmware firmware, CBoardMemory memory, const ISimClock& clock = CSteadyClock::Instance());
    ~CVirtualBoard();
    CVirtualBoard(const CVirtualBoard&) = delete;
    CVirtualBoard& operator=(const CVirtualBoard&) = delete;

    // One OUT packet. A detached or unplugged board takes nothing and answers nothing.
    BOARDREPLY HandlePacket(std::span<const std::uint8_t> out);

    bool IsAttached() const;
    bool IsUnplugged() const;
    EFirmware Running() const;
    std::uint16_t ProductId() const { return ProductIdOf(Running()); }
    std::uint32_t AttachCount() const;
    // Attached, and in the attachment counted as attach: one look at the board for both.
    bool AttachedAs(std::uint32_t attach) const;
    // The firmware that would start if the board were reset now.
    EFirmware NextFirmware() const;
    // Time left until a board detached by its reset attaches again (zero when attached).
    std::chrono::nanoseconds TimeToReattach() const;

    // Holding S2 while pressing reset: the board leaves the bus and attaches again at once
    // running the bootloader, whatever it ran before.
    void ResetToBootloader();
    // The board is pulled out; it stays gone until Replug.
    void Unplug();
    // An unplugged board is plugged in again: it attaches at once, with its memories, running
    // the firmware it ran when it left. False when it was not unplugged.
    bool Replug();

    void SetTemperature(double celsius);
    void DriftTemperature();
    void SetPotentiometer(std::uint16_t value);
    // False when the fault cannot apply (a stuck byte outside program memory, k of 0).
    bool InjectFault(const BOARDFAULT& fault);
    void ClearFaults();

    BOARDSTATUS Status() const;
    CBoardMemory Memory() const;
    // CBoardMemory::Peek and Poke of the board's memories, whatever runs and even while
    // unplugged.
    bool PeekMemory(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool PokeMemory(std::uint32_t address, std::span<const std::uint8_t> data);
    // Changes with every change of the memories (for saving state only when needed).
    std::uint64_t MemoryRevision() const;

private:
    void UpdateLocked() const;
    void CatchUpLogLocked() const;
    void AttachLocked(EFirmware firmware) const;

    const ISimClock& m_clock;
    mutable std::mutex m_mutex;
    mutable CBoardMemory m_memory;
    mutable CBoardSensors m_sensors;
    mutable std::unique_ptr<IFirmwareModel> m_firmware;
    mutable EFirmware m_running;
    mutable bool m_attached = true;
    mutable SimTime m_reattachAt{};
    mutable std::uint32_t m_attachCount = 1;
    bool m_unplugged = false;
    std::uint64_t m_revision = 0;
    std::vector<BOARDFAULT> m_faults;
};
