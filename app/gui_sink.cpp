/*
 * Turns report calls into widget updates, event processing and modal boxes. PumpMessages records
 * when it ran, and Progress reads that time to limit how often it pumps. Pumping and both boxes
 * run event handlers before they return, so callers must expect re-entry.
 */
#include "app/gui_sink.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include "controls/fixed_font_edit.h"

QString ToQString(const std::string& text)
{
    // The explicit length keeps embedded null characters, at which a plain C string would end.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

CGuiReportSink::CGuiReportSink() = default;
CGuiReportSink::~CGuiReportSink() = default;

void CGuiReportSink::AttachStatusLine(QLabel* status) { m_StatusLine.Attach(status); }
void CGuiReportSink::AttachLog(CFixedFontLogEdit* log) { m_pLog = log; }

void CGuiReportSink::SetStatusLine(const std::string& line)
{
    m_StatusLine.SetText(ToQString(line));
}

void CGuiReportSink::AppendLogLine(const std::string& line)
{
    if (m_pLog)
        m_pLog->AppendLine(ToQString(line));
}

void CGuiReportSink::ClearLog()
{
    if (m_pLog)
        m_pLog->ClearText();
}

// No sleep afterwards: the status line pumps after every update, so a pause here would slow every
// long operation, and no caller waits by pumping (a transfer waits inside the library's calls,
// pumping between their slices).
void CGuiReportSink::PumpMessages()
{
    // Taken before the events run, so the gap counts from the pump's start: after 15 ms of
    // handlers the next Progress call pumps at once.
    m_LastPump = std::chrono::steady_clock::now();
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CGuiReportSink::Progress(const std::string& operation, std::uint64_t done, std::uint64_t total)
{
    (void)operation, (void)done, (void)total;
    // Calls 4, 8 and 12 ms after a pump lead to one new pump, at 12.
    if (std::chrono::steady_clock::now() - m_LastPump >= kProgressPumpGap)
        PumpMessages();
}

EAnswer CGuiReportSink::AskYesNoCancel(const std::string& title, const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, ToQString(title), ToQString(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    box.setWindowModality(Qt::ApplicationModal);
    // Timers and queued calls still run while exec() waits; only input to the other windows is
    // blocked.
    switch (box.exec()) {
    case QMessageBox::Yes: return EAnswer::Yes;
    case QMessageBox::No: return EAnswer::No;
    default: return EAnswer::Cancel;
    }
}

void CGuiReportSink::ShowWarningBox(const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("ferrow"), ToQString(text),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
