// The bootloader and demonstration firmware models, the board's sensors, and the virtual board
// that ties them together with its reset cycle and injected faults.
#include "sim/firmware.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using Packet = std::optional<std::vector<std::uint8_t>>;

// Bytes 2 to 4 hold the address, low byte first: 34 12 00 gives 0x001234. The packet must have at
// least 5 bytes, so callers check its size first.
std::uint32_t Address24(std::span<const std::uint8_t> p)
{
    return std::uint32_t(p[2]) | std::uint32_t(p[3]) << 8 | std::uint32_t(p[4]) << 16;
}

// No value means that the board stays silent. The minor number goes out before the major one, so
// version 1.2 is sent as 00 02 02 01.
Packet VersionAnswer(std::span<const std::uint8_t> out, std::uint8_t major, std::uint8_t minor)
{
    if (out.size() != 2 || out[1] != 0x02)
        return std::nullopt;
    return std::vector<std::uint8_t>{0x00, 0x02, minor, major};
}

} // namespace

const CSteadyClock& CSteadyClock::Instance()
{
    static const CSteadyClock clock;
    return clock;
}

// ---------------------------------------------------------------------------------------------
CBoardSensors::CBoardSensors(const ISimClock& clock) : m_clock(clock), m_origin(clock.Now()) {}

// A held temperature wins over the drift. Otherwise the value is a sine of the time since
// m_origin, so it can be worked out for past moments too, which CatchUpLog relies on.
double CBoardSensors::TemperatureAt(SimTime when) const
{
    if (m_held)
        return *m_held;
    const double t = std::chrono::duration<double>(when - m_origin).count();
    const double period = std::chrono::duration<double>(kDriftPeriod).count();
    return kRoomTemperature + kDriftAmplitude * std::sin(2.0 * std::numbers::pi * t / period);
}

std::uint16_t EncodeTemperatureWord(double celsius)
{
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(celsius))
        celsius = 0.0;
    // Counts are sixteenths of a degree, kept to 13 signed bits and then moved up by 3. 25.0625
    // gives 401 and the word 0x0C88; -1 gives -16, masked to 0x1FF0, and the word 0xFF80.
    const double counts = std::clamp(std::round(celsius * 16.0), -4096.0, 4095.0);
    const auto v = std::uint16_t(std::int32_t(counts) & 0x1FFF);
    return std::uint16_t(v << 3);
}

// ---------------------------------------------------------------------------------------------
Packet CBootloaderModel::HandlePacket(std::span<const std::uint8_t> out)
{
    if (out.empty())
        return std::nullopt;
    const std::uint8_t command = out[0];
    switch (command) {
    case 0x00:
        return VersionAnswer(out, kVersionMajor, kVersionMinor);

    case 0x01: // program memory (and the other table-read memories)
    case 0x04: // data EEPROM
    case 0x06: { // configuration, user ID, device ID
        if (out.size() != 5)
            return std::nullopt;
        const std::uint8_t n = out[1];
        // With the 5 header bytes, 59 data bytes make an answer of 64 bytes.
        if (n < 1 || n > 59)
            return std::nullopt;
        // The answer repeats the five request bytes and the data follows them, so a read of 16
        // bytes returns 21.
        std::vector<std::uint8_t> answer(out.begin(), out.end());
        answer.resize(5 + n);
        // The span is taken after the resize, which may move the vector's storage.
        const auto data = std::span(answer).subspan(5);
        const bool ok = command == 0x04 ? m_memory.ReadEeprom(Address24(out), data)
                                        : m_memory.ReadTable(Address24(out), data);
        if (!ok)
            return std::nullopt;
        return answer;
    }

    case 0x02: // program memory and user ID
    case 0x05: // data EEPROM
    case 0x07: { // configuration
        // The length byte must be 0x10 whatever the payload; the packet's size decides how much is
        // written. A packet of 8 bytes writes 3.
        if (out.size() < 6 || out.size() > 21 || out[1] != 0x10)
            return std::nullopt;
        const auto data = out.subspan(5);
        const std::uint32_t address = Address24(out);
        const bool ok = command == 0x02   ? m_memory.ProgramFlash(address, data)
                        : command == 0x05 ? m_memory.WriteEeprom(address, data)
                                          : m_memory.WriteConfig(address, data);
        if (!ok)
            return std::nullopt;
        return std::vector<std::uint8_t>{command};
    }

    case 0x03: { // erase rows
        if (out.size() != 5 || out[1] == 0)
            return std::nullopt;
        // Rounds down to the start of the row, which works only while kRowSize is a power of two.
        const std::uint32_t first = Address24(out) & ~(CBoardMemory::kRowSize - 1);
        const std::uint32_t rows = out[1];
        // Every row must exist before any is erased.
        for (std::uint32_t i = 0; i < rows; ++i) {
            const std::uint32_t row = first + i * CBoardMemory::kRowSize;
            if (row >= CBoardMemory::kProgramSize && row != CBoardMemory::kUserIdBase)
                return std::nullopt;
        }
        for (std::uint32_t i = 0; i < rows; ++i)
            m_memory.EraseFlashRow(first + i * CBoardMemory::kRowSize);
        return std::vector<std::uint8_t>{0x03};
    }

    case 0xFF: // reset: leave the bus, no answer
        // Only raises a flag: the model cannot be destroyed inside its own call, so CVirtualBoard
        // checks for the request afterwards and removes it then.
        if (out.size() == 1)
            m_detach = true;
        return std::nullopt;

    default:
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
void CDemoFirmwareModel::CatchUpLog()
{
    // No timer runs. Points that fell due are added when somebody next asks, and after a stop the
    // existing record stays as it is.
    if (!m_logging)
        return;
    const SimTime now = m_sensors.Clock().Now();
    if (m_nextSample > now)
        return;
    // Only the newest points are kept, so a long absence skips straight to them.
    const auto behind = (now - m_nextSample) / kLogInterval;
    // One point more than behind is due, so the jump leaves kMaxLoggedPoints + 1 to sample and the
    // trim below drops the oldest. Jumping by whole intervals keeps the sampling times in step.
    if (behind > std::int64_t(kMaxLoggedPoints))
        m_nextSample += kLogInterval * (behind - std::int64_t(kMaxLoggedPoints));
    while (m_nextSample <= now) {
        // Each point takes the temperature of its own due time, not of now.
        m_log.push_back(EncodeTemperatureWord(m_sensors.TemperatureAt(m_nextSample)));
        if (m_log.size() > kMaxLoggedPoints)
            m_log.pop_front();
        m_nextSample += kLogInterval;
    }
}

std::size_t CDemoFirmwareModel::LoggedPoints()
{
    CatchUpLog();
    return m_log.size();
}

Packet CDemoFirmwareModel::HandlePacket(std::span<const std::uint8_t> out)
{
    if (out.empty())
        return std::nullopt;
    // Runs before the command is looked at, so a stop keeps the points due until then and a fetch
    // includes them.
    CatchUpLog();
    const std::uint8_t command = out[0];
    if (command == 0x00)
        return VersionAnswer(out, kVersionMajor, kVersionMinor);
    if (command == 0x32) {
        if (out.size() != 3)
            return std::nullopt;
        const bool on = out[2] != 0;
        // Other LED numbers change nothing but are still acknowledged.
        if (out[1] == 3)
            m_led3 = on;
        else if (out[1] == 4)
            m_led4 = on;
        return std::vector<std::uint8_t>{0x32};
    }
    // The remaining commands are a single byte; a longer packet gets no answer.
    if (out.size() != 1)
        return std::nullopt;
    switch (command) {
    case 0x33:
        // The record is kept, so 0x36 can still fetch it after logging has stopped.
        m_logging = false;
        return std::vector<std::uint8_t>{0x33};
    case 0x34: {
        const std::uint16_t word = EncodeTemperatureWord(m_sensors.Temperature());
        return std::vector<std::uint8_t>{0x34, std::uint8_t(word), std::uint8_t(word >> 8)};
    }
    case 0x35:
        // Entering data-logging mode starts a fresh record; the first point comes a second later.
        if (!m_logging) {
            // A repeated 0x35 while logging leaves the running record alone.
            m_logging = true;
            m_log.clear();
            m_nextSample = m_sensors.Clock().Now() + kLogInterval;
        }
        return std::vector<std::uint8_t>{0x35};
    case 0x36: {
        const std::size_t points = std::min(m_log.size(), kMaxLoggedPoints);
        // The second byte counts data bytes, so 5 points give 0x0A. It can hold at most 127
        // points, which limits kMaxLoggedPoints.
        std::vector<std::uint8_t> answer{0x36, std::uint8_t(points * 2)};
        for (std::size_t i = 0; i < points; ++i) {
            answer.push_back(std::uint8_t(m_log.front()));
            answer.push_back(std::uint8_t(m_log.front() >> 8));
            // Points leave the log as they are packed, so each is handed out once, even when a
            // fault then drops the answer.
            m_log.pop_front();
        }
        return answer;
    }
    case 0x37: {
        const std::uint16_t pot = m_sensors.Potentiometer();
        return std::vector<std::uint8_t>{0x37, std::uint8_t(pot), std::uint8_t(pot >> 8)};
    }
    default:
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
CVirtualBoard::CVirtualBoard(EFirmware firmware, CBoardMemory memory, const ISimClock& clock)
    : m_clock(clock), m_memory(std::move(memory)), m_sensors(clock), m_running(firmware)
{
    // No lock is needed while the object is being built. This first attachment does not raise
    // m_attachCount.
    AttachLocked(firmware);
}

CVirtualBoard::~CVirtualBoard() = default;

// The caller holds m_mutex. A new model replaces the old one, so LED states, the log and a pending
// detach are gone, while memory and sensors belong to the board and carry on. It is const because
// const queries reach it through UpdateLocked.
void CVirtualBoard::AttachLocked(EFirmware firmware) const
{
    m_running = firmware;
    if (firmware == EFirmware::Bootloader)
        m_firmware = std::make_unique<CBootloaderModel>(m_memory);
    else
        m_firmware = std::make_unique<CDemoFirmwareModel>(m_sensors);
    m_attached = true;
}

void CVirtualBoard::UpdateLocked() const
{
    // The return to the bus happens here, when a caller looks after m_reattachAt has passed;
    // nothing runs in the background. An unplugged board stays away until Replug.
    if (m_attached || m_unplugged || m_clock.Now() < m_reattachAt)
        return;
    AttachLocked(m_running);
    ++m_attachCount;
}

BOARDREPLY CVirtualBoard::HandlePacket(std::span<const std::uint8_t> out)
{
    std::lock_guard lock(m_mutex);
    UpdateLocked();
    BOARDREPLY reply;
    // A packet sent while the board is off the bus is lost and does not count towards any fault.
    if (!m_attached || m_unplugged)
        return reply;

    reply.answer = m_firmware->HandlePacket(out);
    // Checked before the faults are applied, so a write whose answer is then dropped still raises
    // the revision. Refused writes have no answer and do not.
    if (m_running == EFirmware::Bootloader && reply.answer && !out.empty() &&
        (out[0] == 0x02 || out[0] == 0x03 || out[0] == 0x05 || out[0] == 0x07))
        ++m_revision;

    if (m_firmware->DetachRequested()) {
        // The next firmware is chosen now, so Running already names it while the board is still
        // away.
        m_running = m_memory.IsApplicationBlank() ? EFirmware::Bootloader : EFirmware::Demo;
        m_firmware.reset();
        m_attached = false;
        m_reattachAt = m_clock.Now() + kReattachDelay;
        reply.detached = true;
    }

    // Faults act in the order they were injected, and several can fire on one packet. With
    // afterCommands 2 the first packet leaves 1 and the second reaches 0 and fires.
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (--it->afterCommands != 0) {
            ++it;
            continue;
        }
        switch (it->kind) {
        case EFaultKind::DropAnswer:
            reply.answer.reset();
            break;
        case EFaultKind::CorruptAnswer:
            // An earlier fault may already have removed the answer, hence the test.
            if (reply.answer && !reply.answer->empty())
                (*reply.answer)[std::min<std::size_t>(it->param, reply.answer->size() - 1)] ^= 0xFF;
            break;
        case EFaultKind::StallAnswer:
            reply.holdBack = std::chrono::milliseconds(it->param ? it->param : kDefaultStallMs);
            break;
        case EFaultKind::UnplugAfter:
            // The firmware has already handled the packet, so a write stays in memory although the
            // host sees no answer.
            m_unplugged = true;
            m_attached = false;
            m_firmware.reset();
            reply.answer.reset();
            reply.unplugged = true;
            break;
        // InjectFault gives this kind to the memory instead of queueing it.
        case EFaultKind::StuckFlashByte:
            break;
        }
        it = m_faults.erase(it);
    }
    return reply;
}

bool CVirtualBoard::IsAttached() const
{
    std::lock_guard lock(m_mutex);
    UpdateLocked();
    return m_attached;
}

bool CVirtualBoard::IsUnplugged() const
{
    std::lock_guard lock(m_mutex);
    return m_unplugged;
}

EFirmware CVirtualBoard::Running() const
{
    std::lock_guard lock(m_mutex);
    UpdateLocked();
    return m_running;
}

std::uint32_t CVirtualBoard::AttachCount() const
{
    std::lock_guard lock(m_mutex);
    UpdateLocked();
    return m_attachCount;
}

bool CVirtualBoard::AttachedAs(std::uint32_t attach) const
{
    std::lock_guard lock(m_mutex);
    UpdateLocked();
    // The count identifies one stay on the bus: a caller that noted 3 gets false once a reset has
    // brought the board back as 4.
    return m_attached && m_attachCount == attach;
}

EFirmware CVirtualBoard::NextFirmware() const
{
    std::lock_guard lock(m_mutex);
    // Judged from the memory as it is now, whereas m_running was settled at the last detach or
    // attach.
    return m_memory.IsApplicationBlank() ? EFirmware::Bootloader : EFirmware::Demo;
}

std::chrono::nanoseconds CVirtualBoard::TimeToReattach() const
{
    std::lock_guard lock(m_mutex);
    UpdateLocked();
    // Zero also stands for an unplugged board, which no waiting brings back.
    if (m_attached || m_unplugged)
        return std::chrono::nanoseconds(0);
    return m_reattachAt - m_clock.Now();
}

void CVirtualBoard::ResetToBootloader()
{
    std::lock_guard lock(m_mutex);
    if (m_unplugged)
        return;
    // Takes effect at once, without the reattach delay and whatever the application memory holds.
    // A pending reattach is overtaken, since the board is attached again.
    AttachLocked(EFirmware::Bootloader);
    ++m_attachCount;
}

void CVirtualBoard::Unplug()
{
    std::lock_guard lock(m_mutex);
    // m_running is left alone so that Replug can start the same firmware.
    m_unplugged = true;
    m_attached = false;
    m_firmware.reset();
}

bool CVirtualBoard::Replug()
{
    std::lock_guard lock(m_mutex);
    if (!m_unplugged)
        return false;
    m_unplugged = false;
    AttachLocked(m_running);
    ++m_attachCount;
    return true;
}

void CVirtualBoard::CatchUpLogLocked() const
{
    // Points logged before the change must keep the temperature of their time.
    if (auto* demo = dynamic_cast<CDemoFirmwareModel*>(m_firmware.get()))
        demo->LoggedPoints();
}

void CVirtualBoard::SetTemperature(double celsius)
{
    std::lock_guard lock(m_mutex);
    // A reattach that is due comes first, so the catch-up below sees the model that is now
    // running.
    UpdateLocked();
    CatchUpLogLocked();
    m_sensors.SetTemperature(celsius);
}

void CVirtualBoard::DriftTemperature()
{
    std::lock_guard lock(m_mutex);
    UpdateLocked();
    CatchUpLogLocked();
    m_sensors.Drift();
}

void CVirtualBoard::SetPotentiometer(std::uint16_t value)
{
    std::lock_guard lock(m_mutex);
    // The log holds only temperatures, so no catch-up is needed here.
    m_sensors.SetPotentiometer(value);
}

bool CVirtualBoard::InjectFault(const BOARDFAULT& fault)
{
    std::lock_guard lock(m_mutex);
    switch (fault.kind) {
    case EFaultKind::StuckFlashByte:
        if (!m_memory.SetStuckByte(fault.param, fault.value))
            return false;
        ++m_revision;
        return true;
    case EFaultKind::DropAnswer:
    case EFaultKind::CorruptAnswer:
    case EFaultKind::StallAnswer:
    case EFaultKind::UnplugAfter:
        // Zero would wrap to the largest 32-bit value in the countdown and not fire on the
        // expected packet.
        if (fault.afterCommands == 0)
            return false;
        m_faults.push_back(fault);
        return true;
    }
    // Reached only by a kind outside the enumeration, such as one cast from a raw number.
    return false;
}

void CVirtualBoard::ClearFaults()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_memory.ClearStuckBytes();
}

BOARDSTATUS CVirtualBoard::Status() const
{
    std::lock_guard lock(m_mutex);
    UpdateLocked();
    BOARDSTATUS status;
    status.firmware = m_running;
    status.attached = m_attached;
    status.unplugged = m_unplugged;
    status.attachCount = m_attachCount;
    // The cast gives null for the bootloader and for a detached board, which leaves the LED and
    // logging fields at their defaults.
    if (auto* demo = dynamic_cast<CDemoFirmwareModel*>(m_firmware.get())) {
        status.led3 = demo->LedOn(3);
        status.led4 = demo->LedOn(4);
        status.dataLogging = demo->IsDataLogging();
    }
    status.temperature = m_sensors.Temperature();
    status.temperatureHeld = m_sensors.IsHeld();
    status.potentiometer = m_sensors.Potentiometer();
    return status;
}

CBoardMemory CVirtualBoard::Memory() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so later writes to the board do not show in it.
    return m_memory;
}

bool CVirtualBoard::PeekMemory(std::uint32_t address, std::span<std::uint8_t> out) const
{
    std::lock_guard lock(m_mutex);
    // Goes straight to the memory, so it also works while the board is detached or unplugged.
    return m_memory.Peek(address, out);
}

bool CVirtualBoard::PokeMemory(std::uint32_t address, std::span<const std::uint8_t> data)
{
    std::lock_guard lock(m_mutex);
    if (!m_memory.Poke(address, data))
        return false;
    ++m_revision;
    return true;
}

std::uint64_t CVirtualBoard::MemoryRevision() const
{
    // Two equal readings mean that no counted change came between them; a rise does not prove that
    // the bytes differ, since rewriting the same data counts too.
    std::lock_guard lock(m_mutex);
    return m_revision;
}
