#pragma once

#include "core/library/EntryRowRules.h"

#include <QWidget>

class QLabel;

namespace kestrelink {

class MeetingActionButton;

// The bar at the top of the detail column: the section's name and its primary action
// ("Record a meeting" or "Start dictation").
class SectionActionBar : public QWidget {
    Q_OBJECT
public:
    explicit SectionActionBar(QWidget* parent = nullptr);

    void setSection(const QString& section);
    void setPrimaryAction(const PrimaryAction& action);
    MeetingActionButton* primaryButton() const { return m_primary; }
    QLabel* sectionLabel() const { return m_section; }

Q_SIGNALS:
    void primaryPressed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_section;
    MeetingActionButton* m_primary;
};

} // namespace kestrelink
