// Dialog units to pixels, and the fonts of the dialogs.
//
// Every dialog of the program is laid out in dialog units, as in its templates. One dialog unit
// is a quarter of the base width and an eighth of the base height of the dialog font. The base
// units are FIXED at 6 x 13 pixels (the figures of the usual dialog font at 96 dpi), so that the
// layout does not depend on which fonts happen to be installed.
//
// Each edge of a rectangle is mapped on its own (left, right = left + cx, top, bottom = top + cy),
// with MulDiv rounding, so that neighbouring controls never overlap or drift apart by rounding.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "controls/control_id.h"

class QWidget;

constexpr int kDialogBaseUnitX = 6;
constexpr int kDialogBaseUnitY = 13;

// a * b / c rounded to the nearest integer, halves away from zero (c must not be 0).
int MulDiv(int a, int b, int c);

// One horizontal or vertical coordinate in dialog units to pixels.
int DluToPixelsX(int x);
int DluToPixelsY(int y);

// A control's rectangle from its template position and size (dialog units) to pixels.
QRect DluRect(int x, int y, int cx, int cy);
// A dialog's size (dialog units) to pixels; 374 x 286 gives 561 x 465.
QSize DluSize(int cx, int cy);
// Places a widget at its template rectangle: widget->setGeometry(DluRect(x, y, cx, cy)).
void PlaceDlu(QWidget* widget, int x, int y, int cx, int cy);

// Gives a control of a template its id (none for 0) and its rectangle, and returns it.
template <typename W>
W* Place(W* widget, int id, int x, int y, int cx, int cy)
{
    if (id != 0)
        SetControlId(widget, id);
    PlaceDlu(widget, x, y, cx, cy);
    return widget;
}

// Registers the font substitutions of the dialogs ("MS Shell Dlg" -> "Liberation Sans" where the
// former does not exist, "Courier New" -> "Liberation Mono" likewise) and makes DialogFont() the
// application's default font. Call once, right after the QApplication exists.
void InitDialogFonts();

// The dialog font: "MS Shell Dlg", 8 point. Also the stock default GUI font of the controls.
QFont DialogFont();
// The fixed-pitch font of the log and the read-only value boxes: "Courier New", 10 point.
QFont FixedPitchFont();
