// The program's main window: the tab control with the two mode pages, the activity log, the
// status line and "Clear Log", laid out from dialog template 102 (374 x 286 dialog units, fixed
// size). It attaches its status line and log box to the report sink, watches the attached boards
// and hands every change to the tab control. Enter and Escape never close it; only its close box
// (or the window menu) does. A HEX file dropped anywhere on it is loaded on the bootload page.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <memory>

class QDropEvent;
class QLabel;
class QMimeData;
class QPushButton;
class CDeviceWatcher;
class CDemoBoardList;
class CFixedFontLogEdit;
class CGuiReportSink;
class CMyTabCtrl;
class CTabBootload;
class CUsbApi;

class CFerrowDlg : public QDialog {
    Q_OBJECT
public:
    enum : int {
        kIdTabCtrl = 1001,
        kIdLog = 1004,
        kIdClearLog = 1006,
        kIdStatus = 1016,
    };
    static constexpr const char* kCaption = "TESMAR (TM) FS USB Demo Tool - MFC Version 1.00";

    // Builds the window and everything in it: the status line first (texts written while the
    // tab control sets itself up show there), then the tab control with its pages and its first
    // device check, then the log box. The window is not shown yet.
    CFerrowDlg(CUsbApi& api, CDemoBoardList& boards, CGuiReportSink& sink,
               QWidget* parent = nullptr);
    ~CFerrowDlg() override;

    CMyTabCtrl* TabCtrl() const { return m_pTabCtrl; }
    CFixedFontLogEdit* LogBox() const { return m_pLog; }
    QLabel* StatusLine() const { return m_pStatus; }
    QPushButton* ClearLogButton() const { return m_pClearLog; }
    CDeviceWatcher* Watcher() const { return m_pWatcher.get(); }

    // The device-change hook: counts the boards again (without forcing the page).
    void OnDeviceChange();

    // The file a drag brings when it is exactly one local file, else an empty text.
    static QString DraggedFile(const QMimeData* data);
    // Loads a dropped HEX file as Load HEX File does: the bootload page is shown (as a click on
    // its tab would) and loads it. Refused (false, nothing changed) while the bootload page runs
    // an operation, and, with a warning in the log, for a folder or a file that does not open.
    bool DropHexFile(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CTabBootload* BootloadPage() const;
    bool CanTakeDrop() const;
    // Any drag over the window, also over a child that takes drops of its own (the log box, the
    // combo boxes' edit fields): accepted when it brings one file and no operation runs.
    void HandleDrag(QDropEvent* event);

    QIcon m_hIcon;
    CMyTabCtrl* m_pTabCtrl = nullptr;
    CFixedFontLogEdit* m_pLog = nullptr;
    QLabel* m_pStatus = nullptr;
    QPushButton* m_pClearLog = nullptr;
    std::unique_ptr<CDeviceWatcher> m_pWatcher;
};
