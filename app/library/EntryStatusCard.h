#pragma once

#include "core/library/EntryDetailRules.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

namespace kestrelink {

class ActivityIndicator;
class MeetingActionButton;
class ParagraphLabel;

// What happened to a recording that has nothing to show yet, and the next step: record
// again, check the sound output, transcribe or retry, change the model, or wait.
class EntryStatusCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 440;

    explicit EntryStatusCard(QWidget* parent = nullptr);

    void setCard(const StatusCard& card);
    // What to do by hand when the sound settings could not be opened, under the buttons.
    void setSettingsNote(const std::optional<QString>& note);

    QLabel* titleLabel() const { return m_title; }
    ParagraphLabel* bodyLabel() const { return m_body; }
    QWidget* errorRow() const { return m_errorRow; }
    ParagraphLabel* errorLabel() const { return m_error; }
    QLabel* providerNote() const { return m_providerNote; }
    QWidget* progressRow() const { return m_progressRow; }
    QLabel* progressLabel() const { return m_progress; }
    QLabel* settingsNote() const { return m_settingsNote; }
    // The buttons of the card's row, in order.
    const QList<MeetingActionButton*>& buttons() const { return m_buttons; }
    MeetingActionButton* button(StatusCardButton::Action action) const;

Q_SIGNALS:
    void actionTriggered(StatusCardButton::Action action);

private:
    QLabel* m_icon;
    QString m_symbol;
    QLabel* m_title;
    ParagraphLabel* m_body;
    QWidget* m_errorRow;
    ParagraphLabel* m_error;
    QLabel* m_providerNote;
    QWidget* m_buttonRow;
    QHBoxLayout* m_buttonLayout;
    QList<StatusCardButton> m_shownButtons;
    QList<MeetingActionButton*> m_buttons;
    QWidget* m_progressRow;
    ActivityIndicator* m_spinner;
    QLabel* m_progress;
    QLabel* m_settingsNote;
};

} // namespace kestrelink
