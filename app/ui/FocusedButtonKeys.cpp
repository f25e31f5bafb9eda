#include "app/ui/FocusedButtonKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace kestrelink {

namespace {

// Held by a choice whose Return goes to another button; found by its name, as it declares no
// type of its own to the meta-object system.
class EnterTarget : public QObject {
public:
    EnterTarget(QAbstractButton& choice, QAbstractButton& target, std::function<bool()> goesOn)
        : QObject(&choice)
        , target(&target)
        , goesOn(std::move(goesOn))
    {
        setObjectName(name());
    }
    static QString name() { return QStringLiteral("kestrelink-enter-target"); }
    static EnterTarget* of(const QAbstractButton& choice)
    {
        return static_cast<EnterTarget*>(choice.findChild<QObject*>(name(), Qt::FindDirectChildrenOnly));
    }

    QPointer<QAbstractButton> target;
    std::function<bool()> goesOn;
};

// Meets every key press before the focused widget does, wherever the window was made.
class EnterPressesFocusedButton : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        // A key the focused button passed on reaches its parents too: it is pressed only once.
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || button != QApplication::focusWidget() || !button->isEnabled() || !button->isVisible())
            return false;
        if (const EnterTarget* forward = EnterTarget::of(*button); forward && (!forward->goesOn || forward->goesOn())) {
            button = forward->target;
            if (!button || !button->isEnabled() || !button->isVisible())
                return true;
        }
        // A stage that comes next would otherwise race through the ones after it.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

void pressFocusedButtonsOnEnter()
{
    static QPointer<EnterPressesFocusedButton> filter;
    if (filter || !qApp)
        return;
    filter = new EnterPressesFocusedButton(qApp);
    qApp->installEventFilter(filter);
}

void pressOnEnterInstead(QAbstractButton& choice, QAbstractButton& target, std::function<bool()> goesOn)
{
    delete EnterTarget::of(choice);
    new EnterTarget(choice, target, std::move(goesOn));
}

} // namespace kestrelink
