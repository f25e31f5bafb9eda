#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace kestrelink {

// The test session of a setup page as the page's model drives it: a microphone test with its
// level, the transcription of its take, and a practice rewrite. One test runs at a time; each
// ends idle with a result or an error. Main thread only.
class SetupTester : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SetupTester() override = default;

    virtual double level() const = 0;
    virtual bool recording() const = 0;
    // A start, a transcription or a rewrite is in flight.
    virtual bool busy() const = 0;
    virtual bool heardAudio() const = 0;
    virtual QString result() const = 0;
    virtual std::optional<QString> error() const = 0;

    // Ignored while recording or busy.
    virtual void startMicrophoneTest() = 0;
    // Ignored unless recording.
    virtual void stopAndTranscribe(const QString& modelID) = 0;
    // Cancels whatever runs first.
    virtual void testRewrite(const QString& text, const QString& instruction) = 0;
    virtual void cancel() = 0;
    virtual void clearResult() = 0;
    virtual void clearError() = 0;

Q_SIGNALS:
    // Any of the values above changed.
    void changed();
};

} // namespace kestrelink
