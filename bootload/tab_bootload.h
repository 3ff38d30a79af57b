// The "Bootload Mode" page of the main window (dialog template 129): picks a board that runs
// the bootloader firmware, holds the program's memory image, and offers Load HEX File, Save to
// HEX File, Program Device, Execute, Read Device, Erase Device and Abort Operation.
//
// Every long operation (all but Execute) runs in one frame: busy, the log cleared when Auto
// Clear Log is checked, every button but Abort disabled, the abort flag cleared; at its end the
// buttons follow the rules again and "Operation Aborted." is logged when Abort was pressed,
// else the status line says "Ready". The operation pumps messages as it goes, which is where a
// click on Abort gets in.
#pragma once

#include <QStringList>
#include <functional>
#include <string>

#include "app/board_combo.h"
#include "app/parked_focus.h"
#include "app/tab_dlg.h"
#include "image/hexmem.h"

class QCheckBox;
class CBmpButton;
class CBmpCtrl;


class CTabBootload : public CTabDlg {
    Q_OBJECT
public:
    // Control IDs of dialog template 129.
    enum : int {
        IDD_TAB_BOOTLOAD = 129,
        IDC_LOAD_HEX = 1006,
        IDC_SAVE_HEX = 1007,
        IDC_PROGRAM = 1008,
        IDC_EXECUTE = 1009,
        IDC_READ = 1010,
        IDC_ABORT = 1011,
        IDC_ERASE = 1012,
        IDC_LOGO = 1024,
        IDC_BOARD = 1025,
        IDC_AUTO_CLEAR_LOG = 1026,
    };

    // Asks for a HEX file name: open = true to load, false to save. Returns the chosen path
    // (UTF-8) or an empty text when the user cancelled.
    using FileChooser = std::function<std::string(QWidget* owner, bool open)>;

    explicit CTabBootload(CDemoBoardList& boards);
    ~CTabBootload() override;

    // True: show the page, switch the board list to Boot mode, refill the combo box and, with
    // auto-connect on, select the first board and read its version. False: hide it and empty
    // the combo box.
    void Activate(bool active) override;

    // Sets the seven buttons' enabled states from the rules, then pumps messages.
    void UpdateButtons();
    // true at the start of an operation: records and disables the six operation buttons and
    // enables Abort; false at its end: gives them back their recorded states, disables Abort.
    void FreezeButtons(bool freeze);
    // The file chooser (SetFileChooser's, or the standard dialogs).
    std::string AskHexFileName(bool open);
    // Replaces the standard file dialogs (tests, scripted use); an empty function restores them.
    void SetFileChooser(FileChooser chooser) { m_fnChooseFile = std::move(chooser); }
    // The standard dialogs: "Choose HEX file to load" (existing files only) and "Safe HEX As..."
    // (asks before overwriting), filters HexFileFilters(). They start in the folder of the HEX
    // file used last (setting "LastFolder"), else in the working folder.
    static std::string StandardFileChooser(QWidget* owner, bool open);
    // "HEX files (*.hex)" and "All files (*)": every name, also one without a dot.
    static QStringList HexFileFilters();

    // Handlers of the page's controls.
    void OnBoardDropDown();
    void OnBoardSelChange();
    void OnLoadHex();
    void OnSaveHex();
    void OnProgramDevice();
    void OnExecute();
    void OnReadDevice();
    void OnEraseDevice();
    void OnAbort();
    void OnAutoClearLog();
    // A HEX file dropped on the window: loaded as Load HEX File loads the file it asks for.
    // Refused (false, nothing changed) while an operation runs.
    bool OnDropHex(const std::string& path);

    // One of the page's operations runs, or another operation owns the board list (Execute,
    // Acquire Data).
    bool IsBusy() const;

    HEXMEMIMAGE m_HexImage;  // the program's memory image
    bool m_bBusy = false;    // one of the page's operations runs

    // The page's controls, children of the page; valid once the page is created.
    CBmpCtrl* m_pLogo = nullptr;
    CBmpButton* m_pLoad = nullptr;
    CBmpButton* m_pSave = nullptr;
    CBmpButton* m_pProgram = nullptr;
    CBmpButton* m_pExecute = nullptr;
    CBmpButton* m_pRead = nullptr;
    CBmpButton* m_pErase = nullptr;
    CBmpButton* m_pAbort = nullptr;
    CBoardComboBox* m_pBoardCombo = nullptr;
    QCheckBox* m_pAutoClearLog = nullptr;

protected:
    bool OnInitDialog() override;

private:
    // Work of the combo box that waits for a running operation's end.
    enum : int { kDeferredDropDown, kDeferredSelChange };

    void SelectAndReadVersion();
    void BeginOperation();
    void EndOperation();
    void FillComboBox();
    bool ImageReady() const;
    void ReadHex(const std::string& path);

    FileChooser m_fnChooseFile;
    // The focus rests on Abort while an operation runs.
    CParkedFocus m_Focus;
    // The enabled states of Load, Save, Program, Execute, Read and Erase, recorded by
    // FreezeButtons(true).
    bool m_bFrozenStates[6] = {};
};
