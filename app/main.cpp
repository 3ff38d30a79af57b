// ferrow: the desktop program. "ferrow --virtual" runs it against a private virtual board
// server (a boot board and a demo board) instead of real hardware.
#include <QApplication>
#include <QCommandLineParser>

#include "app/ferrow_app.h"
#include "controls/dialog_units.h"

int main(int argc, char** argv)
{
    QApplication qt(argc, argv);
    InitDialogFonts();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Desktop tool for the TESMAR FS USB demonstration board."));
    parser.addHelpOption();
    const QCommandLineOption virtualOption(
        QStringLiteral("virtual"),
        QStringLiteral("Run against virtual boards (a boot board and a demo board) started for "
                       "this session; a \"Virtual board\" window plugs and turns them."));
    parser.addOption(virtualOption);
    parser.process(qt);

    SFerrowAppOptions options;
    options.bVirtual = parser.isSet(virtualOption);
    CFerrowApp app(options);
    return app.InitInstance();
}
