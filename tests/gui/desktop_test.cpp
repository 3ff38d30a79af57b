// The main window as a desktop window: HEX files dropped on it, and the file dialogs' folder and
// filters.
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings.h"
#include "controls/bmp_button.h"
#include "gui_fixture.h"

namespace {

// Four bytes of program memory at 0x0800.
std::string WriteSmallHex(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    std::ofstream(path) << ":020000040000FA\n:0408000001020304EA\n:00000001FF\n";
    return path;
}

// Drags the files over widget and drops them there; returns whether the drag and the drop were
// accepted.
std::pair<bool, bool> DragAndDrop(QWidget* widget, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = widget->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

QList<QUrl> Files(std::initializer_list<std::string> paths)
{
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
    return urls;
}

// Dropped on the log box (which takes drops of its own) while the demo page is shown, the file
// is loaded on the bootload page as Load HEX File would load it.
TEST_F(GuiTest, DroppedHexFileLoadsOnTheBootloadPage)
{
    Start("demo");
    ASSERT_EQ(Tabs()->CurSel(), 1);
    const std::string folder = TempFolder();
    const std::string path = WriteSmallHex(folder, "dropped.hex");

    QWidget* target = m_pDlg->LogBox()->viewport();
    ASSERT_TRUE(target->acceptDrops());
    const auto [entered, dropped] = DragAndDrop(target, Files({path}));
    EXPECT_TRUE(entered);
    EXPECT_TRUE(dropped);
    ASSERT_TRUE(WaitFor([&] { return Bootload()->m_HexImage.HasData() && !Bootload()->IsBusy(); }));
    EXPECT_EQ(Tabs()->CurSel(), 0);
    EXPECT_TRUE(Bootload()->isVisible());
    EXPECT_TRUE(Bootload()->m_HexImage.valid);
    EXPECT_NE(LogText().find("MESSAGE - Loading " + path + "..."), std::string::npos) << LogText();
    EXPECT_TRUE(Bootload()->m_pSave->isEnabled());
    EXPECT_EQ(GetProfileString(kSettingLastFolder), QDir(QString::fromStdString(folder)).absolutePath().toStdString());
}

// While an operation runs (here: Load HEX File waiting in its file dialog), and for anything but
// one local file, a drop is refused and changes nothing.
TEST_F(GuiTest, DropIsRefusedWhileBusyOrForOtherThanOneFile)
{
    Start("boot");
    const std::string folder = TempFolder();
    const std::string a = WriteSmallHex(folder, "a.hex");
    const std::string b = WriteSmallHex(folder, "b.hex");

    const struct {
        const char* what;
        QList<QUrl> urls;
    } refused[] = {
        {"two files", Files({a, b})},
        {"not a local file", {QUrl(QStringLiteral("https://example.org/a.hex"))}},
    };
    for (const auto& c : refused) {
        const auto [entered, dropped] = DragAndDrop(m_pDlg.get(), c.urls);
        EXPECT_FALSE(entered) << c.what;
        EXPECT_FALSE(dropped) << c.what;
    }

    std::pair<bool, bool> whileBusy{true, true};
    Bootload()->SetFileChooser([&](QWidget*, bool) {
        EXPECT_TRUE(Bootload()->IsBusy());
        whileBusy = DragAndDrop(m_pDlg.get(), Files({a}));
        QTest::qWait(50); // a load that had been accepted would start here
        return std::string(); // cancelled
    });
    Bootload()->m_pLoad->click();
    EXPECT_FALSE(whileBusy.first);
    EXPECT_FALSE(whileBusy.second);
    EXPECT_FALSE(m_pDlg->DropHexFile(QString()));
    QTest::qWait(50);
    EXPECT_FALSE(Bootload()->m_HexImage.HasData());
    EXPECT_EQ(LogText().find("Loading"), std::string::npos) << LogText();
}

// A folder, a file that cannot be read and a name that is gone are refused with the reason in
// the log; the loaded image, the page shown and the rest of the log stay as they were.
TEST_F(GuiTest, DroppedFolderOrUnreadableFileIsRefusedAndTheImageStays)
{
    Start("boot,demo");
    const std::string folder = TempFolder();
    const std::string loaded = WriteSmallHex(folder, "loaded.hex");
    ASSERT_TRUE(m_pDlg->DropHexFile(QString::fromStdString(loaded)));
    ASSERT_TRUE(Bootload()->m_HexImage.HasData());
    const std::string locked = WriteSmallHex(folder, "locked.hex");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const bool root = geteuid() == 0; // root reads any file
    Tabs()->SelectPage(1, true);

    const struct {
        std::string path;
        const char* reason;
    } refused[] = {
        {folder, "it is a folder"},
        {locked, "Permission denied"},
        {folder + "/gone.hex", "No such file or directory"},
    };
    for (const auto& c : refused) {
        if (root && c.path == locked)
            continue;
        const std::vector<std::string> before = LogLines();
        const auto [entered, dropped] = DragAndDrop(m_pDlg.get(), Files({c.path}));
        EXPECT_TRUE(entered) << c.path;
        EXPECT_FALSE(dropped) << c.path;
        ASSERT_TRUE(WaitFor([&] { return LogLines().size() == before.size() + 1; })) << c.path;
        EXPECT_EQ(LogLines().back(), "WARNING - Cannot load " + c.path + ": " + c.reason);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), LogLines().begin())) << LogText();
        EXPECT_EQ(Tabs()->CurSel(), 1) << c.path;
        EXPECT_TRUE(Bootload()->m_HexImage.HasData() && Bootload()->m_HexImage.valid) << c.path;
        EXPECT_TRUE(Bootload()->m_pSave->isEnabled()) << c.path;
    }
}

// The Open and the Save dialog start in the folder of the HEX file used last, kept in the
// settings, and their "All files" filter shows every name.
TEST_F(GuiTest, FileDialogsStartInTheFolderUsedLast)
{
    Start("boot");
    const std::string first = TempFolder() + "/first";
    const std::string second = TempFolder() + "/second";
    QDir().mkpath(QString::fromStdString(first));
    QDir().mkpath(QString::fromStdString(second));
    const std::string path = WriteSmallHex(second, "app.hex");
    WriteProfileString(kSettingLastFolder, first);

    QString openedIn, savedIn;
    QStringList filters;
    CModalAnswerer open([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        openedIn = dialog->directory().absolutePath();
        filters = dialog->nameFilters();
        TypeFileName(dialog, QString::fromStdString(path));
        static_cast<QDialog*>(dialog)->accept();
    });
    Bootload()->m_pLoad->click();
    ASSERT_TRUE(open.Seen());
    EXPECT_EQ(openedIn.toStdString(), first);
    EXPECT_TRUE(filters.contains(QStringLiteral("All files (*)"))) << filters.join(u'|').toStdString();
    ASSERT_TRUE(Bootload()->m_HexImage.HasData());
    EXPECT_EQ(GetProfileString(kSettingLastFolder), second);

    CModalAnswerer save([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        savedIn = dialog->directory().absolutePath();
        static_cast<QDialog*>(dialog)->reject();
    });
    Bootload()->m_pSave->click();
    ASSERT_TRUE(save.Seen());
    EXPECT_EQ(savedIn.toStdString(), second);

    // A folder that has gone since is not offered.
    const std::string gone = TempFolder() + "/gone";
    WriteProfileString(kSettingLastFolder, gone);
    CModalAnswerer again([&](QWidget* modal) {
        openedIn = qobject_cast<QFileDialog*>(modal)->directory().absolutePath();
        static_cast<QDialog*>(modal)->reject();
    });
    Bootload()->m_pLoad->click();
    ASSERT_TRUE(again.Seen());
    EXPECT_NE(openedIn.toStdString(), gone);
    EXPECT_TRUE(QDir(openedIn).exists()) << openedIn.toStdString();
}

// What each filter shows: "All files" every name, with a dot or without.
TEST(HexFileFilters, AllFilesMatchesEveryName)
{
    const QStringList filters = CTabBootload::HexFileFilters();
    ASSERT_EQ(filters.size(), 2);
    auto shows = [&](int filter, const char* name) {
        const QString f = filters[filter];
        const QString patterns = f.mid(f.indexOf(u'(') + 1, f.lastIndexOf(u')') - f.indexOf(u'(') - 1);
        return QDir::match(patterns, QString::fromLatin1(name));
    };
    EXPECT_TRUE(filters[0].startsWith(QStringLiteral("HEX files")));
    EXPECT_TRUE(filters[1].startsWith(QStringLiteral("All files")));
    EXPECT_TRUE(shows(0, "app.hex"));
    EXPECT_FALSE(shows(0, "README"));
    for (const char* name : {"README", "app.hex", "firmware", "v1.2.bin"})
        EXPECT_TRUE(shows(1, name)) << name;
}

} // namespace
