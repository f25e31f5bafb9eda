#include "app/assistant/ScreenRegionPicker.h"

#include "app/assistant/ScreenPickerOverlay.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWindow>

namespace kestrelink {

ScreenRegionPicker::ScreenRegionPicker(std::shared_ptr<platform::ScreenGrabber> grabber,
                                       std::chrono::milliseconds focusWait, QObject* parent)
    : QObject(parent)
    , m_grabber(std::move(grabber))
{
    m_focusTimer.setSingleShot(true);
    m_focusTimer.setInterval(focusWait);
    connect(&m_focusTimer, &QTimer::timeout, this, [this] {
        m_focusWaitOver = true;
        checkShown();
    });
}

ScreenRegionPicker::~ScreenRegionPicker()
{
    for (const auto& overlay : std::as_const(m_overlays))
        delete overlay.data();
}

std::expected<void, platform::ScreenGrabError> ScreenRegionPicker::start()
{
    // The window list is read first: the frames then describe the picture, even if a
    // window moves while the screens are being read.
    const QList<QRect> frames = m_grabber->windowFrames();
    auto screens = m_grabber->grabScreens();
    if (!screens)
        return std::unexpected(screens.error());
    if (screens->isEmpty())
        return std::unexpected(platform::ScreenGrabError::noScreens);

    const QPoint pointer = QCursor::pos();
    for (platform::GrabbedScreen& screen : *screens) {
        auto* overlay = new ScreenPickerOverlay(std::move(screen), frames);
        m_overlays.append(overlay);
        if (!m_focusOverlay && overlay->grab().geometry.contains(pointer))
            m_focusOverlay = overlay;
        connect(overlay, &ScreenPickerOverlay::ready, this, &ScreenRegionPicker::overlayReady);
        connect(overlay, &ScreenPickerOverlay::cancelRequested, this,
                [this] { finish(QImage()); });
        connect(overlay, &ScreenPickerOverlay::regionSelected, this,
                [this, overlay](const QRect& region) { select(overlay, region); });
    }
    if (!m_focusOverlay)
        m_focusOverlay = m_overlays.constFirst();
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ScreenRegionPicker::checkShown);
    for (const auto& overlay : std::as_const(m_overlays)) {
        overlay->show();
        overlay->raise();
    }
    return {};
}

void ScreenRegionPicker::interrupt()
{
    finish(QImage());
}

void ScreenRegionPicker::overlayReady()
{
    if (m_overlaysReady)
        return;
    for (const auto& overlay : std::as_const(m_overlays)) {
        if (!overlay || !overlay->isReady())
            return;
    }
    // Overlays bypass the window manager, so they ask for the focus themselves. A
    // keyboard grab would also work, but it would swallow the global shortcut that is
    // meant to interrupt the selection.
    if (m_focusOverlay) {
        m_focusOverlay->activateWindow();
        m_focusOverlay->setFocus(Qt::ActiveWindowFocusReason);
    }
    m_overlaysReady = true;
    m_focusTimer.start();
    checkShown();
}

void ScreenRegionPicker::checkShown()
{
    if (m_shown || m_finished || !m_overlaysReady)
        return;
    const bool focused = m_focusOverlay && m_focusOverlay->isActiveWindow();
    if (!focused && !m_focusWaitOver)
        return;
    m_shown = true;
    m_focusTimer.stop();
    Q_EMIT shown();
}

void ScreenRegionPicker::select(ScreenPickerOverlay* overlay, const QRect& region)
{
    if (region.isEmpty()) {
        finish(QImage());
        return;
    }
    const platform::GrabbedScreen& grab = overlay->grab();
    const qreal ratio = grab.image.devicePixelRatio();
    const QRectF local(QPointF(region.topLeft() - grab.geometry.topLeft()) * ratio,
                       QSizeF(region.size()) * ratio);
    const QRect pixels = local.toAlignedRect() & grab.image.rect();
    if (pixels.isEmpty()) {
        finish(QImage());
        return;
    }
    QImage picture = grab.image.copy(pixels);
    picture.setDevicePixelRatio(1.0);
    finish(picture);
}

void ScreenRegionPicker::finish(const QImage& picture)
{
    if (m_finished)
        return;
    m_finished = true;
    m_focusTimer.stop();
    // The overlays may be in the middle of delivering the event that ended the
    // selection, so they are only hidden now and deleted from the event loop.
    for (const auto& overlay : std::as_const(m_overlays)) {
        if (overlay) {
            overlay->hide();
            overlay->deleteLater();
        }
    }
    m_overlays.clear();
    QMetaObject::invokeMethod(
        this, [this, picture] { Q_EMIT finished(picture); }, Qt::QueuedConnection);
}

} // namespace kestrelink
