// ferrow: the desktop program. "ferrow --virtual" runs it against a private virtual board
// server (a boot board and a demo board) instead of real hardware.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstring>

#include "app/ferrow_app.h"
#include "app/version.h"
#include "controls/dialog_units.h"

namespace {

// True when the command line asks only for text (--help, --version): that is answered without a
// display, so it must not wait for the GUI application, which aborts when there is none.
bool AsksForText(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return false;
        for (const char* text : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(arg, text) == 0)
                return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Desktop tool for the TESMAR FS USB demonstration board."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption virtualOption(
        QStringLiteral("virtual"),
        QStringLiteral("Run against virtual boards (a boot board and a demo board) started for "
                       "this session; a \"Virtual board\" window plugs and turns them."));
    parser.addOption(virtualOption);

    if (AsksForText(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationVersion(QString::fromStdString(FerrowVersion()));
        parser.process(core); // prints the text (or the usage error) and exits
        return 0;
    }

    QApplication qt(argc, argv);
    QCoreApplication::setApplicationVersion(QString::fromStdString(FerrowVersion()));
    InitDialogFonts();
    parser.process(qt);

    SFerrowAppOptions options;
    options.bVirtual = parser.isSet(virtualOption);
    CFerrowApp app(options);
    return app.InitInstance();
}
