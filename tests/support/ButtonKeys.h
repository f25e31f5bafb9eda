#pragma once

#include "tests/support/TestHelpers.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace kestrelink::test {

// A control as a failure names it: its class and what it reads as.
inline std::string nameOf(const QWidget* widget)
{
    if (!widget)
        return "nothing";
    QString name = widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); name.isEmpty() && button)
        name = button->text();
    const QString described = QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" \"") + name +
                              QLatin1Char('"');
    return described.toStdString();
}

// Every control of `root` that a keyboard user can reach now.
inline QList<QWidget*> reachableControls(const QWidget* root)
{
    QList<QWidget*> found;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && widget->isEnabled() &&
            widget->isVisibleTo(root))
            found << widget;
    }
    return found;
}

// A button whose press opens a menu: its keys are the menu's.
inline bool opensMenu(const QAbstractButton* button)
{
    if (const auto* push = qobject_cast<const QPushButton*>(button))
        return push->menu() != nullptr;
    if (const auto* tool = qobject_cast<const QToolButton*>(button))
        return tool->menu() != nullptr;
    return false;
}

// Space, Return and keypad Enter each press every button of `root` a keyboard user reaches
// now; where `enterPresses` names another button for one (a choice whose Return goes on with
// it), Return and keypad Enter press that one instead, if it is enabled. What the buttons do is
// cut off first (they are pressed three times each, and some would end the page): the test is
// whether the key arrives as a press. Returns how many were pressed.
inline int expectEveryButtonTakesTheKeys(QWidget* root,
                                         const std::function<QAbstractButton*(QAbstractButton*)>& enterPresses = {})
{
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {"Space", Qt::Key_Space, Qt::NoModifier},
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
    };
    int pressed = 0;
    for (QWidget* control : reachableControls(root)) {
        auto* button = qobject_cast<QAbstractButton*>(control);
        // A page switched by an earlier press hides what it showed.
        if (!button || opensMenu(button) || !button->isVisibleTo(root) || !button->isEnabled())
            continue;
        SCOPED_TRACE(nameOf(button));
        QAbstractButton* forwarded = enterPresses ? enterPresses(button) : nullptr;
        if (forwarded == button)
            forwarded = nullptr;
        QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
        if (forwarded)
            QObject::disconnect(forwarded, &QAbstractButton::clicked, nullptr, nullptr);
        for (const auto& key : keys) {
            const bool space = key.key == Qt::Key_Space;
            QSignalSpy presses(button, &QAbstractButton::clicked);
            std::optional<QSignalSpy> goesOn;
            if (forwarded)
                goesOn.emplace(forwarded, &QAbstractButton::clicked);
            button->setFocus(Qt::TabFocusReason);
            if (!waitUntil([&] { return button->hasFocus(); })) {
                ADD_FAILURE() << "it takes no focus";
                break;
            }
            QTest::keyClick(button, key.key, key.modifiers);
            if (!forwarded || space) {
                EXPECT_EQ(presses.size(), 1) << key.name << " did not press it";
            } else {
                EXPECT_EQ(presses.size(), 0) << key.name << " pressed the choice, not " << nameOf(forwarded);
                EXPECT_EQ(goesOn->size(), forwarded->isEnabled() ? 1 : 0) << key.name << " on it and " << nameOf(forwarded);
            }
        }
        ++pressed;
    }
    return pressed;
}

} // namespace kestrelink::test
