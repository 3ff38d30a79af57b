// A scripted tour of the program against the virtual boards, for the documentation's
// screenshots (tools/screenshots.sh): Read Device on the bootload page, then the demo page
// polling a board whose temperature moves and whose potentiometer is turned up. It saves
// ferrow-bootload.png, ferrow-demo.png and ferrow-virtual-board.png into folder and closes the
// program. Started by the virtual session when FERROW_SCREENSHOT_DIR is set.
#pragma once

#include <QString>

class QWidget;
class CVirtualBoardWindow;

// Returns true when all three pictures were saved; says what went wrong on stderr otherwise.
bool RunScreenshotTour(QWidget* mainWindow, CVirtualBoardWindow* boardWindow, const QString& folder);
