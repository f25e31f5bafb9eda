#pragma once

#include "core/library/AudioPlayback.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QSlider;
class QToolButton;

namespace kestrelink {

class LibraryAudioPlayer;
class LibraryViewState;
class SymbolButton;

// The playback bar at the foot of an entry's detail: play and pause, jumps of 15 s, the speed
// menu and the position slider (or the load's failure in its place). It reads the entry's
// files when it comes on screen and stops the sound when it leaves it; coming back builds a
// fresh player. Space plays and pauses while the bar or one of its controls has the focus.
class LibraryAudioPlayerView : public QWidget {
    Q_OBJECT
public:
    using ClockFactory = std::function<std::unique_ptr<PlaybackClock>()>;

    // `sources`: the entry's audio files in the order of its `audioFiles`.
    LibraryAudioPlayerView(QStringList sources, LibraryViewState& state, AudioPlaybackEngine& engine,
                           QWidget* parent = nullptr, ClockFactory makeClock = makeTimerPlaybackClock);
    ~LibraryAudioPlayerView() override;

    // None while the bar is off screen.
    LibraryAudioPlayer* player() const { return m_player.get(); }
    // Plays or pauses, wherever the keyboard's focus is (Space in the player or in the list).
    void togglePlayback();

    SymbolButton* playButton() const { return m_play; }
    SymbolButton* backButton() const { return m_back; }
    SymbolButton* forwardButton() const { return m_forward; }
    QToolButton* speedButton() const { return m_speed; }
    QSlider* slider() const { return m_slider; }
    QLabel* positionLabel() const { return m_positionLabel; }
    QLabel* durationLabel() const { return m_durationLabel; }
    QLabel* errorLabel() const { return m_errorLabel; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void appear();
    void disappear();
    void updateState();
    void updatePosition();

    QStringList m_sources;
    LibraryViewState& m_state;
    AudioPlaybackEngine& m_engine;
    ClockFactory m_makeClock;
    std::unique_ptr<LibraryAudioPlayer> m_player;

    SymbolButton* m_play = nullptr;
    SymbolButton* m_back = nullptr;
    SymbolButton* m_forward = nullptr;
    QToolButton* m_speed = nullptr;
    QWidget* m_timeline = nullptr;
    QLabel* m_positionLabel = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_durationLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
};

} // namespace kestrelink
