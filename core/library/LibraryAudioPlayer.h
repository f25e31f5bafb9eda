#pragma once

#include "core/library/AudioPlayback.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kestrelink {

class LibraryViewState;

// The rules of the library's playback bar: all audio files of the shown entry play together,
// with play and pause, jumps of 15 s, five speeds, a position slider and seek requests from
// the transcript (the window's `requestedSeek`), and it reports where playback is (the
// window's `playbackPosition`). One exists per shown entry; the view drives it and draws its
// state. Main thread only.
class LibraryAudioPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds tickInterval{100};
    static constexpr double skipSeconds = 15;
    static inline const QString loadFailedText = QStringLiteral("Audio couldn’t be loaded");
    static inline const QString noAudioText = QStringLiteral("No playable audio");

    // The speeds of the menu, in its order.
    static const QList<float>& speeds();
    // "1.25×": the number in the locale's format, then U+00D7.
    static QString speedLabel(float speed, const QLocale& locale = QLocale());

    // `sources` are the entry's audio files in the order of its `audioFiles`.
    LibraryAudioPlayer(QStringList sources, LibraryViewState& state, AudioPlaybackEngine& engine,
                       std::unique_ptr<PlaybackClock> clock, QObject* parent = nullptr);
    ~LibraryAudioPlayer() override;

    float speed() const { return m_speed; }
    QString speedLabel() const { return speedLabel(m_speed); }
    // Playable: the load has ended with audio to play.
    bool hasPlayer() const { return bool(m_player); }
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    // The slider's upper end: the duration, or 0.1 for a shorter one.
    double sliderEnd() const { return m_duration > 0.1 ? m_duration : 0.1; }
    bool playing() const { return m_playing; }
    bool scrubbing() const { return m_scrubbing; }
    const std::optional<QString>& error() const { return m_error; }
    bool isLoading() const { return m_loading; }

    // Reads the files that exist, once the view is shown.
    void load();
    void togglePlayback();
    // Jumps exactly to `seconds` (limited to the audio; not a number is 0).
    void seek(double seconds);
    void skipBack();
    void skipForward();
    void setSpeed(float speed);
    // The slider's drag begins (true) or ends (false).
    void scrubbingChanged(bool editing);
    // The slider moved while dragged.
    void scrubTo(double seconds);
    // A new value of the window's `requestedSeek`.
    void handleSeekRequest(const std::optional<double>& seconds);
    // The view went away: the sound stops at once, and a load still running is dropped.
    void teardown();

Q_SIGNALS:
    // Anything the view shows changed, `position` aside.
    void stateChanged();
    void positionChanged();

private:
    void loadEnded(std::expected<LoadedAudio, QString> loaded);
    void timeObserved(double seconds);
    void playbackStopped();
    void setPosition(double seconds);
    void setPlaying(bool playing);

    QStringList m_sources;
    LibraryViewState& m_state;
    AudioPlaybackEngine& m_engine;
    std::unique_ptr<PlaybackClock> m_clock;

    float m_speed = 1.0f;
    std::unique_ptr<AudioPlayback> m_player;
    double m_position = 0;
    double m_duration = 0;
    bool m_playing = false;
    bool m_scrubbing = false;
    std::optional<QString> m_error;
    bool m_loading = false;
    // Loads are numbered; one that ends after a teardown (or a newer load) is dropped.
    quint64 m_loadGeneration = 0;
};

} // namespace kestrelink
