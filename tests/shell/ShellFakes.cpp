#include "tests/shell/ShellFakes.h"

#include <QWidget>

namespace kestrelink::test {

std::optional<QByteArray> FakeSettings::windowFrame(const QString& name) const
{
    const auto it = frames.find(name);
    if (it == frames.end())
        return std::nullopt;
    return it->second;
}

bool FakeSettings::boolValue(const QString& key) const
{
    const auto it = bools.find(key);
    return it != bools.end() && it->second;
}

std::optional<QString> FakeSettings::stringValue(const QString& key) const
{
    const auto it = strings.find(key);
    if (it == strings.end())
        return std::nullopt;
    return it->second;
}

void FakeMeeting::togglePause()
{
    calls << QStringLiteral("togglePause");
    if (!recording || stopping)
        return;
    paused = !paused;
    if (onRecordingChanged)
        onRecordingChanged();
}

void FakeMeeting::start(bool systemAudio, const QVariant& meeting, std::function<void()> done)
{
    calls << QStringLiteral("start systemAudio=%1 meeting=%2").arg(systemAudio).arg(meeting.toString());
    if (canStart && !canStart()) {
        done();
        return;
    }
    starting = true;
    pendingStart = std::move(done);
}

void FakeMeeting::finishStart(bool failed)
{
    starting = false;
    if (failed)
        error = true;
    else
        recording = QUuid::createUuid();
    if (!failed && onRecordingChanged)
        onRecordingChanged();
    if (auto done = std::exchange(pendingStart, {}))
        done();
}

void FakeMeeting::stop(bool transcribe, std::function<void()> done)
{
    calls << QStringLiteral("stop transcribe=%1").arg(transcribe);
    stopping = true;
    pendingStop = [this, transcribe, done = std::move(done)] {
        stopping = false;
        recording.reset();
        paused = false;
        savedWithoutTranscription = !transcribe;
        if (onRecordingChanged)
            onRecordingChanged();
        done();
    };
}

void FakeMeeting::finishStop()
{
    if (auto stop = std::exchange(pendingStop, {}))
        stop();
}

std::expected<void, QString> FakeLoginItem::registerItem()
{
    calls << QStringLiteral("register");
    if (failRegister)
        return std::unexpected(QStringLiteral("refused"));
    current = afterRegister;
    return {};
}

std::expected<void, QString> FakeLoginItem::unregisterItem()
{
    calls << QStringLiteral("unregister");
    if (failUnregister)
        return std::unexpected(QStringLiteral("refused"));
    current = Status::notRegistered;
    return {};
}

QWidget* makePlainWindow(const QString& name)
{
    auto* window = new QWidget;
    window->setObjectName(name);
    return window;
}

} // namespace kestrelink::test
