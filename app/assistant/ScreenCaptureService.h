#pragma once

#include "app/assistant/CapturedScreenshot.h"
#include "app/assistant/ScreenCaptureOutcome.h"
#include "app/assistant/ScreenRegionPicker.h"
#include "platform/screengrab/ScreenGrabber.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {



// Lets the user pick a region of the screen and turns it into a screenshot for the
// assistant. The shell owns one for the whole run; it lives on the UI thread.
class ScreenCaptureService final : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const ScreenCaptureOutcome&)>;

    static constexpr int kMaxPixelSize = 1600;
    static constexpr int kJpegQuality = 82;
    static inline const QString kMediaType = QStringLiteral("image/jpeg");
    static inline const QString kStartFailedMessage = QStringLiteral("Couldn't start screen capture.");
    static inline const QString kUnreadableImageMessage =
        QStringLiteral("Couldn't read the captured image.");

    // Uses the screen grabber of the running session.
    explicit ScreenCaptureService(QObject* parent = nullptr);
    // `focusWait` bounds how long the picker waits for the keyboard focus before it
    // counts as shown.
    ScreenCaptureService(std::shared_ptr<platform::ScreenGrabber> grabber,
                         std::chrono::milliseconds focusWait = std::chrono::seconds(1),
                         QObject* parent = nullptr);
    ~ScreenCaptureService() override;

    // Starts an interactive capture. `done` runs once, from the event loop, never before
    // `capture` returns. A capture requested while another runs ends `cancelled` at once
    // and leaves the running one alone. While one of our windows that stays out of captures
    // shows (the meeting pill), the picker starts a moment later, once it is gone.
    void capture(Completion done);

    // The running picker, present from the start of the picker until the capture's outcome is
    // delivered. `interrupt()` on it cancels the capture.
    ScreenRegionPicker* process() const { return m_process.data(); }
    // A capture has begun and not ended, its picker running or about to start.
    bool isCapturing() const { return m_excluding; }

    // The picked pixels as a screenshot: scaled to at most 1600 pixels on the longer side
    // and encoded as JPEG. Nothing when the picture is empty or cannot be encoded.
    static std::optional<CapturedScreenshot> makeScreenshot(const QImage& picture);

    // `image` scaled so that its longer side is `maxPixelSize`, with smooth filtering and
    // no alpha; `image` itself when it is not larger. Nothing when no picture of the new
    // size can be made. Safe on any thread.
    static std::optional<QImage> downscaled(const QImage& image, int maxPixelSize);

Q_SIGNALS:
    // The picker of the running capture is on screen and takes input.
    void pickerShown();

private:
    void startPicker(Completion done);
    void endExclusion();
    void deliverLater(const Completion& done, ScreenCaptureOutcome outcome);

    std::shared_ptr<platform::ScreenGrabber> m_grabber;
    std::chrono::milliseconds m_focusWait;
    QPointer<ScreenRegionPicker> m_process;
    // Between the capture's begin and its end at our windows kept out of it.
    bool m_excluding = false;
};

} // namespace kestrelink
