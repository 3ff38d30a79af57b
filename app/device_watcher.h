// Notices boards being plugged in and removed: polls the library's Boot and Demo device counts
// and reports each change once. The next poll is due a fixed interval after the previous one
// has finished, so a slow count never makes the polls pile up.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

class CBoardOperation;
class CUsbApi;

class CDeviceWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 500;

    // onChange runs on this thread after each poll whose counts differ from the previous poll's
    // (the first poll compares with the counts at Start).
    CDeviceWatcher(CUsbApi& api, std::function<void()> onChange, QObject* parent = nullptr);
    ~CDeviceWatcher() override;

    // Takes the counts of now as the baseline and starts polling.
    void Start(int intervalMs = kDefaultIntervalMs);
    void Stop();
    // One poll now; true when the counts changed (onChange has then run).
    bool Poll();
    // While this operation runs the timer's polls wait for its end and then poll once (null: never
    // wait). The operation must outlive the watcher.
    void SetOperation(CBoardOperation* operation) { m_pOperation = operation; }

    std::uint32_t BootCount() const { return m_nBoot; }
    std::uint32_t DemoCount() const { return m_nDemo; }

private:
    void Count(std::uint32_t& boot, std::uint32_t& demo) const;
    void OnTimer();

    CUsbApi& m_Api;
    CBoardOperation* m_pOperation = nullptr;
    std::function<void()> m_fnOnChange;
    QTimer m_Timer;
    std::uint32_t m_nBoot = 0;
    std::uint32_t m_nDemo = 0;
    bool m_bRunning = false;
};
