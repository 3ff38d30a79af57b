// The boards on the USB stack, through libusb: enumeration by vendor and product ID, one shared
// device handle per opened board (interface 0 claimed while any of its pipes is open), and bulk
// transfers on endpoint 1 with time-outs.
#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <tuple>

#include "usblib/backend.h"
#include "usblib/korvaapi.h"
#include "usblib/system.h"

namespace korva {
namespace {

constexpr std::uint16_t kVendorId = 0x04D8;
constexpr std::uint16_t kBootProductId = 0x000B;
constexpr std::uint16_t kDemoProductId = 0x000C;
constexpr int kInterface = 0;
constexpr unsigned char kEndpointOut = 0x01;
constexpr unsigned char kEndpointIn = 0x81;
constexpr int kMaxPortDepth = 7; // USB allows at most seven tiers below the root

// One opened board: the device handle that both of its pipes share.
struct SUsbLink {
    libusb_device* device = nullptr;
    libusb_device_handle* handle = nullptr;
    bool pipeOpen[2] = {false, false};
    int pipes = 0;
};

struct SUsbState {
    std::mutex lock;
    libusb_context* context = nullptr;
    std::map<libusb_device*, SUsbLink*> links;
    bool permissionHintShown = false;
};

// Made on first use and released by ShutdownUsb at unload (after every pipe has been closed), so
// its end does not depend on the order in which static objects go.
SUsbState* g_state = nullptr;
std::mutex g_stateLock;

SUsbState& State()
{
    std::lock_guard<std::mutex> guard(g_stateLock);
    if (g_state == nullptr)
        g_state = new SUsbState;
    return *g_state;
}

// The library's one libusb context, made on first use. A machine without a USB stack has none;
// it is tried again on the next call, so a stack that comes up later is found.
libusb_context* Context()
{
    SUsbState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.context == nullptr) {
        libusb_context* context = nullptr;
        if (libusb_init(&context) == LIBUSB_SUCCESS) {
            state.context = context;
            KeepLoadedWhileUsbRuns();
        }
    }
    return state.context;
}

int ErrnoOf(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    default: return EIO;
    }
}

std::string PortPath(libusb_device* device)
{
    std::array<std::uint8_t, kMaxPortDepth> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    // At most seven numbers of three digits and their dots.
    char text[4 * kMaxPortDepth + 8];
    if (depth <= 0) {
        // No port information: the bus address stands in for the location.
        std::snprintf(text, sizeof text, "a%u", static_cast<unsigned>(libusb_get_device_address(device)));
        return text;
    }
    std::size_t used = 0;
    for (int i = 0; i < depth && used < sizeof text; ++i)
        used += static_cast<std::size_t>(std::snprintf(text + used, sizeof text - used, i == 0 ? "%u" : ".%u",
                                                       static_cast<unsigned>(ports[static_cast<std::size_t>(i)])));
    return text;
}

void ReportPermissionProblem(SUsbState& state, libusb_device* device)
{
    if (state.permissionHintShown)
        return;
    state.permissionHintShown = true;
    std::fprintf(stderr,
                 "korvaapi: no permission to open the board on USB bus %u port %s; the udev rule "
                 "60-ferrow.rules is missing or not active (see the README)\n",
                 static_cast<unsigned>(libusb_get_bus_number(device)), PortPath(device).c_str());
}

// A transfer's completion flag is set by whichever thread handles libusb's events (often
// another pipe's transfer) and read by the thread that waits for it, so both go through atomic
// operations; libusb itself reads it only under its own event lock.
void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer)
{
    std::atomic_ref<int>(*static_cast<int*>(transfer->user_data)).store(1, std::memory_order_release);
}

bool IsCompleted(int& completed)
{
    return std::atomic_ref<int>(completed).load(std::memory_order_acquire) != 0;
}

class CUsbPipe final : public IPipe {
public:
    CUsbPipe(libusb_context* context, SUsbLink* link, std::uint32_t direction)
        : m_context(context), m_link(link), m_direction(direction)
    {
    }

    ~CUsbPipe() override
    {
        SUsbState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        m_link->pipeOpen[m_direction] = false;
        if (--m_link->pipes == 0) {
            libusb_release_interface(m_link->handle, kInterface);
            libusb_close(m_link->handle);
            state.links.erase(m_link->device);
            libusb_unref_device(m_link->device);
            delete m_link;
        }
    }

    int Transfer(void* data, std::uint32_t length, std::uint32_t* actual, std::uint32_t timeoutMs) override
    {
        if (length > static_cast<std::uint32_t>(INT_MAX))
            return EINVAL;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr)
            return ENOMEM;
        int completed = 0;
        // libusb's own time-out of 0 means no limit; an immediate time-out is handled below.
        const unsigned int libusbTimeout = (timeoutMs == KORVA_INFINITE || timeoutMs == 0) ? 0 : timeoutMs;
        libusb_fill_bulk_transfer(transfer, m_link->handle, m_direction == KORVA_DIR_IN ? kEndpointIn : kEndpointOut,
                                  static_cast<unsigned char*>(data), static_cast<int>(length), OnTransferDone,
                                  &completed, libusbTimeout);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_cancelled) {
                libusb_free_transfer(transfer);
                return EBADF;
            }
            const int submitted = libusb_submit_transfer(transfer);
            if (submitted != LIBUSB_SUCCESS) {
                libusb_free_transfer(transfer);
                return ErrnoOf(submitted);
            }
            m_active = transfer;
        }
        bool gaveUp = false;
        if (timeoutMs == 0) {
            timeval now{0, 0};
            libusb_handle_events_timeout_completed(m_context, &now, &completed);
            if (!IsCompleted(completed)) {
                gaveUp = true;
                libusb_cancel_transfer(transfer);
            }
        }
        // Whatever ends the wait, the transfer is not left behind: a cancelled one is waited for
        // until the stack has given it back, so nothing writes into the caller's buffer later.
        bool eventsFailed = false;
        while (!IsCompleted(completed)) {
            const int handled = libusb_handle_events_completed(m_context, &completed);
            if (handled < 0 && handled != LIBUSB_ERROR_INTERRUPTED && !eventsFailed) {
                eventsFailed = true;
                libusb_cancel_transfer(transfer);
            }
        }
        bool closed = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_active = nullptr;
            closed = m_cancelled;
        }
        int result = EIO;
        switch (transfer->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            result = 0;
            *actual = static_cast<std::uint32_t>(transfer->actual_length);
            break;
        case LIBUSB_TRANSFER_TIMED_OUT: result = ETIMEDOUT; break;
        case LIBUSB_TRANSFER_NO_DEVICE: result = ENODEV; break;
        case LIBUSB_TRANSFER_CANCELLED: result = closed ? EBADF : (gaveUp ? ETIMEDOUT : EIO); break;
        default: result = EIO; break;
        }
        // A packet that went over the bus in the moment the time-out ran out has been taken by
        // the board, or has arrived: reporting a time-out would make the caller send the command
        // again, or lose the answer.
        if (result == ETIMEDOUT && transfer->actual_length > 0) {
            result = 0;
            *actual = static_cast<std::uint32_t>(transfer->actual_length);
        }
        libusb_free_transfer(transfer);
        return result;
    }

    void Cancel() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cancelled = true;
        if (m_active != nullptr)
            libusb_cancel_transfer(m_active);
    }

private:
    libusb_context* const m_context;
    SUsbLink* const m_link;
    const std::uint32_t m_direction;
    std::mutex m_lock;
    libusb_transfer* m_active = nullptr;
    bool m_cancelled = false;
};

class CUsbBoard final : public IBoard {
public:
    CUsbBoard(libusb_context* context, libusb_device* device) : m_context(context), m_device(libusb_ref_device(device))
    {
    }
    ~CUsbBoard() override { libusb_unref_device(m_device); }

    int OpenPipe(std::uint32_t direction, std::unique_ptr<IPipe>& pipe) override
    {
        SUsbState& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        SUsbLink* link = nullptr;
        if (auto it = state.links.find(m_device); it != state.links.end())
            link = it->second;
        if (link != nullptr && link->pipeOpen[direction])
            return EBUSY;
        if (link == nullptr) {
            libusb_device_handle* handle = nullptr;
            const int opened = libusb_open(m_device, &handle);
            if (opened != LIBUSB_SUCCESS) {
                if (opened == LIBUSB_ERROR_ACCESS)
                    ReportPermissionProblem(state, m_device);
                return ErrnoOf(opened);
            }
            const int claimed = libusb_claim_interface(handle, kInterface);
            if (claimed != LIBUSB_SUCCESS) {
                libusb_close(handle);
                return ErrnoOf(claimed);
            }
            link = new SUsbLink;
            link->device = libusb_ref_device(m_device);
            link->handle = handle;
            state.links.emplace(m_device, link);
        }
        pipe = std::make_unique<CUsbPipe>(m_context, link, direction);
        link->pipeOpen[direction] = true;
        ++link->pipes;
        return 0;
    }

private:
    libusb_context* const m_context;
    libusb_device* const m_device;
};

std::atomic<std::uint64_t> g_deviceListCalls{0};

struct SFound {
    std::uint8_t bus;
    std::array<std::uint8_t, kMaxPortDepth> ports;
    int depth;
    std::uint16_t productId;
    libusb_device* device;
};

} // namespace

bool EnumerateUsbBoards(std::vector<SInterface>& out)
{
    libusb_context* context = Context();
    if (context == nullptr)
        return true;
    libusb_device** devices = nullptr;
    g_deviceListCalls.fetch_add(1, std::memory_order_relaxed);
    // One walk of the bus at a time: two at once find the same boards, and the device set-up
    // functions behind the Windows listing are not safe from several threads under wine.
    static std::mutex listing;
    std::unique_lock<std::mutex> listed(listing);
    const ssize_t count = libusb_get_device_list(context, &devices);
    listed.unlock();
    if (count < 0)
        return false;
    std::vector<SFound> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS)
            continue;
        if (descriptor.idVendor != kVendorId ||
            (descriptor.idProduct != kBootProductId && descriptor.idProduct != kDemoProductId))
            continue;
        SFound entry{};
        entry.bus = libusb_get_bus_number(devices[i]);
        entry.depth = std::max(0, libusb_get_port_numbers(devices[i], entry.ports.data(), kMaxPortDepth));
        entry.productId = descriptor.idProduct;
        entry.device = devices[i];
        found.push_back(entry);
    }
    // Bus, then port path: the order stays the same however the stack lists the devices.
    std::sort(found.begin(), found.end(), [](const SFound& a, const SFound& b) {
        return std::tie(a.bus, a.ports, a.depth) < std::tie(b.bus, b.ports, b.depth);
    });
    try {
        for (const SFound& entry : found) {
            const std::string location = std::to_string(entry.bus) + "-" + PortPath(entry.device);
            char ids[32];
            std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X\\", kVendorId, entry.productId);
            out.push_back(SInterface{"usb:" + location, ids + location,
                                     std::make_shared<CUsbBoard>(context, entry.device)});
        }
    } catch (...) {
        libusb_free_device_list(devices, 1);
        throw;
    }
    libusb_free_device_list(devices, 1);
    return true;
}

std::uint64_t UsbDeviceListCalls()
{
    return g_deviceListCalls.load(std::memory_order_relaxed);
}

void ShutdownUsb()
{
    std::lock_guard<std::mutex> made(g_stateLock);
    if (g_state == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(g_state->lock);
        // A pipe still held by a transfer on another thread keeps everything as it is.
        if (!g_state->links.empty())
            return;
        if (g_state->context != nullptr)
            libusb_exit(g_state->context);
        g_state->context = nullptr;
    }
    delete g_state;
    g_state = nullptr;
}

} // namespace korva
