#include "board/boardlist.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "app/format.h"
#include "board/platform.h"
#include "board/usbapi.h"

namespace {
// The library looks at no more interface positions than this.
constexpr std::uint32_t kMaxInstances = 127;
// Every instance identifier fits this, terminator included.
constexpr std::size_t kInstanceIdBuffer = 256;
// How long an open refused because another program holds the pipe is tried again, and how
// long it waits between tries: long enough to outlast another program's brief probe, short
// enough that a pipe really held elsewhere fails soon.
constexpr auto kBusyRetryFor = std::chrono::milliseconds(1000);
constexpr auto kBusyRetryPause = std::chrono::milliseconds(20);

// The library's own pattern test: the pattern inside the lower-cased identifier.
bool InstanceIdMatches(const std::string& id, const char* pattern)
{
    std::string lower(id);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(pattern) != std::string::npos;
}

// Opens one pipe, trying again for a short while when another program holds it.
KORVAHANDLE OpenPipe(PFN_KORVAOpen open, std::uint32_t instance, const char* pattern, std::uint32_t direction)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + kBusyRetryFor;
    for (;;) {
        platform::ClearLastSystemError();
        KORVAHANDLE handle = open(instance, pattern, kPipeSuffix, direction, 0);
        if (handle != KORVA_INVALID_HANDLE || !platform::IsBusyError(platform::LastSystemError()) ||
            std::chrono::steady_clock::now() + kBusyRetryPause > giveUpAt)
            return handle;
        std::this_thread::sleep_for(kBusyRetryPause);
    }
}
}  // namespace

std::string LocationOfInstanceId(const std::string& id)
{
    const std::size_t slash = id.rfind('\\');
    const std::string last = slash == std::string::npos ? id : id.substr(slash + 1);
    const auto digits = [](const std::string& text, const char* allowed) {
        return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) &&
               std::isdigit(static_cast<unsigned char>(text.back())) &&
               text.find_first_not_of(allowed) == std::string::npos;
    };
    static const std::string kVirtual = "VBOARD-";
    if (last.compare(0, kVirtual.size(), kVirtual) == 0) {
        const std::string number = last.substr(kVirtual.size());
        return digits(number, "0123456789") ? "vboard:" + number : std::string();
    }
    const std::size_t dash = last.find('-');
    if (dash == std::string::npos || !digits(last.substr(0, dash), "0123456789") ||
        !digits(last.substr(dash + 1), "0123456789."))
        return {};
    return "usb:" + last;
}

const char* ModeLabel(int mode)
{
    switch (mode) {
    case kModeBoot:
        return "Boot";
    case kModeDemo:
        return "Demo";
    default:
        return "";
    }
}

const char* ModePattern(int mode)
{
    switch (mode) {
    case kModeBoot:
        return "vid_04d8&pid_000b";
    case kModeDemo:
        return "vid_04d8&pid_000c";
    default:
        return "";
    }
}

CDemoBoard::CDemoBoard(CDemoBoardList& list, std::uint32_t deviceIndex, std::uint32_t instance,
                       const std::string& name, int mode)
    : m_strName(name), m_nMode(mode), m_nDeviceIndex(deviceIndex), m_nInstance(instance), m_List(list)
{
    if (mode != kModeDemo)
        return;
    for (int slot = 0; slot < kDemoSlotCount; ++slot) {
        if (!list.m_bSlotTaken[slot]) {
            list.m_bSlotTaken[slot] = true;
            m_nSlot = slot;
            return;
        }
    }
    m_nSlot = -1;
    m_strName = "DISABLED - " + m_strName;
    m_bDisabled = true;
}

CDemoBoard::~CDemoBoard()
{
    if (m_nMode == kModeDemo && m_nSlot >= 0 && m_nSlot < kDemoSlotCount)
        m_List.m_bSlotTaken[m_nSlot] = false;
    m_List.ClosePipes();
}

void CDemoBoard::Close()
{
    if (!m_bDisabled)
        m_List.ClosePipes();
}

CDemoBoardList::CDemoBoardList(CUsbApi& api) : m_Api(api) {}

CDemoBoardList::~CDemoBoardList() { Clear(); }

bool CDemoBoardList::OpenPipes(std::uint32_t instance, int mode)
{
    ClosePipes();
    const char* pattern = mode == kModeBoot ? ModePattern(kModeBoot) : ModePattern(kModeDemo);
    m_nOpenError = 0;
    if (PFN_KORVAOpen open = m_Api.m_pfnOpen) {
        m_hOut = OpenPipe(open, instance, pattern, KORVA_DIR_OUT);
        if (!IsOutOpen())
            m_nOpenError = platform::LastSystemError();
    }
    if (PFN_KORVAOpen open = m_Api.m_pfnOpen) {
        m_hIn = OpenPipe(open, instance, pattern, KORVA_DIR_IN);
        if (!IsInOpen() && m_nOpenError == 0)
            m_nOpenError = platform::LastSystemError();
    }
    // An answer that nobody read (a host that gave up on it, another program before us) may be
    // there or still on its way: the first request brings host and board in step.
    ++m_nSession;
    m_nSessionMode = mode == kModeBoot ? kModeBoot : kModeDemo;
    m_bInStep = false;
    return IsOutOpen() && IsInOpen();
}

void CDemoBoardList::ClosePipes()
{
    if (IsOutOpen()) {
        if (PFN_KORVAClose close = m_Api.m_pfnClose)
            close(m_hOut);
    }
    if (IsInOpen()) {
        if (PFN_KORVAClose close = m_Api.m_pfnClose)
            close(m_hIn);
    }
    m_hOut = KORVA_INVALID_HANDLE;
    m_hIn = KORVA_INVALID_HANDLE;
    ++m_nSession;
    m_bInStep = false;
}

void CDemoBoardList::Clear()
{
    m_pSelected = nullptr;
    // The pipes go with the boards (each deletion closes them), so the connection goes too.
    m_bConnected = false;
    while (!m_Boards.empty()) {
        std::unique_ptr<CDemoBoard> board = std::move(m_Boards.front());
        m_Boards.erase(m_Boards.begin());
        board.reset();
    }
}

// The library numbers its interfaces over the boards of both firmwares, while the list numbers
// the boards of one mode from 0, so each board needs the library's position as its instance.
// A library that tells each position's instance identifier gives that without touching any
// board; the identifier also names where the board sits. An older library only lets the list
// try the positions: open refuses a position whose board runs the other firmware. A board that
// refuses the open for another reason (its pipe held elsewhere, no permission, a failing board)
// still counts as one of ours, so that it keeps its place and no other name ends up opening the
// board behind it. When either walk finds fewer boards than the count (a board left meanwhile),
// the rest keep their position in the mode as the instance, which is right whenever boards of
// only one firmware are attached.
std::vector<CDemoBoardList::FOUNDBOARD> CDemoBoardList::FindInstances(const char* pattern, std::uint32_t count)
{
    std::vector<FOUNDBOARD> found;
    if (PFN_KORVAGetInstanceId getId = m_Api.m_pfnGetInstanceId) {
        char id[kInstanceIdBuffer];
        for (std::uint32_t instance = 0; instance < kMaxInstances && found.size() < count; ++instance) {
            // No interface there: the list ends (or could not be read, which ends the walk too).
            if (getId(instance, id, sizeof id) == 0)
                break;
            if (InstanceIdMatches(id, pattern))
                found.push_back(FOUNDBOARD{instance, id});
        }
    } else {
        for (std::uint32_t instance = 0; instance < kMaxInstances && found.size() < count; ++instance) {
            PFN_KORVAOpen open = m_Api.m_pfnOpen;
            if (!open)
                break;
            KORVAHANDLE probe = open(instance, pattern, kPipeSuffix, KORVA_DIR_IN, 0);
            if (probe != KORVA_INVALID_HANDLE) {
                if (PFN_KORVAClose close = m_Api.m_pfnClose)
                    close(probe);
                found.push_back(FOUNDBOARD{instance, {}});
            } else if (platform::IsOpenRefusedByPresentBoard(platform::LastSystemError())) {
                found.push_back(FOUNDBOARD{instance, {}});
            }
        }
    }
    for (std::uint32_t index = static_cast<std::uint32_t>(found.size()); index < count; ++index)
        found.push_back(FOUNDBOARD{index, {}});
    return found;
}

// The pipes of a kept connection are set aside while the old boards go, since deleting a board
// closes the pipe pair. A board's library instance may change meanwhile (another board arrived
// in front of it); its open pipes do not depend on it.
void CDemoBoardList::Refresh()
{
    const std::string keptId = m_pSelected ? m_pSelected->m_strInstanceId : std::string();
    const bool keepPipes = !keptId.empty() && m_bConnected;
    const KORVAHANDLE keptOut = m_hOut;
    const KORVAHANDLE keptIn = m_hIn;
    // A kept connection stays the same session: a transfer waiting on it goes on, and host and
    // board stay in step.
    const std::uint64_t keptSession = m_nSession;
    const bool keptInStep = m_bInStep;
    if (keepPipes) {
        m_hOut = KORVA_INVALID_HANDLE;
        m_hIn = KORVA_INVALID_HANDLE;
    }
    Clear();
    Rebuild();
    if (keptId.empty())
        return;
    for (const auto& board : m_Boards) {
        if (board->m_strInstanceId == keptId) {
            m_pSelected = board.get();
            break;
        }
    }
    if (keepPipes) {
        m_hOut = keptOut;
        m_hIn = keptIn;
        m_nSession = keptSession;
        m_bInStep = keptInStep;
        // A board that came back without a slot (more boards in front of it now) cannot keep it.
        if (m_pSelected && !m_pSelected->m_bDisabled)
            m_bConnected = true;
        else
            ClosePipes();
    }
}

void CDemoBoardList::Rebuild()
{
    const char* label = ModeLabel(m_nMode);
    const char* pattern = ModePattern(m_nMode);
    std::uint32_t count = 0;
    if (PFN_KORVAGetDeviceCount getCount = m_Api.m_pfnGetDeviceCount)
        count = getCount(pattern);
    if (count > kMaxInstances)
        count = kMaxInstances;
    if (count == 0)
        return;
    std::vector<FOUNDBOARD> found = FindInstances(pattern, count);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string name = FormatString("TESMAR FS USB %u (%s)", index, label);
        auto board = std::make_unique<CDemoBoard>(*this, index, found[index].instance, name, m_nMode);
        board->m_strInstanceId = found[index].instanceId;
        board->m_strLocation = LocationOfInstanceId(found[index].instanceId);
        m_Boards.push_back(std::move(board));
    }
}

std::vector<std::string> CDemoBoardList::ComboBoxNames() const
{
    std::vector<std::string> names;
    for (const CDemoBoard* board : ComboBoxBoards())
        names.push_back(board->m_strName);
    return names;
}

std::vector<const CDemoBoard*> CDemoBoardList::ComboBoxBoards() const
{
    std::vector<const CDemoBoard*> boards;
    for (auto it = m_Boards.rbegin(); it != m_Boards.rend(); ++it)
        boards.push_back(it->get());
    return boards;
}

bool CDemoBoardList::SelectByName(const std::string& name, const std::string& instanceId)
{
    if (m_pSelected && !m_pSelected->m_bDisabled)
        ClosePipes();
    // A new choice: the refresh keeps nothing of the old one.
    m_pSelected = nullptr;
    m_bConnected = false;
    Refresh();
    for (const auto& board : m_Boards) {
        const bool same = instanceId.empty() ? board->m_strName == name : board->m_strInstanceId == instanceId;
        if (same && board->m_nMode == m_nMode) {
            m_pSelected = board.get();
            return true;
        }
    }
    return false;
}

bool CDemoBoardList::Connect()
{
    if (m_pSelected && !m_bConnected) {
        m_nOpenError = 0;
        m_bConnected = !m_pSelected->m_bDisabled && OpenPipes(m_pSelected->m_nInstance, m_pSelected->m_nMode);
    }
    return m_bConnected;
}

void CDemoBoardList::Disconnect()
{
    if (m_pSelected && m_bConnected) {
        m_bConnected = false;
        m_pSelected->Close();
    } else {
        Refresh();
    }
}

void CDemoBoardList::SwitchMode(int mode)
{
    if (m_nMode != mode) {
        Disconnect();
        Clear();
    }
    m_nMode = mode;
    Refresh();
}
