#pragma once

#include "app/capture/DictationRecorder.h"
#include "core/ai/AIServiceError.h"
#include "core/ai/TranscriptionResult.h"
#include "core/common/Scheduler.h"
#include "core/setup/SetupTester.h"
#include "platform/speech/OnDeviceFileRecognizer.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class AIServiceManager;
class SettingsManager;
class TextStream;

// The tester behind every "try it" control of the guided setup and the settings pages: a
// microphone test that records a take and shows its level, the transcription of that take
// on this computer or in the cloud, and a practice rewrite that doubles as the provider's
// connection test. One test runs at a time; each ends idle with a result or an error, and
// an outcome that arrives after a cancel, a deadline or a newer test is dropped. The take is
// deleted on every path. Main thread only; the page that owns a session cancels it when it
// leaves the screen (destroying it cancels too).
class SetupAudioSession : public SetupTester {
    Q_OBJECT

public:
    using RewriteResult = std::expected<QString, AIServiceError>;
    // Answers (text, instruction) in place of the provider.
    using RewriteRequest =
        std::function<QFuture<RewriteResult>(const QString& text, const QString& instruction)>;

    struct Options {
        // The deadline of a transcription and of a rewrite.
        std::chrono::milliseconds requestTimeout{45'000};
        // When set, rewrites go here instead of to the selected provider.
        RewriteRequest rewriteRequest;
        // The longest microphone test; counted from the moment recording began.
        std::chrono::milliseconds recordingLimit{60'000};
        // Where the limits and deadlines wait; the event loop's when empty.
        Scheduler* scheduler = nullptr;
        DictationRecorder::Options recorder;
        platform::OnDeviceFileRecognizer::Options recognizer;
    };

    // The transcription model id that means the recognizer on this computer.
    static QString onDeviceModelID() { return QStringLiteral("apple-on-device"); }

    SetupAudioSession(AIServiceManager& ai, SettingsManager& settings, QObject* parent = nullptr);
    SetupAudioSession(AIServiceManager& ai, SettingsManager& settings, Options options,
                      QObject* parent = nullptr);
    ~SetupAudioSession() override;

    // The last input level, 0…1, while a microphone test records.
    double level() const override { return m_level; }
    bool recording() const override { return m_recording; }
    // A recorder start, a transcription or a rewrite is in flight.
    bool busy() const override { return m_busy; }
    // The level went above 0.06 since the microphone test started.
    bool heardAudio() const override { return m_heardAudio; }
    // The last transcript or rewrite answer.
    QString result() const override { return m_result; }
    // The last failure, for the page to show.
    std::optional<QString> error() const override { return m_error; }

    // Records a take from the default microphone. Ignored while recording or busy.
    void startMicrophoneTest() override;
    // Ends the take and transcribes it with `modelID` (onDeviceModelID() or a cloud model).
    // Ignored unless recording.
    void stopAndTranscribe(const QString& modelID) override;
    // Rewrites `text` by `instruction` with the selected provider and model; first cancels
    // whatever runs.
    void testRewrite(const QString& text, const QString& instruction) override;
    // Stops everything at once; any state, any time. Keeps heardAudio, result and error.
    void cancel() override;
    // Forgets the last result (a shown success no longer holds); the error stays.
    void clearResult() override;
    // Forgets the last failure (the page moved on).
    void clearError() override;

    // The session's own recorder (its level callbacks feed this session).
    DictationRecorder& recorder() { return m_recorder; }

private:
    void handleInputLevel(double level);
    void handleRecordingFailure(DictationError error, const QString& partialFile);
    void beginRecorderStart(quint64 generation);
    void recorderStartFinished(quint64 generation, const DictationRecorder::StartResult& result);
    void recordingLimitReached(quint64 generation);
    void transcribe(const QString& file, const QString& modelID, quint64 generation);
    void localTranscript(const QString& file, quint64 generation);
    void finishSpeech(const platform::OnDeviceFileRecognizer::Result& result);
    void transcriptionFinished(quint64 generation, const TranscriptResult& result);
    void transcriptionDeadlinePassed(quint64 generation);
    void rewriteFinished(quint64 generation, const RewriteResult& answer);
    void rewriteDeadlinePassed(quint64 generation);
    void dropRewriteStream();
    void fail(const QString& text);
    std::unique_ptr<ScheduledCall> after(std::chrono::milliseconds delay,
                                         void (SetupAudioSession::*handler)(quint64),
                                         quint64 generation);

    AIServiceManager& m_ai;
    SettingsManager& m_settings;
    Options m_options;
    Scheduler& m_scheduler;
    DictationRecorder m_recorder;
    platform::OnDeviceFileRecognizer m_recognizer;

    double m_level = 0;
    bool m_recording = false;
    bool m_busy = false;
    bool m_heardAudio = false;
    QString m_result;
    std::optional<QString> m_error;

    // Drops outcomes of everything started before the last cancel.
    quint64 m_generation = 0;
    std::unique_ptr<ScheduledCall> m_deadline;
    // A start that waits for an abandoned recorder start to come back first.
    bool m_startQueued = false;
    // The take being transcribed, deleted as soon as nobody waits for it any more.
    QString m_take;
    std::unique_ptr<TextStream> m_rewriteStream;
    QString m_rewriteText;

    // The pending on-device recognition: its completion runs exactly once, and callbacks of
    // any other recognition are ignored.
    quint64 m_speechGeneration = 0;
    std::function<void(const platform::OnDeviceFileRecognizer::Result&)> m_speechContinuation;
};

} // namespace kestrelink
