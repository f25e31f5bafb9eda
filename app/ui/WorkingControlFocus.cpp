#include "app/ui/WorkingControlFocus.h"

#include "app/ui/FocusRing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace kestrelink {

WorkingControlFocus::WorkingControlFocus(QWidget& area)
    : QObject(&area)
    , m_area(area)
{
}

bool WorkingControlFocus::keepPlace()
{
    QWidget* current = m_area.window()->focusWidget();
    // A Tab from an enabled control, or a control hidden or gone: Qt's move is right.
    if (!current || current->isEnabled() || !current->isVisible() || !m_area.isAncestorOf(current))
        return false;
    // The nearest enabled container holds the place: a key there presses nothing, and Tab from
    // it goes on where the control is.
    QWidget* standIn = current->parentWidget();
    while (standIn && standIn != &m_area && !standIn->isEnabled())
        standIn = standIn->parentWidget();
    if (!standIn || !standIn->isEnabled())
        return false;
    release();
    m_owner = current;
    m_standIn = standIn;
    m_standInName = standIn->accessibleName();
    m_owner->installEventFilter(this);
    // A screen reader announces where the focus lands: the row reads as the control at work,
    // and the row wears the ring.
    standIn->setAccessibleName(workingName(*current));
    if (!m_ringed.contains(standIn)) {
        FocusRing::showOn(*standIn, 6);
        m_ringed.append(standIn);
    }
    standIn->setFocus(Qt::OtherFocusReason);
    return true;
}

bool WorkingControlFocus::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_owner && event->type() == QEvent::EnabledChange && m_owner->isEnabled()) {
        const QPointer<QWidget> owner = m_owner;
        const bool waiting = m_standIn && m_area.window()->focusWidget() == m_standIn;
        release();
        if (waiting && owner->isVisible())
            owner->setFocus(Qt::OtherFocusReason);
    }
    return QObject::eventFilter(watched, event);
}

QString WorkingControlFocus::workingName(const QWidget& control)
{
    QString name = control.accessibleName();
    if (name.isEmpty()) {
        if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
            name = button->text().remove(QLatin1Char('&'));
    }
    return name + QStringLiteral(", working");
}

void WorkingControlFocus::release()
{
    if (m_standIn)
        m_standIn->setAccessibleName(m_standInName);
    if (m_owner)
        m_owner->removeEventFilter(this);
    m_owner.clear();
    m_standIn.clear();
}

} // namespace kestrelink
