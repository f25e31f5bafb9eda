#pragma once

#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioCapture.h"
#include "platform/audio/MeetingAudioSink.h"
#include "platform/audio/MeetingRecorder.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace kestrelink::platform {

class AudioFileRecorder;

// The meeting recorder over the sound server: the default input into an AAC file, and the
// monitor of the default output (everything played, this program's own sound included, since
// a monitor cannot leave one program out) into a CAF file.
class PulseMeetingRecorder final : public QObject, public MeetingRecorder {
    Q_OBJECT
public:
    static inline const QString systemAudioDeclined =
        QStringLiteral("The sound server declined to record system audio.");
    static inline const QString systemAudioStreamFailed = QStringLiteral("The system audio stream failed.");

    struct Options {
        // Makes each capture; the sound server's when empty.
        std::function<std::unique_ptr<AudioCapture>()> makeCapture;
        // Empty: the default input.
        QString microphoneSource;
        QString systemAudioSource = QStringLiteral("@DEFAULT_MONITOR@");
        AacFileWriter::Settings microphoneFormat;
        MeetingAudioSink::Options systemAudio;
    };

    explicit PulseMeetingRecorder(QObject* parent = nullptr);
    explicit PulseMeetingRecorder(Options options, QObject* parent = nullptr);
    ~PulseMeetingRecorder() override;

    void start(const QString& folder, bool systemAudio, StartHandler done) override;
    void pause() override;
    StartResult resume() override;
    void stop(std::function<void()> done) override;

private:
    struct StartAttempt;
    void finishStart(const std::shared_ptr<StartAttempt>& attempt);
    void microphoneEnded(AudioFileRecorder* reporter, const QString& message);
    // Reports a failure of the system-audio capture of `generation`, if it still runs.
    void systemAudioFailed(quint64 generation, const QString& message);
    void closeAll();

    Options m_options;
    bool m_starting = false;
    QPointer<AudioFileRecorder> m_microphone;
    std::unique_ptr<AudioCapture> m_systemCapture;
    std::shared_ptr<MeetingAudioSink> m_sink;
    // Counts starts and stops, so that a report of an earlier capture is known as such.
    quint64 m_generation = 0;
};

} // namespace kestrelink::platform
