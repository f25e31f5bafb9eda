#include "app/ui/FocusedButtonKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

namespace kestrelink {

bool pressFocusedButtonOnEnter(const QWidget& area, const QKeyEvent& event)
{
    const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    if (!enter || (event.modifiers() & ~Qt::KeypadModifier))
        return false;
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    if (!button || !button->isEnabled() || !button->isVisible() || !area.isAncestorOf(button))
        return false;
    // A stage that comes next would otherwise race through the ones after it.
    if (!event.isAutoRepeat())
        button->click();
    return true;
}

} // namespace kestrelink
