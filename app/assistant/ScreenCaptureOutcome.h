#pragma once

#include "app/assistant/CapturedScreenshot.h"

#include <QString>

#include <optional>

namespace kestrelink {

// How one interactive screen capture ended.
class ScreenCaptureOutcome {
public:
    enum class Kind {
        // The user selected something and the picture could be read.
        captured,
        // The picker could not start, or the picture could not be encoded: `message()`.
        failed,
        // The user cancelled, selected nothing, or a capture was already running.
        cancelled,
        // Screen capture is not allowed. X11 lets every client read the screen, so the
        // Linux capture never ends this way; the case stays for the callers' full match.
        needsPermission,
    };

    static ScreenCaptureOutcome captured(CapturedScreenshot screenshot);
    static ScreenCaptureOutcome failed(QString message);
    static ScreenCaptureOutcome cancelled();
    static ScreenCaptureOutcome needsPermission();

    Kind kind() const { return m_kind; }
    // Present only for `captured`.
    const std::optional<CapturedScreenshot>& screenshot() const { return m_screenshot; }
    // Empty except for `failed`.
    const QString& message() const { return m_message; }

private:
    explicit ScreenCaptureOutcome(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::optional<CapturedScreenshot> m_screenshot;
    QString m_message;
};

} // namespace kestrelink
