#pragma once

#include "platform/screengrab/ScreenGrabber.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <expected>
#include <memory>

namespace kestrelink {

class ScreenPickerOverlay;

// One interactive selection of a screen region: grabs every screen once, shows the frozen
// pictures full-screen, and hands back the pixels the user dragged out or the window they
// clicked. Escape, a right click or `interrupt` cancel. Lives on the UI thread.
class ScreenRegionPicker final : public QObject {
    Q_OBJECT

public:
    // `focusWait` bounds how long `shown` waits for the overlay to receive the keyboard
    // focus (Escape only reaches a focused overlay).
    explicit ScreenRegionPicker(std::shared_ptr<platform::ScreenGrabber> grabber,
                                std::chrono::milliseconds focusWait = std::chrono::seconds(1),
                                QObject* parent = nullptr);
    ~ScreenRegionPicker() override;

    // Grabs the screens and shows the overlays. Fails, showing nothing, when the screens
    // cannot be grabbed. Call once.
    std::expected<void, platform::ScreenGrabError> start();

    // Ends the selection as if the user had cancelled it.
    void interrupt();

Q_SIGNALS:
    // Every overlay is on screen and the one under the pointer has the keyboard focus
    // (or `focusWait` passed without it).
    void shown();
    // The selection is over: the selected pixels at full resolution, or a null image when
    // it was cancelled or selected nothing. Emitted once, from the event loop.
    void finished(const QImage& picture);

private:
    void overlayReady();
    void checkShown();
    void select(ScreenPickerOverlay* overlay, const QRect& region);
    void finish(const QImage& picture);

    std::shared_ptr<platform::ScreenGrabber> m_grabber;
    QList<QPointer<ScreenPickerOverlay>> m_overlays;
    QPointer<ScreenPickerOverlay> m_focusOverlay;
    QTimer m_focusTimer;
    bool m_overlaysReady = false;
    bool m_focusWaitOver = false;
    bool m_shown = false;
    bool m_finished = false;
};

} // namespace kestrelink
