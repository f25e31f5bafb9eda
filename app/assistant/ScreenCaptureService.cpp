/*
 * Takes one interactive screenshot at a time and reports how it ended through a completion
 * callback. A capture first hides the app's excluded windows, waits for the screen to settle, lets
 * the user pick a region, then shows the windows again and turns the picture into a scaled bitmap
 * and its JPEG. The exclusion flag and the current picker together mark a capture as running, so
 * every way out has to reset them.
 */
#include "app/assistant/ScreenCaptureService.h"

#include "app/assistant/ScreenRegionPicker.h"
#include "app/ui/ScreenCaptureExclusion.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTimer>

#include <cmath>

namespace kestrelink {

ScreenCaptureService::ScreenCaptureService(QObject* parent)
    : ScreenCaptureService(platform::makeScreenGrabber(), std::chrono::seconds(1), parent)
{
}

ScreenCaptureService::ScreenCaptureService(std::shared_ptr<platform::ScreenGrabber> grabber,
                                           std::chrono::milliseconds focusWait, QObject* parent)
    : QObject(parent)
    , m_grabber(std::move(grabber))
    , m_focusWait(focusWait)
{
}

ScreenCaptureService::~ScreenCaptureService()
{
    // Balances begin() when the service goes away in mid-capture.
    if (m_excluding)
        ScreenCaptureExclusion::shared().end();
}

void ScreenCaptureService::capture(Completion done)
{
    // The flag covers the settling wait, when there is no picker yet.
    if (m_process || m_excluding) {
        deliverLater(done, ScreenCaptureOutcome::cancelled());
        return;
    }
    // Our own windows that must not be in the picture (the meeting pill) go first; the
    // screen is read once the windows under them have drawn themselves again.
    m_excluding = true;
    const std::chrono::milliseconds settle = ScreenCaptureExclusion::shared().begin();
    if (settle.count() == 0) {
        startPicker(std::move(done));
        return;
    }
    // With `this` as context, the timer doesn't fire after the service is destroyed.
    QTimer::singleShot(settle, this, [this, done = std::move(done)] { startPicker(done); });
}

void ScreenCaptureService::endExclusion()
{
    // The flag pairs each begin() with a single end(), however often this is called.
    if (!m_excluding)
        return;
    m_excluding = false;
    ScreenCaptureExclusion::shared().end();
}

void ScreenCaptureService::startPicker(Completion done)
{
    auto* picker = new ScreenRegionPicker(m_grabber, m_focusWait, this);
    const auto started = picker->start();
    if (!started) {
        delete picker;
        endExclusion();
        qCCritical(Logger::app(), "Screen capture failed to launch: %s",
                   qUtf8Printable(platform::describe(started.error())));
        deliverLater(done, ScreenCaptureOutcome::failed(
                               started.error() == platform::ScreenGrabError::notX11Session
                                   ? PlatformTexts::screenCaptureNeedsX11Session()
                                   : kStartFailedMessage));
        return;
    }
    m_process = picker;
    connect(picker, &ScreenRegionPicker::shown, this, &ScreenCaptureService::pickerShown);
    connect(picker, &ScreenRegionPicker::finished, this,
            [this, picker, done](const QImage& picture) {
                // The picker and the exclusion are both released before `done` runs; otherwise a
                // callback that starts another capture would get `cancelled` at once.
                if (m_process == picker)
                    m_process.clear();
                endExclusion();
                picker->deleteLater();
                if (picture.isNull()) {
                    done(ScreenCaptureOutcome::cancelled());
                    return;
                }
                auto screenshot = makeScreenshot(picture);
                done(screenshot ? ScreenCaptureOutcome::captured(std::move(*screenshot))
                                : ScreenCaptureOutcome::failed(kUnreadableImageMessage));
            });
}

void ScreenCaptureService::deliverLater(const Completion& done, ScreenCaptureOutcome outcome)
{
    // Goes through the event loop, so `done` doesn't run inside capture() on these paths.
    QTimer::singleShot(0, this, [done, outcome = std::move(outcome)] { done(outcome); });
}

std::optional<CapturedScreenshot> ScreenCaptureService::makeScreenshot(const QImage& picture)
{
    if (picture.isNull())
        return std::nullopt;
    // When scaling isn't possible the picked pixels are used at full size, so a very thin region
    // still gives a screenshot.
    QImage scaled = downscaled(picture, kMaxPixelSize).value_or(picture);
    scaled.setDevicePixelRatio(1.0);

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(scaled) || jpeg.isEmpty())
        return std::nullopt;

    CapturedScreenshot screenshot;
    screenshot.image = QPixmap::fromImage(scaled);
    screenshot.cgImage = scaled;
    screenshot.attachment = AIImageAttachment{jpeg, kMediaType};
    return screenshot;
}

std::optional<QImage> ScreenCaptureService::downscaled(const QImage& image, int maxPixelSize)
{
    // The longer side shrinks to the limit and the other follows in proportion: with a limit of
    // 1000, 3000 x 1001 becomes 1000 x 334. Smaller pictures are never enlarged.
    const int longer = std::max(image.width(), image.height());
    if (maxPixelSize >= longer)
        return image;
    const double factor = double(maxPixelSize) / double(longer);
    // Halves round away from zero.
    const long width = std::lround(image.width() * factor);
    const long height = std::lround(image.height() * factor);
    // A strip of 5000 x 1 at a limit of 1000 would get a height of 0.2, rounded to 0, which leaves
    // no picture.
    if (width < 1 || height < 1)
        return std::nullopt;
    const QImage scaled = image.convertToFormat(QImage::Format_RGB32)
                              .scaled(int(width), int(height), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation);
    if (scaled.isNull())
        return std::nullopt;
    return scaled;
}

} // namespace kestrelink
