#pragma once

#include "core/cloud/CloudBackupIssue.h"
#include "core/cloud/CloudRecords.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class QLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace kestrelink {

class MeetingActionButton;

// The entries the last backup pass could not back up, each with its reason and the recovery
// that fits: for missing local audio, the entry in the library and its cloud copy; for
// interrupted uploads, a new pass; for an entry changed on another computer, its cloud
// version restored as a copy, or replaced after the user confirms. Long lists show four
// issues until the user asks for all. Every action goes to a callback.
class CloudBackupIssuesView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        // Shows the entry in the library; none leaves out "Review in Library".
        std::function<void(const QUuid&)> onReview;
        std::function<void(const CloudLibraryItem&)> onRestore;
        std::function<void()> onRetry;
        // The two ways out of a conflict; the second only after the user has confirmed it.
        std::function<void(const CloudLibraryItem&)> onRestoreAsCopy;
        std::function<void(const QUuid&)> onReplace;
    };

    // Lists shorter than this show every issue.
    static constexpr qsizetype collapsedCount = 4;

    explicit CloudBackupIssuesView(Actions actions, QWidget* parent = nullptr);

    // Redraws from the page's state; whether the whole list shows survives.
    void setState(const QList<CloudBackupIssue>& issues, const QList<CloudLibraryItem>& items, bool busy,
                  bool canRetry);
    bool showsAll() const { return m_showAll; }

    // For tests and assistive tools.
    QLabel* headline() const { return m_headline; }
    // The issue rows shown now, in order.
    QList<QWidget*> rows() const { return m_rows; }
    MeetingActionButton* retryButton() const { return m_retry; }
    QPushButton* showAllButton() const { return m_showAllButton; }
    // The question before a cloud version is replaced, while it is open.
    QMessageBox* replaceQuestion() const;

private:
    QWidget* makeRow(const CloudBackupIssue& issue);
    void addMissingFileActions(QVBoxLayout* column, QWidget* row, const CloudBackupIssue& issue);
    void addConflictActions(QVBoxLayout* column, QWidget* row, const CloudBackupIssue& issue);
    MeetingActionButton* actionButton(const QString& title, const QString& name, bool primary, QWidget* row,
                                      std::function<void()> action);
    void askToReplace(const CloudBackupIssue& issue);
    void rebuildRows();
    void updateButtons();

    Actions m_actions;
    QList<CloudBackupIssue> m_issues;
    QList<CloudLibraryItem> m_items;
    bool m_busy = false;
    bool m_canRetry = false;
    bool m_showAll = false;

    QLabel* m_headline;
    QVBoxLayout* m_rowLayout;
    QList<QWidget*> m_rows;
    // The row buttons that start a transfer, off while one runs.
    QList<MeetingActionButton*> m_transferButtons;
    QPointer<QMessageBox> m_question;
    QPushButton* m_showAllButton;
    MeetingActionButton* m_retry;
};

} // namespace kestrelink
