#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace kestrelink {

// A control disabled while it works ("Test connection", a key's "Save") keeps the keyboard's
// place. Qt hands the focus of a control being disabled to the next one in the window, which
// wraps round to a control whose press leaves the page ("Back to library", a sheet's "Done", a
// link that opens a web page): a second Space or Return would press it. Instead the focus
// waits on the control's own row, where a key presses nothing, and goes back to the control
// once it is enabled again (unless the user has moved it meanwhile). While it waits, the row
// reads as the control at work ("Test connection, working").
//
// An area that holds such controls asks this first from its focusNextPrevChild(), which the
// disabled control's move reaches through its parents.
class WorkingControlFocus : public QObject {
public:
    explicit WorkingControlFocus(QWidget& area);

    // True when the focus was on a control of the area that is now disabled: the focus then
    // waits in its place, and the move is done.
    bool keepPlace();

    // What the row that holds the place of `control` reads as.
    static QString workingName(const QWidget& control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();

    QWidget& m_area;
    QPointer<QWidget> m_owner;
    QPointer<QWidget> m_standIn;
    QString m_standInName;
    // The rows that have held a place, each given the ring once.
    QList<QPointer<QWidget>> m_ringed;
};

} // namespace kestrelink
