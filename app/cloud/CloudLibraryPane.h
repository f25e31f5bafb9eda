#pragma once

#include "core/cloud/CloudRecords.h"

#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kestrelink {

class CloudBackupIssuesView;
class CloudLibraryController;
class MeetingActionButton;

// The settings page "Cloud Library": signing in by e-mail link to the service whose address
// the user enters, automatic backup, backing up and refreshing by hand, the backup state and
// its issues, restoring saved items, signing out. Every action is one call of the controller
// and everything shown is read from it; the page keeps only the typed e-mail address and
// whether the restore group is open.
class CloudLibraryPane : public QWidget {
    Q_OBJECT
public:
    // `onReview` shows an entry in the library; none leaves out "Review in Library".
    CloudLibraryPane(CloudLibraryController& cloud, std::function<void(const QUuid&)> onReview = {},
                     QWidget* parent = nullptr);
    // Keeps an address typed but not yet confirmed.
    ~CloudLibraryPane() override;

    // The parts a test or an assistive tool looks at.
    QLineEdit* addressField() const { return m_addressField; }
    QLineEdit* emailField() const { return m_emailField; }
    MeetingActionButton* sendButton() const { return m_sendButton; }
    MeetingActionButton* cancelButton() const { return m_cancelButton; }
    QWidget* signInCard() const { return m_signInCard; }
    QWidget* signedInBlocks() const { return m_signedIn; }
    QLabel* accountEmail() const { return m_accountEmail; }
    MeetingActionButton* signOutButton() const { return m_signOutButton; }
    QCheckBox* automaticBackupSwitch() const { return m_automaticBackup; }
    MeetingActionButton* backupButton() const { return m_backupButton; }
    MeetingActionButton* refreshButton() const { return m_refreshButton; }
    QLabel* statusIcon() const { return m_statusIcon; }
    QLabel* statusLine() const { return m_statusLine; }
    QLabel* automaticLine() const { return m_automaticLine; }
    QLabel* lastBackupLine() const { return m_lastBackupLine; }
    CloudBackupIssuesView* issuesView() const { return m_issues; }
    QToolButton* restoreDisclosure() const { return m_restoreDisclosure; }
    QWidget* restoreGroup() const { return m_restoreGroup; }
    QLabel* noItemsLine() const { return m_noItemsLine; }
    // The rows of the restore group, one per cloud item shown, with their "Restore" buttons.
    // They exist only while the group is open, and a long listing shows a part at a time.
    QList<QWidget*> restoreRows() const { return m_restoreRows; }
    QList<MeetingActionButton*> restoreButtons() const { return m_restoreButtons; }
    QPushButton* showMoreButton() const { return m_showMoreButton; }
    // The running restore's progress and its "Cancel".
    QWidget* restoreProgressRow() const { return m_restoreProgressRow; }
    QProgressBar* restoreProgressBar() const { return m_restoreProgressBar; }
    MeetingActionButton* cancelRestoreButton() const { return m_cancelRestoreButton; }

    // Rows the restore group adds at a time.
    static constexpr qsizetype restoreRowBatch = 100;
    QLabel* messageLine() const { return m_messageLine; }
    QLabel* errorLine() const { return m_errorLine; }
    QWidget* errorRow() const { return m_errorRow; }

private:
    QWidget* makeHeader();
    QWidget* makeSignInCard();
    QWidget* makeSignedInBlocks();
    void rebuildRestoreRows();
    QWidget* makeRestoreRow(const CloudLibraryItem& item);
    void showState();
    void submitEmail();
    void commitAddress();

    CloudLibraryController& m_cloud;
    std::function<void(const QUuid&)> m_onReview;
    QList<CloudLibraryItem> m_shownItems;
    qsizetype m_rowLimit = restoreRowBatch;

    QWidget* m_signInCard = nullptr;
    QLineEdit* m_addressField = nullptr;
    QLineEdit* m_emailField = nullptr;
    MeetingActionButton* m_sendButton = nullptr;
    MeetingActionButton* m_cancelButton = nullptr;

    QWidget* m_signedIn = nullptr;
    QLabel* m_accountEmail = nullptr;
    MeetingActionButton* m_signOutButton = nullptr;
    QCheckBox* m_automaticBackup = nullptr;
    MeetingActionButton* m_backupButton = nullptr;
    MeetingActionButton* m_refreshButton = nullptr;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_automaticLine = nullptr;
    QLabel* m_lastBackupLine = nullptr;
    CloudBackupIssuesView* m_issues = nullptr;
    QToolButton* m_restoreDisclosure = nullptr;
    QWidget* m_restoreGroup = nullptr;
    QLabel* m_noItemsLine = nullptr;
    QVBoxLayout* m_restoreRowLayout = nullptr;
    QList<QWidget*> m_restoreRows;
    QList<MeetingActionButton*> m_restoreButtons;
    QPushButton* m_showMoreButton = nullptr;
    QWidget* m_restoreProgressRow = nullptr;
    QProgressBar* m_restoreProgressBar = nullptr;
    MeetingActionButton* m_cancelRestoreButton = nullptr;

    QLabel* m_messageLine = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorLine = nullptr;
};

} // namespace kestrelink
