#pragma once

#include <QAbstractButton>

#include <functional>

class QLabel;

namespace kestrelink {

class ProgressTrack;
class VoiceProgressStore;

// The library sidebar's summary of the voice-progress score: level, level title and
// experience points over a thin bar. Pressing anywhere on it opens the "Your progress" page.
class VoiceProgressCard : public QAbstractButton {
    Q_OBJECT
public:
    VoiceProgressCard(VoiceProgressStore& store, std::function<void()> open, QWidget* parent = nullptr);

    QLabel& levelLabel() const { return *m_level; }
    QLabel& titleLabel() const { return *m_title; }
    QLabel& experienceLabel() const { return *m_experience; }
    ProgressTrack& track() const { return *m_track; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    VoiceProgressStore& m_store;
    QLabel* m_level;
    QLabel* m_title;
    QLabel* m_experience;
    ProgressTrack* m_track;
};

} // namespace kestrelink
