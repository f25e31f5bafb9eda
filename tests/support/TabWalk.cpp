#include "tests/support/TabWalk.h"

#include "app/ui/DarkControlsStyle.h"
#include "app/ui/FocusRing.h"
#include "tests/support/ButtonKeys.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QStyle>
#include <QTest>

#include <algorithm>

namespace kestrelink::test {

namespace {

QString accessibleNameOf(QWidget* widget)
{
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(QAccessible::Name).trimmed() : QString();
}

// Where a control shows its focus: on itself, or round the box that frames it.
QWidget* shownBy(QWidget* control)
{
    QWidget* box = FocusRing::boxShowing(*control);
    return box ? box : control;
}

} // namespace

TabPass walkTabStops(int limit)
{
    TabPass pass;
    QWidget* const start = QApplication::focusWidget();
    if (!start) {
        pass.endedOn = "no control has the focus to start from";
        return pass;
    }
    QList<QWidget*> visited;
    QWidget* current = start;
    for (int step = 0; step < limit; ++step) {
        visited << current;
        TabStop stop;
        stop.widget = current;
        stop.described = nameOf(current);
        stop.accessibleName = accessibleNameOf(current);
        // What the focus's arrival set going (a scroll to bring the stop into view) is done.
        QApplication::processEvents();
        QWidget* shown = shownBy(current);
        QImage unfocused;
        {
            // The focus goes to a control of no look of its own in a corner of the window, and
            // back the way Tab puts it on the stop. Taken off with nothing to go to, a window
            // that keeps its focus on a control would put it straight back.
            QWidget elsewhere(current->window());
            elsewhere.setFocusPolicy(Qt::StrongFocus);
            elsewhere.setGeometry(0, 0, 1, 1);
            elsewhere.show();
            elsewhere.setFocus(Qt::OtherFocusReason);
            QApplication::processEvents();
            unfocused = shownInWindow(shown);
            stop.tookFocusBack = QApplication::focusWidget() != &elsewhere;
            current->setFocus(Qt::TabFocusReason);
        }
        QApplication::processEvents();
        const QImage focused = shownInWindow(shown);
        stop.shown = focusShown(shown, focused, unfocused);
        // A list shows the focus on its current row: the mark is measured by that row.
        if (const auto* list = qobject_cast<const QAbstractItemView*>(current)) {
            const QRect row = list->visualRect(list->currentIndex());
            if (!row.isEmpty())
                stop.shown.needed = outlineLength(row.size());
        }
        QTest::keyClick(current, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        if (next == current) {
            // A text box that takes Tab as text is left with Ctrl+Tab.
            stop.keptTab = true;
            QTest::keyClick(current, Qt::Key_Tab, Qt::ControlModifier);
            next = QApplication::focusWidget();
        }
        pass.stops.push_back(stop);
        if (!next) {
            pass.endedOn = "Tab from " + stop.described + " left no control with the focus";
            return pass;
        }
        if (next == start) {
            pass.cameRound = true;
            return pass;
        }
        if (next == current) {
            // Nothing leads out of it: the keyboard is held there.
            pass.endedOn = stop.described + " keeps Tab and Ctrl+Tab";
            return pass;
        }
        if (visited.contains(next)) {
            pass.endedOn = "Tab from " + stop.described + " goes back to " + nameOf(next);
            return pass;
        }
        current = next;
    }
    pass.endedOn = "Tab never came round in " + std::to_string(limit) + " stops";
    return pass;
}

std::vector<std::string> stopsThatFail(const TabPass& pass, const std::vector<TabStopException>& exceptions)
{
    std::vector<std::string> failures;
    if (!pass.cameRound)
        failures.push_back("the pass ended: " + pass.endedOn);
    for (const TabStop& stop : pass.stops) {
        if (!stop.widget) {
            failures.push_back(stop.described + " went away while the focus passed");
            continue;
        }
        const bool excepted = std::ranges::any_of(
            exceptions, [&](const TabStopException& exception) { return exception.matches(*stop.widget); });
        if (excepted)
            continue;
        if (!stop.shown.clear()) {
            failures.push_back(stop.described + " shows its focus on " + std::to_string(stop.shown.pixels) +
                               " pixels of " + std::to_string(stop.shown.needed));
        }
        if (stop.tookFocusBack)
            failures.push_back(stop.described + " takes the focus back from another control, so its look is not compared");
        if (stop.accessibleName.isEmpty())
            failures.push_back(stop.described + " has no accessible name");
    }
    return failures;
}

DesktopTheme::DesktopTheme(bool dark)
    : m_style(QApplication::style()->name())
    , m_palette(QApplication::palette())
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette desktop = QApplication::style()->standardPalette();
    if (!dark) {
        desktop.setColor(QPalette::Window, QColor(246, 245, 244));
        desktop.setColor(QPalette::Button, QColor(240, 240, 240));
    } else {
        desktop.setColor(QPalette::Window, QColor(36, 36, 36));
        desktop.setColor(QPalette::Button, QColor(48, 48, 48));
        desktop.setColor(QPalette::WindowText, QColor(230, 230, 230));
    }
    QApplication::setPalette(desktop);
    DarkControlsStyle::applyToApplication();
}

DesktopTheme::~DesktopTheme()
{
    QApplication::setStyle(m_style);
    QApplication::setPalette(m_palette);
}

} // namespace kestrelink::test
