/*
 * Filters the events of a group of buttons so that Tab reaches one of them and the arrows move
 * among the rest. tabStop() picks the member, refresh() takes Tab focus from the others, and
 * neighbour() finds where an arrow leads. Toggles and changes of enabled state or visibility lead
 * back to refresh().
 */
#include "app/ui/ExclusiveChoiceKeys.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>

namespace kestrelink {

namespace {

bool usable(const QAbstractButton* button)
{
    return button && button->isEnabled() && button->isVisible();
}

} // namespace

ExclusiveChoiceKeys::ExclusiveChoiceKeys(const QList<QAbstractButton*>& members, QObject* parent,
                                         std::function<void(QAbstractButton&)> choose)
    : QObject(parent)
    , m_choose(std::move(choose))
{
    if (!m_choose)
        m_choose = [](QAbstractButton& button) { button.click(); };
    for (QAbstractButton* button : members) {
        // The policy is kept as it was before the first refresh(), which strips it; a later Tab
        // stop gets it back from here.
        m_members.append({button, button->focusPolicy()});
        button->installEventFilter(this);
        connect(button, &QAbstractButton::toggled, this, &ExclusiveChoiceKeys::refresh);
    }
    refresh();
}

QAbstractButton* ExclusiveChoiceKeys::tabStop() const
{
    QAbstractButton* first = nullptr;
    for (const Member& member : m_members) {
        if (!member.button || !member.button->isEnabled())
            continue;
        // A checked member wins even after an earlier enabled one was noted in `first`.
        if (member.button->isChecked())
            return member.button;
        if (!first)
            first = member.button;
    }
    return first;
}

void ExclusiveChoiceKeys::refresh()
{
    const QAbstractButton* stop = tabStop();
    for (const Member& member : m_members) {
        if (!member.button)
            continue;
        // Only the Tab bit is cleared: Qt::StrongFocus (11) becomes 10, so a click still gives
        // focus.
        const Qt::FocusPolicy policy =
            member.button == stop ? member.policy : Qt::FocusPolicy(member.policy & ~Qt::TabFocus);
        if (member.button->focusPolicy() != policy)
            member.button->setFocusPolicy(policy);
    }
}

QAbstractButton* ExclusiveChoiceKeys::neighbour(const QAbstractButton* from, int step) const
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (m_members[i].button == from)
            at = i;
    }
    if (at < 0)
        return nullptr;
    const qsizetype count = m_members.size();
    // Stops short of a full round, so `from` itself is never returned; null means no other member
    // is usable.
    for (qsizetype moved = 1; moved < count; ++moved) {
        // In C++ the remainder keeps the sign, hence the added count: of four members, a step of
        // -1 from 0 gives -1, then 3.
        QAbstractButton* next = m_members[((at + step * moved) % count + count) % count].button;
        if (usable(next))
            return next;
    }
    return nullptr;
}

bool ExclusiveChoiceKeys::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        refresh();
        break;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Arrows on the keypad carry KeypadModifier and still count; with any other modifier the
        // key goes on to the button.
        if (key->modifiers() & ~Qt::KeypadModifier)
            break;
        int step = 0;
        if (key->key() == Qt::Key_Right || key->key() == Qt::Key_Down)
            step = 1;
        else if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Up)
            step = -1;
        if (step == 0)
            break;
        const QPointer<ExclusiveChoiceKeys> self = this;
        if (QAbstractButton* next = neighbour(qobject_cast<QAbstractButton*>(watched), step)) {
            next->setFocus(Qt::TabFocusReason);
            m_choose(*next);
            // A choice may rebuild the page the group was on.
            if (self)
                refresh();
        }
        // Taken even when no neighbour was found, or QAbstractButton would move the focus by its
        // own arrow handling.
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestrelink
