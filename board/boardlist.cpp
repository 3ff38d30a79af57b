#include "board/boardlist.h"

#include "app/format.h"
#include "board/platform.h"
#include "board/transfer.h"
#include "board/usbapi.h"

namespace {
// The library looks at no more interface positions than this.
constexpr std::uint32_t kMaxInstances = 127;
}  // namespace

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
    if (PFN_KORVAOpen open = m_Api.m_pfnOpen)
        m_hOut = open(instance, pattern, kPipeSuffix, KORVA_DIR_OUT, 0);
    if (PFN_KORVAOpen open = m_Api.m_pfnOpen)
        m_hIn = open(instance, pattern, kPipeSuffix, KORVA_DIR_IN, 0);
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
// the boards of one mode from 0. The only way through the library's exports to learn which
// positions hold boards of this mode is to try them: open refuses a position whose board runs
// the other firmware. A board that refuses the open for another reason (its pipe held elsewhere,
// no permission, a failing board) still counts as one of ours, so that it keeps its place and no
// other name ends up opening the board behind it. When the
// walk finds fewer boards than the count (a board left meanwhile), the rest keep their position
// in the mode as the instance, which is right whenever boards of only one firmware are attached.
std::vector<std::uint32_t> CDemoBoardList::FindInstances(const char* pattern, std::uint32_t count)
{
    std::vector<std::uint32_t> instances;
    for (std::uint32_t instance = 0; instance < kMaxInstances && instances.size() < count; ++instance) {
        PFN_KORVAOpen open = m_Api.m_pfnOpen;
        if (!open)
            break;
        KORVAHANDLE probe = open(instance, pattern, kPipeSuffix, KORVA_DIR_IN, 0);
        if (probe != KORVA_INVALID_HANDLE) {
            if (PFN_KORVAClose close = m_Api.m_pfnClose)
                close(probe);
            instances.push_back(instance);
        } else if (platform::IsOpenRefusedByPresentBoard(platform::LastSystemError())) {
            instances.push_back(instance);
        }
    }
    for (std::uint32_t index = static_cast<std::uint32_t>(instances.size()); index < count; ++index)
        instances.push_back(index);
    return instances;
}

void CDemoBoardList::Refresh()
{
    Clear();
    const char* label = ModeLabel(m_nMode);
    const char* pattern = ModePattern(m_nMode);
    std::uint32_t count = 0;
    if (PFN_KORVAGetDeviceCount getCount = m_Api.m_pfnGetDeviceCount)
        count = getCount(pattern);
    if (count > kMaxInstances)
        count = kMaxInstances;
    if (count == 0)
        return;
    std::vector<std::uint32_t> instances = FindInstances(pattern, count);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string name = FormatString("TESMAR FS USB %u (%s)", index, label);
        m_Boards.push_back(std::make_unique<CDemoBoard>(*this, index, instances[index], name, m_nMode));
    }
}

std::vector<std::string> CDemoBoardList::ComboBoxNames() const
{
    std::vector<std::string> names;
    for (auto it = m_Boards.rbegin(); it != m_Boards.rend(); ++it)
        names.push_back((*it)->m_strName);
    return names;
}

bool CDemoBoardList::SelectByName(const std::string& name)
{
    if (m_pSelected && !m_pSelected->m_bDisabled)
        ClosePipes();
    Refresh();
    for (const auto& board : m_Boards) {
        if (board->m_strName == name && board->m_nMode == m_nMode) {
            m_pSelected = board.get();
            return true;
        }
    }
    return false;
}

bool CDemoBoardList::Connect()
{
    if (m_pSelected && !m_bConnected) {
        m_bConnected = !m_pSelected->m_bDisabled && OpenPipes(m_pSelected->m_nInstance, m_pSelected->m_nMode);
        // An answer that nobody read (a host that gave up on it, another program before us)
        // would otherwise be taken for the answer to our first request.
        if (m_bConnected)
            DrainAnswers(*this);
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
