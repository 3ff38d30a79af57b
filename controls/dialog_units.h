// Dialog units to pixels, and the fonts of the dialogs.
//
// Every dialog of the program is laid out in dialog units, as in its templates. One dialog unit
// is a quarter of the base width and an eighth of the base height of the dialog font. The base
// units are 6 x 13 pixels (the figures of the usual dialog font at 96 dpi) as long as the dialog
// font comes out no larger than that, which its metric twin Liberation Sans does; the layout then
// does not depend on the fine metrics of the installed fonts. Where another family stands in
// (DejaVu Sans on a system without Liberation), the base units are those of the font actually
// used, so that the windows grow with their captions instead of cutting them off.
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

// The base units of a font: the average width of "A".."Z" "a".."z" (rounded) and the height,
// each at least the fixed figure above.
QSize BaseUnitsOf(const QFont& font);
// The base units the dialogs are laid out with: BaseUnitsOf(DialogFont()) once InitDialogFonts has
// run, the fixed figures before.
QSize DialogBaseUnits();

// a * b / c rounded to the nearest integer, halves away from zero (c must not be 0).
int MulDiv(int a, int b, int c);

// One horizontal or vertical coordinate in dialog units to pixels.
int DluToPixelsX(int x);
int DluToPixelsY(int y);

// A control's rectangle from its template position and size (dialog units) to pixels.
QRect DluRect(int x, int y, int cx, int cy);
// A dialog's size (dialog units) to pixels; 374 x 286 gives 561 x 465 at the fixed base units.
QSize DluSize(int cx, int cy);
// Places a widget at its template rectangle: widget->setGeometry(DluRect(x, y, cx, cy)).
void PlaceDlu(QWidget* widget, int x, int y, int cx, int cy);
// A length given in pixels at the fixed base units (the pixel geometry of the tab control) in
// pixels at the base units in use.
int ScaledPixelsX(int pixels);
int ScaledPixelsY(int pixels);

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
// former does not exist, "Courier New" -> "Liberation Mono" likewise), makes DialogFont() the
// application's default font and takes the dialog base units from it. Call once, right after the
// QApplication exists.
void InitDialogFonts();

// Gives every widget below root that has no font of its own (set with setFont) the dialog font
// explicitly, so that an application font a desktop theme sets later, or a font it sets for a
// widget class, does not change the controls of a window laid out in dialog units.
void UseDialogFont(QWidget* root);

// The dialog font: "MS Shell Dlg", 8 point. Also the stock default GUI font of the controls.
QFont DialogFont();
// The fixed-pitch font of the log and the read-only value boxes: "Courier New", 10 point.
QFont FixedPitchFont();
