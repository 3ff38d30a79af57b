/*
 * Emulates USB boards by answering the usbdevfs ioctls that libusb sends to their device nodes
 * under umockdev. CEmulatedUsb puts a board into the testbed and owns its state, and OnIoctl
 * passes the node's ioctls to that state's Handle. A submitted bulk URB waits in pendingIn or
 * pendingOut until AdvanceLocked finds that the bus timing lets it finish; it then moves to
 * completed, where a later reap ioctl fetches it. An OUT packet goes through the board's handler
 * on the way, and the answer waits in answers for an IN URB. The board's lock guards these queues,
 * which ioctls and the test's own calls share.
 */
#include "emulated_usb.h"

#include <umockdev.h>

// clang-format off
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "sim/bus_timing.h"

namespace {

// Device descriptor and one configuration: interface 0 (vendor class) with bulk OUT 0x01 and
// bulk IN 0x81 of 64 bytes, no strings. wTotalLength is exact.
std::string Descriptors(std::uint16_t productId)
{
    char device[64];
    // The descriptor holds the product ID low byte first, so 0x000B is printed as 0B00.
    std::snprintf(device, sizeof device, "120100020000004" "0D804%02X%02X010000000001", productId & 0xFF,
                  productId >> 8);
    return std::string(device) + "09022000010100803209040000" "02FF000000" "07050102400000" "07058102400000";
}

// One transfer in flight. The struct is copied freely from queue to queue and its two references
// move with it, so exactly one queue may hold a URB at a time and only Release gives the
// references up.
struct SUrb {
    UMockdevIoctlData* urb = nullptr;    // the client's struct usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr; // its data buffer
    // The URB's address in the client's memory, the only thing a discard request names it by.
    std::uintptr_t clientAddress = 0;
    BusTime submittedAt{};
};

struct SAnswer {
    std::vector<std::uint8_t> bytes;
    BusTime readyAt{};
};

// Drops both references and clears the struct, so a second call on the same variable does nothing.
// Copies are not cleared: call it only for the last holder.
void Release(SUrb& urb)
{
    if (urb.buffer != nullptr)
        g_object_unref(urb.buffer);
    if (urb.urb != nullptr)
        g_object_unref(urb.urb);
    urb = SUrb{};
}

// A view into umockdev's copy of the URB; it is valid only while urb.urb is held.
usbdevfs_urb* Fields(const SUrb& urb)
{
    return reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
}

} // namespace

// One board with its queues. Apart from the constructor-time fields that Plug sets before the node
// is attached, the state changes under the lock.
struct CEmulatedBoardState {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    // Runs with the lock held, so a handler must not call back into Received, PendingReads or
    // WaitForPendingRead for its own board.
    PacketHandler handler;
    EFirmware firmware = EFirmware::Bootloader;
    bool instant = false;
    // Set once by Unplug and never cleared; a board plugged again is a new state with a new
    // number.
    bool gone = false;
    std::deque<SUrb> pendingIn;
    std::deque<SUrb> pendingOut; // NAKed so far
    // Finished or failed URBs in the order they ended, waiting to be reaped.
    std::deque<SUrb> completed;
    std::deque<SAnswer> answers;
    CBusTimeline timeline;
    // Packets are added when the board takes them, so one that was NAKed and then discarded never
    // shows up here.
    std::vector<std::vector<std::uint8_t>> received;
    std::string syspath;
    std::string devnode;
    UMockdevIoctlBase* ioctl = nullptr;

    // Brings the board up to now: OUT packets it NAKed go in once it is free, answers go to the
    // waiting reads on their frames. libusb reaps without pause while a transfer is pending, so
    // looking at every ioctl keeps time closely enough. Called with the lock held.
    void AdvanceLocked()
    {
        const BusTime now = std::chrono::steady_clock::now();
        // Repeats until a pass moves nothing, because one step can allow the other: a taken packet
        // may produce the answer a read waits for, and a read answer may free the board for the
        // next packet.
        for (bool moved = true; moved;) {
            moved = false;
            // Only the oldest packet is considered, which keeps OUT packets in order. The number
            // of unread answers is passed along because an answer still held makes the board NAK.
            if (!pendingOut.empty() && (instant || timeline.Takes(now, answers.size()))) {
                SUrb urb = pendingOut.front();
                pendingOut.pop_front();
                Take(urb, instant ? now : timeline.TakenAt(urb.submittedAt));
                moved = true;
            }
            if (!pendingIn.empty() && !answers.empty()) {
                const BusTime at =
                    instant ? now : BusInCompletesAt(pendingIn.front().submittedAt, answers.front().readyAt);
                // A read whose completion time still lies ahead stays queued; a later ioctl looks
                // again.
                if (at <= now) {
                    Answer(at);
                    moved = true;
                }
            }
        }
    }

    // The board takes an OUT packet: it carries the command out, and its answer will be ready
    // after the command's processing.
    void Take(SUrb& urb, BusTime takenAt)
    {
        usbdevfs_urb* fields = Fields(urb);
        std::vector<std::uint8_t> packet;
        // A URB without data has no buffer and is recorded as an empty packet.
        if (urb.buffer != nullptr)
            packet.assign(urb.buffer->data, urb.buffer->data + fields->buffer_length);
        received.push_back(packet);
        fields->status = 0;
        fields->actual_length = fields->buffer_length;
        completed.push_back(urb);
        // The timeline is told of the packet even when the handler then gives no answer, so the
        // board is busy for the command either way.
        const BusTime readyAt = instant ? takenAt : timeline.Took(takenAt, firmware, packet);
        if (handler)
            if (auto answer = handler(packet))
                answers.push_back(SAnswer{std::move(*answer), readyAt});
    }

    // The oldest waiting read takes the oldest answer, its IN transfer completing at `at`.
    void Answer(BusTime at)
    {
        SUrb urb = pendingIn.front();
        pendingIn.pop_front();
        std::vector<std::uint8_t> answer = std::move(answers.front().bytes);
        answers.pop_front();
        timeline.Read(at);
        usbdevfs_urb* fields = Fields(urb);
        const std::size_t room = static_cast<std::size_t>(fields->buffer_length);
        // An answer too long for the read fails it and is lost, since it has already left the
        // queue; nothing is copied in part.
        if (answer.size() > room) {
            fields->status = -EOVERFLOW;
            fields->actual_length = 0;
        } else {
            std::copy(answer.begin(), answer.end(), urb.buffer->data);
            fields->status = 0;
            fields->actual_length = static_cast<int>(answer.size());
        }
        completed.push_back(urb);
    }

    void Complete(UMockdevIoctlClient* client, long result, int err) { umockdev_ioctl_client_complete(client, result, err); }

    // Every path completes the client exactly once and returns TRUE, for handled. The board is
    // brought up to date first, so a transfer whose time has come finishes before the request
    // itself is looked at; a discard that arrives too late therefore finds nothing to cancel.
    gboolean Handle(UMockdevIoctlClient* client)
    {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard<std::mutex> guard(lock);
        if (!gone)
            AdvanceLocked();
        // Handled before the check for a board that is gone: the URBs that Unplug ended must still
        // be reaped with their status, and ENODEV comes only when none are left.
        if (request == USBDEVFS_REAPURBNDELAY) {
            if (completed.empty()) {
                Complete(client, -1, gone ? ENODEV : EAGAIN);
                return TRUE;
            }
            // The argument points at the caller's URB pointer, which gets the reaped URB.
            GError* error = nullptr;
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
            if (slot == nullptr) {
                g_clear_error(&error);
                Complete(client, -1, EFAULT);
                return TRUE;
            }
            SUrb urb = completed.front();
            completed.pop_front();
            umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
            Complete(client, 0, 0);
            g_object_unref(slot);
            // Released after the completion, which still has to carry the URB and its buffer back
            // to the client.
            Release(urb);
            changed.notify_all();
            return TRUE;
        }
        if (gone) {
            Complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            GError* error = nullptr;
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), &error);
            if (caps == nullptr) {
                g_clear_error(&error);
                Complete(client, -1, EFAULT);
                return TRUE;
            }
            *reinterpret_cast<std::uint32_t*>(caps->data) = USBDEVFS_CAP_BULK_CONTINUATION;
            Complete(client, 0, 0);
            g_object_unref(caps);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
            Complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB: return Submit(client, arg);
        case USBDEVFS_DISCARDURB: {
            // A read given up on, or a write NAKed past its time-out: the packet never reached
            // the board.
            const auto address = *reinterpret_cast<const std::uintptr_t*>(arg->data);
            for (std::deque<SUrb>* pending : {&pendingIn, &pendingOut}) {
                for (auto it = pending->begin(); it != pending->end(); ++it) {
                    if (it->clientAddress != address)
                        continue;
                    SUrb urb = *it;
                    pending->erase(it);
                    Fields(urb)->status = -ENOENT;
                    Fields(urb)->actual_length = 0;
                    completed.push_back(urb);
                    Complete(client, 0, 0);
                    changed.notify_all();
                    return TRUE;
                }
            }
            // The URB has already completed or was never submitted. In the first case its real
            // result stays in completed for the next reap.
            Complete(client, -1, EINVAL);
            return TRUE;
        }
        default:
            Complete(client, -1, ENOTTY);
            return TRUE;
        }
    }

    gboolean Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        GError* error = nullptr;
        SUrb urb;
        // Read before the resolve below, which puts a local copy behind the pointer in arg.
        urb.clientAddress = *reinterpret_cast<const std::uintptr_t*>(arg->data);
        urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (urb.urb == nullptr) {
            g_clear_error(&error);
            Complete(client, -1, EFAULT);
            return TRUE;
        }
        // The moment from which the timeline reckons when a packet is taken or a read can
        // complete.
        urb.submittedAt = std::chrono::steady_clock::now();
        usbdevfs_urb* fields = Fields(urb);
        if (fields->buffer_length > 0) {
            urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                     static_cast<gsize>(fields->buffer_length), &error);
            if (urb.buffer == nullptr) {
                g_clear_error(&error);
                Release(urb);
                Complete(client, -1, EFAULT);
                return TRUE;
            }
        }
        const bool bulk = fields->type == USBDEVFS_URB_TYPE_BULK;
        if (bulk && fields->endpoint == 0x81) {
            pendingIn.push_back(urb);
            // Handle advanced the board before this URB was queued, so it is done again here. On
            // an instant board a packet is taken, and a waiting read answered, within the same
            // ioctl.
            AdvanceLocked();
        } else if (bulk && fields->endpoint == 0x01) {
            pendingOut.push_back(urb);
            AdvanceLocked();
        } else {
            // No other endpoint exists; control requests (strings) are stalled.
            fields->status = -EPIPE;
            fields->actual_length = 0;
            completed.push_back(urb);
        }
        Complete(client, 0, 0);
        // Wakes WaitForPendingRead, which may be waiting for this very read.
        changed.notify_all();
        return TRUE;
    }

    void Unplug()
    {
        std::lock_guard<std::mutex> guard(lock);
        gone = true;
        for (std::deque<SUrb>* pending : {&pendingIn, &pendingOut}) {
            for (SUrb& urb : *pending) {
                // libusb takes this status for a device that has left, so the transfer ends as
                // gone and not as cancelled.
                Fields(urb)->status = -ESHUTDOWN;
                Fields(urb)->actual_length = 0;
                completed.push_back(urb);
            }
            // Drops the copies only; their references now belong to completed.
            pending->clear();
        }
        changed.notify_all();
    }

    ~CEmulatedBoardState()
    {
        for (std::deque<SUrb>* urbs : {&pendingIn, &pendingOut, &completed})
            for (SUrb& urb : *urbs)
                Release(urb);
    }
};

namespace {

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer board)
{
    return static_cast<CEmulatedBoardState*>(board)->Handle(client);
}

} // namespace

struct CEmulatedUsb::SImpl {
    UMockdevTestbed* testbed = nullptr;
    // Boards stay here after Unplug, so a handle still open in libusb gets its ENODEV from a
    // living state and Received keeps working. The map has no lock of its own.
    std::map<int, std::unique_ptr<CEmulatedBoardState>> boards;
    int nextBoard = 1;
    // Counts up over all buses and is never reused, so a board plugged into the same port again
    // gets a fresh device node.
    int nextAddress = 2;

    CEmulatedBoardState& Board(int board) const
    {
        auto it = boards.find(board);
        if (it == boards.end())
            throw std::out_of_range("no such emulated board");
        return *it->second;
    }
};

CEmulatedUsb::CEmulatedUsb() : m_impl(std::make_unique<SImpl>())
{
    const char* preload = std::getenv("LD_PRELOAD");
    // Without the preload libusb would look at the machine's real devices instead of the testbed,
    // so the constructor refuses to go on.
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
        throw std::runtime_error("the emulated USB bus needs the umockdev preload (umockdev-wrapper)");
    m_impl->testbed = umockdev_testbed_new();
}

CEmulatedUsb::~CEmulatedUsb()
{
    for (auto& [number, board] : m_impl->boards) {
        if (board->ioctl != nullptr) {
            // Detached while the board states still exist, because the signal handler holds a
            // plain pointer to each; m_impl frees them after this body.
            umockdev_testbed_detach_ioctl(m_impl->testbed, board->devnode.c_str(), nullptr);
            g_object_unref(board->ioctl);
        }
    }
    g_object_unref(m_impl->testbed);
}

int CEmulatedUsb::Plug(std::uint16_t productId, int bus, int port, PacketHandler handler, EUsbTiming timing)
{
    auto board = std::make_unique<CEmulatedBoardState>();
    board->handler = std::move(handler);
    // Any product ID other than 0x000B is timed as the demonstration firmware.
    board->firmware = productId == 0x000B ? EFirmware::Bootloader : EFirmware::Demo;
    board->instant = timing == EUsbTiming::Instant;
    const int address = m_impl->nextAddress++;
    char devnode[64];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/%03d/%03d", bus, address);
    char syspath[128];
    std::snprintf(syspath, sizeof syspath, "/sys/devices/pci0000:00/0000:00:14.0/usb%d/%d-%d", bus, bus, port);
    board->devnode = devnode;
    board->syspath = syspath;

    board->ioctl = umockdev_ioctl_base_new();
    g_signal_connect(board->ioctl, "handle-ioctl", G_CALLBACK(OnIoctl), board.get());
    GError* error = nullptr;
    // The node can answer ioctls before the device is added and announced below, so libusb never
    // meets a board that does not respond.
    if (!umockdev_testbed_attach_ioctl(m_impl->testbed, devnode, board->ioctl, &error)) {
        std::string message = error != nullptr ? error->message : "attach failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }

    char record[1024];
    // In the attribute lines the escaped \n is the newline that ends a sysfs value, while the real
    // newline ends the record's line. The P: line takes the path without its leading /sys, hence
    // syspath + 4.
    std::snprintf(record, sizeof record,
                  "P: %s\nN: bus/usb/%03d/%03d\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=%s\nE: BUSNUM=%03d\nE: DEVNUM=%03d\n"
                  "A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\n"
                  "A: idVendor=04d8\\n\nA: idProduct=%04x\\n\n"
                  "H: descriptors=%s\n",
                  syspath + 4, bus, address, devnode, bus, address, bus, address, productId,
                  Descriptors(productId).c_str());
    if (!umockdev_testbed_add_from_string(m_impl->testbed, record, &error)) {
        std::string message = error != nullptr ? error->message : "add failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    umockdev_testbed_uevent(m_impl->testbed, syspath, "add");
    const int number = m_impl->nextBoard++;
    m_impl->boards.emplace(number, std::move(board));
    return number;
}

void CEmulatedUsb::Unplug(int board)
{
    CEmulatedBoardState& state = m_impl->Board(board);
    // The state is marked gone before the event goes out, so whoever reacts to the event already
    // gets ENODEV. The event is sent while the testbed still has the device.
    state.Unplug();
    umockdev_testbed_uevent(m_impl->testbed, state.syspath.c_str(), "remove");
    umockdev_testbed_remove_device(m_impl->testbed, state.syspath.c_str());
}

std::size_t CEmulatedUsb::PendingReads(int board) const
{
    CEmulatedBoardState& state = m_impl->Board(board);
    std::lock_guard<std::mutex> guard(state.lock);
    // The count as of the last ioctl; this call does not advance the board.
    return state.pendingIn.size();
}

bool CEmulatedUsb::WaitForPendingRead(int board, int timeoutMs) const
{
    CEmulatedBoardState& state = m_impl->Board(board);
    std::unique_lock<std::mutex> guard(state.lock);
    // Returns true at once when a read is already waiting. On an unplugged board the queue stays
    // empty and the wait runs its full time.
    return state.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return !state.pendingIn.empty(); });
}

std::vector<std::vector<std::uint8_t>> CEmulatedUsb::Received(int board) const
{
    CEmulatedBoardState& state = m_impl->Board(board);
    std::lock_guard<std::mutex> guard(state.lock);
    return state.received;
}

CEmulatedUsb& CEmulatedUsb::Shared()
{
    // Made on the first call and kept until the process exits.
    static CEmulatedUsb bus;
    return bus;
}

PacketHandler CEmulatedUsb::Echo()
{
    return [](std::span<const std::uint8_t> packet) {
        // The bytes are copied because the packet belongs to the caller. An empty packet gets an
        // empty answer, which is not the same as none.
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(packet.begin(), packet.end()));
    };
}
