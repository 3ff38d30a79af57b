/*
 * Maps resource numbers to paths in the Qt resource system and registers the compiled-in data
 * before handing out a path, so callers need no set-up call of their own.
 */
#include "resources/resource_ids.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace; the call also keeps the resource object
// from being dropped when the static library is linked.
static void RegisterCompiledResources() { Q_INIT_RESOURCE(ferrow); }

void InitFerrowResources()
{
    // The comma expression registers while the static is being initialised. C++ runs that once and
    // makes concurrent first callers wait until it is done.
    static const bool registered = (RegisterCompiledResources(), true);
    (void)registered;
}

QString ResourcePath(int id)
{
    InitFerrowResources();
    switch (id) {
    case IDR_MAINFRAME: return QStringLiteral(":/ferrow/ferrow.ico");
    case IDB_POT_DIAL: return QStringLiteral(":/ferrow/pot_dial.bmp");
    case IDB_GRID_CELSIUS: return QStringLiteral(":/ferrow/grid_celsius.bmp");
    case IDB_GRID_FAHRENHEIT: return QStringLiteral(":/ferrow/grid_fahrenheit.bmp");
    case IDB_LOGO: return QStringLiteral(":/ferrow/logo.bmp");
    case IDB_LOAD_HEX: return QStringLiteral(":/ferrow/load_hex.bmp");
    case IDB_SAVE_HEX: return QStringLiteral(":/ferrow/save_hex.bmp");
    case IDB_PROGRAM: return QStringLiteral(":/ferrow/program.bmp");
    case IDB_EXECUTE: return QStringLiteral(":/ferrow/execute.bmp");
    case IDB_READ: return QStringLiteral(":/ferrow/read.bmp");
    case IDB_ERASE: return QStringLiteral(":/ferrow/erase.bmp");
    case IDB_ABORT: return QStringLiteral(":/ferrow/abort.bmp");
    default: return QString();
    }
}

QString ProgramIconPngPath()
{
    // Registers here too, since this may be the first path asked for, ahead of ResourcePath.
    InitFerrowResources();
    return QStringLiteral(":/ferrow/ferrow.png");
}
