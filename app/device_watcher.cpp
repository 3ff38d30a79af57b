#include "app/device_watcher.h"

#include "board/boardlist.h"
#include "board/operation.h"
#include "board/usbapi.h"

CDeviceWatcher::CDeviceWatcher(CUsbApi& api, std::function<void()> onChange, QObject* parent)
    : QObject(parent), m_Api(api), m_fnOnChange(std::move(onChange))
{
    m_Timer.setSingleShot(true);
    connect(&m_Timer, &QTimer::timeout, this, &CDeviceWatcher::OnTimer);
}

CDeviceWatcher::~CDeviceWatcher()
{
    if (m_pOperation)
        m_pOperation->Forget(this);
}

void CDeviceWatcher::Start(int intervalMs)
{
    Count(m_nBoot, m_nDemo);
    m_Timer.setInterval(intervalMs);
    m_bRunning = true;
    m_Timer.start();
}

void CDeviceWatcher::Stop()
{
    m_bRunning = false;
    m_Timer.stop();
}

void CDeviceWatcher::Count(std::uint32_t& boot, std::uint32_t& demo) const
{
    boot = demo = 0;
    if (PFN_KORVAGetDeviceCount count = m_Api.m_pfnGetDeviceCount) {
        boot = count(ModePattern(kModeBoot));
        demo = count(ModePattern(kModeDemo));
    }
}

bool CDeviceWatcher::Poll()
{
    std::uint32_t boot = 0;
    std::uint32_t demo = 0;
    Count(boot, demo);
    if (boot == m_nBoot && demo == m_nDemo)
        return false;
    m_nBoot = boot;
    m_nDemo = demo;
    if (m_fnOnChange)
        m_fnOnChange();
    return true;
}

// The timer is single-shot and restarted only here, after the poll and whatever it set off
// (which may pump messages) have returned: polls never nest. During an operation the poll is
// left for its end (once, however many ticks came meanwhile).
void CDeviceWatcher::OnTimer()
{
    if (m_pOperation)
        m_pOperation->WhenIdle(this, 0, [this] { Poll(); });
    else
        Poll();
    if (m_bRunning)
        m_Timer.start();
}
