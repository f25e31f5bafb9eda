/*
 * Plays one entry's audio through a player the engine supplies and keeps the position and playing
 * state that the view draws. `load` must succeed before playback can start; from then on clock
 * ticks move the position, while seeks, skips and slider drags set it directly. Both values change
 * through `setPosition` and `setPlaying`, which signal only real changes. `teardown`, which the
 * destructor also runs, stops the clock and drops the player.
 */
#include "core/library/LibraryAudioPlayer.h"

#include "core/library/LibraryViewState.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kestrelink {

const QList<float>& LibraryAudioPlayer::speeds()
{
    static const QList<float> values{0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
    return values;
}

QString LibraryAudioPlayer::speedLabel(float speed, const QLocale& locale)
{
    // The listed speeds are exact in binary, so the shortest form is clean; 1.1f widened to double
    // would show as 1.100000023841858.
    return locale.toString(double(speed), 'g', QLocale::FloatingPointShortest) + QChar(0x00D7);
}

LibraryAudioPlayer::LibraryAudioPlayer(QStringList sources, LibraryViewState& state,
                                       AudioPlaybackEngine& engine, std::unique_ptr<PlaybackClock> clock,
                                       QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_state(state)
    , m_engine(engine)
    , m_clock(std::move(clock))
{
    connect(&m_state, &LibraryViewState::requestedSeekChanged, this,
            [this] { handleSeekRequest(m_state.requestedSeek()); });
}

LibraryAudioPlayer::~LibraryAudioPlayer()
{
    teardown();
}

void LibraryAudioPlayer::load()
{
    // The error is never cleared, so after a failed load further calls do nothing.
    if (m_loading || m_player || m_error)
        return;
    QStringList existing;
    for (const QString& source : m_sources) {
        if (QFileInfo(source).isFile())
            existing.append(source);
    }
    m_loading = true;
    const quint64 generation = ++m_loadGeneration;
    m_engine.load(existing, this, [this, generation](std::expected<LoadedAudio, QString> loaded) {
        if (generation == m_loadGeneration)
            loadEnded(std::move(loaded));
    });
}

void LibraryAudioPlayer::loadEnded(std::expected<LoadedAudio, QString> loaded)
{
    m_loading = false;
    if (!loaded) {
        m_error = loadFailedText;
        Q_EMIT stateChanged();
        return;
    }
    const double duration = loaded->duration;
    // `m_duration` becomes the upper bound of `std::clamp`, which must not lie below 0.
    if (!std::isfinite(duration) || duration <= 0 || !loaded->playback) {
        m_error = noAudioText;
        Q_EMIT stateChanged();
        return;
    }
    m_duration = duration;
    m_player = std::move(loaded->playback);
    m_player->setStoppedHandler([this] { playbackStopped(); });
    m_clock->start(tickInterval, [this] {
        if (m_player)
            timeObserved(m_player->currentTime());
    });
    Q_EMIT stateChanged();
    // A seek request made while the audio loaded is carried out now: the window only tells of
    // changes, so it would otherwise be lost, and the same request would then do nothing.
    if (m_state.requestedSeek())
        handleSeekRequest(m_state.requestedSeek());
}

void LibraryAudioPlayer::timeObserved(double seconds)
{
    if (m_scrubbing)
        return;
    if (std::isfinite(seconds)) {
        setPosition(std::clamp(seconds, 0.0, m_duration));
        m_state.setPlaybackPosition(m_position);
    }
    // A tick need not land on the exact end: with 60 s of audio, playing ends from 59.95 s on.
    if (m_position >= m_duration - 0.05)
        setPlaying(false);
}

void LibraryAudioPlayer::togglePlayback()
{
    if (!m_player)
        return;
    if (m_playing) {
        m_player->pause();
    } else {
        // Wider than the 0.05 s margin in `timeObserved`, so playback that ended there starts
        // over: at 59.95 of 60 s, play begins again at 0.
        if (m_position >= m_duration - 0.1) {
            m_player->seek(0);
            setPosition(0);
        }
        m_player->play(m_speed);
    }
    setPlaying(!m_playing);
}

void LibraryAudioPlayer::seek(double seconds)
{
    // `std::clamp` would let not-a-number through, and as that never equals itself, `setPosition`
    // would signal every time.
    setPosition(std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, m_duration));
    m_state.setPlaybackPosition(m_position);
    if (m_player)
        m_player->seek(m_position);
}

void LibraryAudioPlayer::skipBack()
{
    seek(m_position - skipSeconds);
}

void LibraryAudioPlayer::skipForward()
{
    seek(m_position + skipSeconds);
}

void LibraryAudioPlayer::setSpeed(float speed)
{
    m_speed = speed;
    if (m_playing && m_player)
        m_player->setRate(speed);
    Q_EMIT stateChanged();
}

void LibraryAudioPlayer::scrubbingChanged(bool editing)
{
    // `m_playing` stays as it was through the drag, because it decides on release whether playback
    // resumes.
    m_scrubbing = editing;
    if (editing) {
        if (m_player)
            m_player->pause();
    } else if (m_player) {
        m_player->seek(m_position);
        if (m_playing)
            m_player->play(m_speed);
    }
    Q_EMIT stateChanged();
}

void LibraryAudioPlayer::scrubTo(double seconds)
{
    // Only the shown position follows the drag; the audio itself moves once, on release.
    if (m_scrubbing)
        setPosition(std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, sliderEnd()));
}

void LibraryAudioPlayer::handleSeekRequest(const std::optional<double>& seconds)
{
    if (!seconds || !m_player)
        return;
    seek(*seconds);
    m_player->play(m_speed);
    setPlaying(true);
    // Cleared so that asking for the same time again counts as a change; an empty request returns
    // at the top.
    m_state.setRequestedSeek(std::nullopt);
}

void LibraryAudioPlayer::teardown()
{
    // Makes a running load stale: one started as number 1 finds the counter at 2 and is ignored.
    ++m_loadGeneration;
    m_loading = false;
    if (m_player)
        m_player->pause();
    m_clock->stop();
    m_player.reset();
    setPlaying(false);
    Q_EMIT stateChanged();
}

void LibraryAudioPlayer::playbackStopped()
{
    setPlaying(false);
}

void LibraryAudioPlayer::setPosition(double seconds)
{
    if (m_position == seconds)
        return;
    m_position = seconds;
    Q_EMIT positionChanged();
}

void LibraryAudioPlayer::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    Q_EMIT stateChanged();
}

} // namespace kestrelink
