/*
 * Keeps an integer ID on a widget as a dynamic property and finds direct children by it.
 */
#include "controls/control_id.h"

#include <QVariant>
#include <QWidget>

namespace {
const char kIdProperty[] = "ferrowControlId";
}

void SetControlId(QWidget* widget, int id)
{
    if (!widget)
        return;
    widget->setProperty(kIdProperty, id);
    // A name given by other code stays; only an empty or earlier ctl_ name follows the ID.
    if (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("ctl_")))
        widget->setObjectName(QStringLiteral("ctl_%1").arg(id));
}

int ControlId(const QWidget* widget)
{
    if (!widget)
        return 0;
    bool ok = false;
    const int id = widget->property(kIdProperty).toInt(&ok);
    return ok ? id : 0;
}

QWidget* FindControl(const QWidget* parent, int id)
{
    if (!parent)
        return nullptr;
    const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // Among duplicates the first child wins.
        if (ControlId(child) == id)
            return child;
    }
    return nullptr;
}
