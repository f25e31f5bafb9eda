#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

namespace kestrelink::platform {

// The desktop settings a feature may send the user to.
enum class DesktopSettingsPage {
    accessibility,
    microphone,
    screenRecording,
    onDeviceModel,
    soundInput,
    // The output devices whose sound a meeting records along with the microphone.
    systemAudio,
    // On-device transcription: no settings tool serves it; the speech model is a package.
    speechRecognition,
};

struct SettingsCommand {
    QString program;
    QStringList arguments;
};

// Opens the desktop's own settings tool at the page that grants what a feature needs:
// GNOME's control-center panels where installed, pavucontrol for sound devices. Where no
// tool serves the page (text capture, which needs an X11 session rather than a setting, is
// one), the caller gets a short text of what to do instead.
class DesktopSettingsLauncher {
public:
    using ExecutableFinder = std::function<QString(const QString& name)>;

    // `findExecutable` answers the full path of a program, or empty; the default searches PATH.
    explicit DesktopSettingsLauncher(ExecutableFinder findExecutable = {});

    // The command that opens `page`, if an installed tool serves it.
    std::optional<SettingsCommand> commandFor(DesktopSettingsPage page) const;

    // Starts the tool; on failure, or without one, the text to show instead.
    std::expected<void, QString> open(DesktopSettingsPage page) const;

    static QString manualInstructions(DesktopSettingsPage page);

private:
    ExecutableFinder m_findExecutable;
};

} // namespace kestrelink::platform
