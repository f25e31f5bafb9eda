/*
 * Opens the desktop's settings tool for a given page, or hands back text that tells the user what
 * to do by hand. The choice of a command depends only on the page and on which programs the finder
 * locates, and nothing is started until that choice is made. A page without a usable tool and a
 * tool that fails to start end the same way, with the manual instructions as the error value.
 */
#include "platform/desktop/DesktopSettingsLauncher.h"

#include "core/common/Logging.h"

#include <QProcess>
#include <QStandardPaths>

namespace kestrelink::platform {

DesktopSettingsLauncher::DesktopSettingsLauncher(ExecutableFinder findExecutable)
    : m_findExecutable(std::move(findExecutable))
{
    // An empty finder would throw when called, so it is replaced here by a search of PATH; the
    // lookups below can then call it unchecked.
    if (!m_findExecutable)
        m_findExecutable = [](const QString& name) { return QStandardPaths::findExecutable(name); };
}

std::optional<SettingsCommand> DesktopSettingsLauncher::commandFor(DesktopSettingsPage page) const
{
    // An empty path means that the program is not installed.
    const QString controlCenter = m_findExecutable(QStringLiteral("gnome-control-center"));
    switch (page) {
    case DesktopSettingsPage::accessibility:
        // Capture and paste-back need an X11 session, which no settings page can give: the
        // user is told what to do instead.
        return std::nullopt;
    // The two input pages prefer different tools: with both programs installed, this one opens the
    // control center's microphone panel, while soundInput opens pavucontrol.
    case DesktopSettingsPage::microphone:
        if (!controlCenter.isEmpty())
            return SettingsCommand{controlCenter, {QStringLiteral("microphone")}};
        // Reached only without the control center, so for this page the case below ends in
        // pavucontrol or in no command.
        [[fallthrough]];
    case DesktopSettingsPage::soundInput: {
        // Tab 4 of pavucontrol lists the input devices.
        const QString pavucontrol = m_findExecutable(QStringLiteral("pavucontrol"));
        if (!pavucontrol.isEmpty())
            return SettingsCommand{pavucontrol, {QStringLiteral("--tab=4")}};
        if (!controlCenter.isEmpty())
            return SettingsCommand{controlCenter, {QStringLiteral("sound")}};
        return std::nullopt;
    }
    case DesktopSettingsPage::systemAudio: {
        // Tab 3 of pavucontrol lists the output devices.
        const QString pavucontrol = m_findExecutable(QStringLiteral("pavucontrol"));
        if (!pavucontrol.isEmpty())
            return SettingsCommand{pavucontrol, {QStringLiteral("--tab=3")}};
        if (!controlCenter.isEmpty())
            return SettingsCommand{controlCenter, {QStringLiteral("sound")}};
        return std::nullopt;
    }
    // No tool is tried for these pages, so `open` answers with their instructions. They are listed
    // instead of covered by a default, which lets the compiler warn when a new page is not
    // handled.
    case DesktopSettingsPage::screenRecording:
    case DesktopSettingsPage::onDeviceModel:
    case DesktopSettingsPage::speechRecognition:
        break;
    }
    return std::nullopt;
}

std::expected<void, QString> DesktopSettingsLauncher::open(DesktopSettingsPage page) const
{
    const std::optional<SettingsCommand> command = commandFor(page);
    if (!command)
        return std::unexpected(manualInstructions(page));
    // The tool runs on its own and outlives this process. Only a failure to start is seen here; a
    // tool that starts and then exits with an error still counts as success.
    if (!QProcess::startDetached(command->program, command->arguments)) {
        qCWarning(Logger::app(), "Could not start the settings tool %s",
                  qUtf8Printable(command->program));
        return std::unexpected(manualInstructions(page));
    }
    return {};
}

// Needs no object state, so the text can be had without looking for any tool. Each page named in
// the switch has its own text.
QString DesktopSettingsLauncher::manualInstructions(DesktopSettingsPage page)
{
    switch (page) {
    case DesktopSettingsPage::accessibility:
        return QStringLiteral("Kestrelink captures and inserts text with synthetic key strokes, "
                              "which need an X11 session. Sign in to an X11 session (on GNOME, "
                              "choose \"GNOME on Xorg\" on the login screen), then restart "
                              "Kestrelink.");
    case DesktopSettingsPage::microphone:
        return QStringLiteral("Allow microphone access and choose your microphone in your "
                              "desktop's sound settings.");
    case DesktopSettingsPage::soundInput:
        return QStringLiteral("Choose your microphone as the input device in your desktop's "
                              "sound settings.");
    case DesktopSettingsPage::systemAudio:
        return QStringLiteral("Check in your desktop's sound settings that your speakers or headphones "
                              "are the output device and are not muted.");
    case DesktopSettingsPage::screenRecording:
        return QStringLiteral("Screen capture needs no permission in an X11 session. If the "
                              "capture stays empty, make sure you are signed in to an X11 session.");
    case DesktopSettingsPage::speechRecognition:
        return QStringLiteral("On-device transcription needs the speech model of your language. "
                              "Install the pocketsphinx-en-us package for English, or choose a "
                              "cloud transcription model.");
    case DesktopSettingsPage::onDeviceModel:
        return QStringLiteral("No on-device text model is available on this system. Choose "
                              "Claude, OpenAI, Gemini or Qwen in Settings.");
    }
    // Reached only for a value outside the cases above; the caller then gets a null string.
    return {};
}

} // namespace kestrelink::platform
