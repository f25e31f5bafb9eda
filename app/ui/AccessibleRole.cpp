#include "app/ui/AccessibleRole.h"

#include <QAbstractButton>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QVariant>

namespace kestrelink {

namespace {

constexpr char roleProperty[] = "kestrelinkAccessibleRole";

// The mark of a node made here, with the role it was given.
class RoledNode {
public:
    virtual ~RoledNode() = default;
};

class RoledWidget : public QAccessibleWidget, public RoledNode {
public:
    using QAccessibleWidget::QAccessibleWidget;
};

// A button read with its own role and its text as it is shown: checked and checkable as the
// button is, pressed by the assistive tool's press (and, when checkable, toggle) action as by a
// click.
class RoledButton : public QAccessibleWidget, public RoledNode {
public:
    RoledButton(QAbstractButton* button, QAccessible::Role role)
        : QAccessibleWidget(button, role)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        QString value = QAccessibleWidget::text(kind);
        if (value.isEmpty() && kind == QAccessible::Name)
            value = button()->text();
        return value;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
            if (role() == QAccessible::PageTab || role() == QAccessible::ListItem) {
                state.selectable = true;
                state.selected = button()->isChecked();
            }
        }
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        if (!button()->isEnabled())
            return {};
        QStringList names{QAccessibleActionInterface::pressAction()};
        if (button()->isCheckable())
            names << QAccessibleActionInterface::toggleAction();
        // And the widget's own, such as taking the focus (an assistive tool's "grab focus").
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (!button()->isEnabled())
            return;
        // A choice is made by pressing it, as a click makes it: the same signals run.
        if (action == QAccessibleActionInterface::pressAction() || action == QAccessibleActionInterface::toggleAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(object()); }
};

QAccessibleInterface* roledInterface(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid())
        return nullptr;
    const auto value = QAccessible::Role(role.toInt());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return new RoledButton(button, value);
    return new RoledWidget(widget, value);
}

} // namespace

void setAccessibleRole(QWidget& widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(roledInterface);
        return true;
    }();
    Q_UNUSED(installed);
    widget.setProperty(roleProperty, int(role));
    // With an assistive tool listening, naming a widget already made its node, Qt's own (which
    // may have the same role and still read otherwise): it is made again.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&widget);
    if (node && (node->role() != role || !dynamic_cast<RoledNode*>(node)))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(node));
}

} // namespace kestrelink
