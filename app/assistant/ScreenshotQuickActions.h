#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace kestrelink {

// One built-in action offered for a screenshot. It carries the same fields as a user's
// quick action (identity, label, icon symbol, prompt, button colour), so the panel can
// show both kinds alike.
struct ScreenshotQuickAction {
    struct ButtonColor {
        QString name;
        double red = 0;
        double green = 0;
        double blue = 0;
        friend bool operator==(const ButtonColor&, const ButtonColor&) = default;
    };

    QUuid id;
    QString name;
    QString icon;
    QString prompt;
    ButtonColor buttonColor;

    friend bool operator==(const ScreenshotQuickAction&, const ScreenshotQuickAction&) = default;
};

// The four actions offered for a screenshot in place of the user's own, in display
// order, all in the neutral "Default" colour. Their identifiers are made on first use
// and stay the same for the rest of the run. Safe to call from any thread.
const QList<ScreenshotQuickAction>& screenshotQuickActions();

} // namespace kestrelink
