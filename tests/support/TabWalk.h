#pragma once

// A keyboard user's pass through a window: Tab from where the focus rests until it comes back,
// and at every stop what a sighted user and a screen reader get from it. A stop has to look
// different while it has the focus (by the measure of tests/support/FocusIndicator.h) and be
// read by a name; a stop a window means to leave otherwise is named with its reason. A field of
// no frame of its own shows the focus on the box that frames it, and a list on its current row,
// and is measured by that.
#include "tests/support/FocusIndicator.h"

#include <QPalette>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace kestrelink::test {

// One stop of the pass.
struct TabStop {
    QPointer<QWidget> widget;
    // The control as a failure names it (its class and what it reads as).
    std::string described;
    // What a screen reader reads it as.
    QString accessibleName;
    FocusShown shown;
    // The focus came straight back to it when it went to another control.
    bool tookFocusBack = false;
    // Tab is text in it, and Ctrl+Tab went on.
    bool keptTab = false;
};

struct TabPass {
    std::vector<TabStop> stops;
    // The focus came back to the stop it started from.
    bool cameRound = false;
    // Where the pass ended when it did not come round: no focus, or a stop reached twice.
    std::string endedOn;
};

// Tabs round the window of the control that has the focus, at most `limit` times. At each stop
// the window is grabbed around it while another control has the focus, and again once the
// focus is back on it, before Tab moves on from it.
TabPass walkTabStops(int limit = 250);

// A stop a window leaves unmarked or unnamed on purpose.
struct TabStopException {
    std::function<bool(const QWidget&)> matches;
    const char* reason;
};

// A control of class `Class`, or one of its subclasses.
template <typename Class>
TabStopException stopsOfClass(const char* reason)
{
    return {[](const QWidget& widget) { return qobject_cast<const Class*>(&widget) != nullptr; }, reason};
}

// Every stop of `pass` shows the focus and is read by a name, unless an exception matches it;
// the pass came round, and no stop kept Tab. Returns the stops that failed, as text.
std::vector<std::string> stopsThatFail(const TabPass& pass, const std::vector<TabStopException>& exceptions = {});

// The desktop's theme under the program's own style, as the program starts over it: a light
// palette or a dark one, then the program's dark controls. Put back as it was when it goes.
class DesktopTheme {
public:
    explicit DesktopTheme(bool dark);
    ~DesktopTheme();
    DesktopTheme(const DesktopTheme&) = delete;
    DesktopTheme& operator=(const DesktopTheme&) = delete;

private:
    QString m_style;
    QPalette m_palette;
};

} // namespace kestrelink::test
