#include "controls/bmp_ctrl.h"

#include <QEvent>
#include <QPainter>

#include "controls/control_id.h"

CBmpCtrl::CBmpCtrl(int bitmapId, QWidget* parent) : QWidget(parent)
{
    if (bitmapId != 0)
        m_Image = LoadBitmapResource(bitmapId);
    // The control paints every pixel of its image itself; no background fill is wanted.
    setAttribute(Qt::WA_OpaquePaintEvent, !m_Image.isNull());
    if (!m_Image.isNull())
        resize(m_Image.size());
}

CBmpCtrl::~CBmpCtrl() = default;

QSize CBmpCtrl::AttachSize() const
{
    return m_Image.isNull() ? QSize() : m_Image.size();
}

QSize CBmpCtrl::sizeHint() const
{
    const QSize size = AttachSize();
    return size.isValid() ? size : QWidget::sizeHint();
}

CBmpCtrl* CBmpCtrl::CreateFromDlgItem(QWidget* parent, int id)
{
    QWidget* placeholder = FindControl(parent, id);
    if (!placeholder || placeholder == this)
        return nullptr;

    // Where the placeholder stands in the focus chain and among its siblings, so that the new
    // control keeps its tab position and its stacking order.
    QWidget* before = placeholder->previousInFocusChain();
    QWidget* nextSibling = nullptr;
    const QObjectList& siblings = parent->children();
    const qsizetype index = siblings.indexOf(placeholder);
    for (qsizetype i = index + 1; i < siblings.size(); ++i) {
        if (auto* w = qobject_cast<QWidget*>(siblings[i]); w && w != this && !w->isWindow()) {
            nextSibling = w;
            break;
        }
    }
    const bool enabled = placeholder->isEnabled();
    const QPoint origin = placeholder->mapTo(parent, QPoint(0, 0));
    QRect rect(origin, placeholder->rect().size());
    rect.setWidth(rect.width() + 1);
    rect.setHeight(rect.height() + 2);
    if (before == placeholder)
        before = nullptr;
    delete placeholder;

    setParent(parent);
    setObjectName(QStringLiteral("CBmpCtrl_%1").arg(id));
    SetControlId(this, id);
    setGeometry(rect);
    const QSize size = AttachSize();
    if (size.isValid())
        resize(size);
    if (nextSibling)
        stackUnder(nextSibling);
    else
        raise();
    if (before && before != this && before->window() == window()) {
        // The focus chain is only reordered between widgets that take focus; borrow a policy
        // for the move and give both their own back.
        const Qt::FocusPolicy ownPolicy = focusPolicy();
        const Qt::FocusPolicy beforePolicy = before->focusPolicy();
        setFocusPolicy(Qt::TabFocus);
        before->setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(before, this);
        before->setFocusPolicy(beforePolicy);
        setFocusPolicy(ownPolicy);
    }
    setEnabled(enabled);
    show();
    return this;
}

void CBmpCtrl::DrawBackground(QPainter&) {}

const QImage& CBmpCtrl::GetImage() const
{
    if (!isEnabled() && !m_DisabledImage.isNull())
        return m_DisabledImage;
    return m_Image;
}

void CBmpCtrl::DrawForeground(QPainter&) {}

void CBmpCtrl::OnEnable(bool) { update(); }

void CBmpCtrl::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    DrawBackground(dc);
    const QImage& image = GetImage();
    if (!image.isNull())
        dc.drawImage(QPoint(0, 0), image);
    DrawForeground(dc);
}

void CBmpCtrl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        OnEnable(isEnabled());
}
