#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>

class QWidget;

namespace kestrelink {

// The program's own windows that must never be in a picture of the screen (the meeting
// pill): while a capture runs they stay hidden, and the capture reads the screen only once
// they are gone from it. A window that is kept out follows `capturingChanged` and hides
// itself while `isCapturing()`.
class ScreenCaptureExclusion : public QObject {
    Q_OBJECT
public:
    // How long the windows under one that went away are given to draw themselves again (and
    // a compositing manager to show them) before the screen is read.
    static constexpr std::chrono::milliseconds settle{150};

    static ScreenCaptureExclusion& shared();

    // Counts `window` among those kept out, for as long as it exists.
    void track(QWidget* window);
    bool isCapturing() const { return m_captures > 0; }

    // A capture begins: the kept-out windows hide at once. Returns how long to wait before
    // reading the screen: zero when none of them was showing.
    std::chrono::milliseconds begin();
    // The capture that began is over: the windows may show again.
    void end();

Q_SIGNALS:
    void capturingChanged(bool capturing);

private:
    QList<QPointer<QWidget>> m_windows;
    int m_captures = 0;
};

} // namespace kestrelink
