// The program's icon and bitmaps by resource number, and where each lives in the compiled-in
// resources (resources/ferrow.qrc, linked in with ferrow_resources / ferrow_controls).
#pragma once

#include <QString>

enum : int {
    IDR_MAINFRAME = 128,       // program icon, 32 x 32, 16 colours (.ico)
    IDB_POT_DIAL = 130,        // dial face, 138 x 97, 16 colours
    IDB_GRID_CELSIUS = 131,    // temperature grid 16..36 C, 229 x 165, 16 colours
    IDB_GRID_FAHRENHEIT = 132, // temperature grid 60..100 F, 229 x 165, 16 colours
    IDB_LOGO = 133,            // maker's logo, 152 x 42, 24 bits
    IDB_LOAD_HEX = 134,        // 16 x 16 button icons, 24 bits, magenta background:
    IDB_SAVE_HEX = 135,        //   open folder with arrow, diskette,
    IDB_PROGRAM = 136,         //   arrow down into a chip,
    IDB_EXECUTE = 137,         //   green play triangle,
    IDB_READ = 138,            //   arrow up out of a chip,
    IDB_ERASE = 139,           //   crossed-out chip,
    IDB_ABORT = 140,           //   red circle with a white cross
};

// The resource path (":/ferrow/...") of a resource number, or an empty string when unknown.
// Makes sure the compiled-in resources are registered (they live in a static library).
QString ResourcePath(int id);

// The program icon as a 32 x 32 PNG (for window systems and desktop files that take no .ico);
// the same picture as IDR_MAINFRAME. On disk: resources/art/ferrow.png.
QString ProgramIconPngPath();

// Registers the compiled-in resources; ResourcePath does it on first use. Idempotent.
void InitFerrowResources();
