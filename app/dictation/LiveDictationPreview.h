#pragma once

#include "core/common/Scheduler.h"
#include "platform/audio/AudioCapture.h"
#include "platform/speech/StreamingSpeechRecognizer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class LiveSpeechAudioSink;

// The running caption of one dictation: every committed segment, each followed by a blank,
// and the latest words of the current request.
struct LiveCaptionText {
    QString completed;
    QString segment;

    QString text() const { return completed + segment; }
    void commitSegment();
};

// Live captions while a dictation records: listens to the default input a second time,
// feeds it to the on-device streaming recognizer, and keeps one caption for the whole
// dictation although each request ends after a pause, a final result or a failure. A
// preview only: nothing here touches the recording. Main thread only.
class LiveDictationPreview : public QObject {
    Q_OBJECT
public:
    struct Backends {
        // A new, unopened capture of the microphone.
        std::function<std::unique_ptr<platform::AudioCapture>()> makeCapture;
        // The locale identifiers ("en-US") that have a speech model installed.
        std::function<QStringList()> installedLocales;
        // A recognizer for one of those locales; none when it cannot be made.
        std::function<std::unique_ptr<platform::StreamingSpeechRecognizer>(const QString& locale)> makeRecognizer;
        // The user's locale ("fr_FR", "C") and preferred languages ("fr-CA", "en-US").
        std::function<QString()> currentLocale;
        std::function<QStringList()> preferredLanguages;
        // Where restarts wait; the event loop's when empty.
        Scheduler* scheduler = nullptr;

        // The microphone through PulseAudio and the recognizer of the installed models.
        static Backends desktop();
    };

    // What to do after a failed request.
    struct RetryDecision {
        bool stopForGood = false;
        std::chrono::milliseconds delay{0};
        bool showStatus = true;
        friend bool operator==(const RetryDecision&, const RetryDecision&) = default;
    };

    static QString listeningText() { return QStringLiteral("Listening…"); }
    static QString reconnectingText() { return QStringLiteral("Reconnecting live captions…"); }
    static QString microphoneUnavailableText()
    {
        return QStringLiteral("Check your microphone input to see live words. Your audio is still being saved.");
    }

    explicit LiveDictationPreview(Backends backends, QObject* parent = nullptr);
    ~LiveDictationPreview() override;

    // Stops whatever runs, clears the caption when asked, and starts listening. Every
    // outcome arrives through the callbacks.
    void start(bool resetText);
    // Stops listening and lets the microphone, the recognizer and the held audio go; keeps
    // the caption.
    void stop();

    // The captions stopped for a reason the user can fix outside the application.
    bool needsRestart() const { return m_needsRestart; }
    QString captionText() const { return m_captions.text(); }
    bool isListening() const { return m_capture != nullptr; }

    // The whole caption text.
    std::function<void(const QString&)> onText;
    // A short status line.
    std::function<void(const QString&)> onStatus;
    // Why the captions stopped.
    std::function<void(const QString&)> onUnavailable;

    // The installed locales to try, best first: the current locale, then the preferred
    // languages of its language, then the other installed varieties of it. Keywords after
    // "@" are dropped, "_" becomes "-", and the C locale is American English.
    static QStringList recognizerLocaleCandidates(const QString& currentLocale,
                                                  const QStringList& preferredLanguages,
                                                  const QStringList& supportedLocales);
    // Some installed speech model serves the user's language, so live captions can run.
    static bool hasModelForUser(const Backends& backends);
    // `attempt`: the failures since the last words, before this one.
    static RetryDecision liveCaptionRetryDelay(platform::StreamingRecognitionError error, int attempt);
    static QString liveCaptionUnavailableMessage(platform::StreamingRecognitionError error);

private:
    void openCapture(quint64 generation);
    void captureOpened(quint64 generation, std::shared_ptr<platform::AudioCapture> capture,
                       bool opened);
    // The microphone's stream died on its own.
    void captureEnded(quint64 generation);
    void beginRecognition(quint64 generation);
    void endRecognition();
    void scheduleRestart(quint64 generation, bool showStatus, std::chrono::milliseconds delay);
    void handleResult(quint64 generation, quint64 requestGeneration,
                      const platform::StreamingRecognitionResult& result);
    void becomeUnavailable(const QString& message);
    void closeCapture();
    void emitText();
    void emitStatus(const QString& status);

    Backends m_backends;
    Scheduler& m_scheduler;

    std::shared_ptr<platform::AudioCapture> m_capture;
    std::shared_ptr<LiveSpeechAudioSink> m_sink;
    std::shared_ptr<platform::SpeechRecognitionRequest> m_request;
    std::unique_ptr<platform::StreamingSpeechRecognizer> m_recognizer;
    std::unique_ptr<ScheduledCall> m_restartTask;
    quint64 m_generation = 0;
    quint64 m_recognitionGeneration = 0;
    LiveCaptionText m_captions;
    int m_retryAttempt = 0;
    bool m_reportedSpeech = false;
    bool m_needsRestart = false;
    // The stream was opened again once after it died, in this start.
    bool m_reopenedCapture = false;
};

} // namespace kestrelink
