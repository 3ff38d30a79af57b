// Control IDs on widgets: the dialogs address their controls by the IDs of their templates.
// A widget's ID is kept in a dynamic property; FindControl looks one up among a parent's direct
// children (the way a dialog looks up its items).
#pragma once

class QWidget;

// Gives a widget its control ID (also its objectName, "ctl_<id>", for debugging and tests).
void SetControlId(QWidget* widget, int id);
// The widget's control ID, or 0 when it has none.
int ControlId(const QWidget* widget);
// The direct child of parent with that control ID, or null.
QWidget* FindControl(const QWidget* parent, int id);
