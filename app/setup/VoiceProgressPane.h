#pragma once

#include <QDateTime>
#include <QScrollArea>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace kestrelink {

class VoiceProgressStore;

// The "Your progress" settings page: the level hero, the counters, the next milestone, the six
// milestones, how points are earned, and the store's failure if it has one. It only reads the
// store and follows its changes.
class VoiceProgressPane : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int maxWidth = 820;

    // `clock` gives the day the streak is counted on; the system's when empty.
    explicit VoiceProgressPane(VoiceProgressStore& store, QWidget* parent = nullptr,
                               std::function<QDateTime()> clock = {});

    // The texts shown now, in reading order, for tests and assistive tools.
    QStringList shownTexts() const;
    // The store's failure at the foot of the page; none while there is none.
    QLabel* errorLabel() const { return m_error; }

private:
    void rebuild();

    VoiceProgressStore& m_store;
    std::function<QDateTime()> m_clock;
    QWidget* m_content = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace kestrelink
