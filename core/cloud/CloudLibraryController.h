#pragma once

#include "core/cloud/CloudBackupIssue.h"
#include "core/cloud/CloudCancellation.h"
#include "core/cloud/CloudLibraryClient.h"
#include "core/cloud/CloudRecords.h"
#include "core/common/Scheduler.h"
#include "core/library/LibraryEntry.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrelink {

class CloudSessionStore;
class HttpClient;
class LibraryStore;
class UserDefaults;

// The state of the cloud library backup for the whole application: who is signed in, whether
// automatic backup is on for that account, what is stored online, what a running backup or
// restore is doing and which entries could not be backed up. Every operation of the backup
// runs through it. Main thread only.
//
// Requests and staging run on worker threads and come back here as queued calls. Every
// operation copies `generation` when it starts and drops its results when the generation has
// moved on since (a cancelled sign-in, a sign-out, backup switched off), so nothing of an
// abandoned operation ever reaches the published state.
//
// There is no built-in service: a sign-in talks to the address in the user-defaults string
// "cloud.serviceURL", read when it starts, and a signed-in session only ever goes back to the
// origin that issued it.
class CloudLibraryController : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        LibraryStore* store = nullptr;
        CloudSessionStore* sessions = nullptr;
        UserDefaults* defaults = nullptr;
        // The event loop when none.
        Scheduler* scheduler = nullptr;
        // The current time when none.
        std::function<QDateTime()> now;
        // The shared HTTP client when none.
        HttpClient* transport = nullptr;
        // Bytes free on the file system of a path; none when unknown. The library's file
        // system as the system reports it when unset. Called on a worker.
        std::function<std::optional<qint64>(const QString& path)> freeSpace;
    };
    struct Options {
        // A burst of library changes asks for one backup this long after its last change.
        std::chrono::milliseconds quietPeriod{2000};
        // While automatic backup is on and idle, a backup is asked for this often; after a
        // failed pass the wait doubles, up to `longestRetryInterval`, until a pass succeeds
        // or the user backs up by hand.
        std::chrono::milliseconds retryInterval{120'000};
        std::chrono::milliseconds longestRetryInterval{3'600'000};
        // A request that makes no progress for this long fails as timed out.
        std::chrono::milliseconds requestIdleTimeout{90'000};
        // The wait before each poll of a sign-in.
        std::chrono::milliseconds pollInterval{3000};
    };

    static inline const QString serviceAddressKey = QStringLiteral("cloud.serviceURL");

    // Starts the launch sequence: the saved session is read on the keyring's worker; with one,
    // the account's state loads, the online list is fetched and a backup starts when automatic
    // backup is on. Leftovers of an earlier run's staging are removed first.
    explicit CloudLibraryController(Dependencies dependencies, QObject* parent = nullptr);
    CloudLibraryController(Dependencies dependencies, Options options, QObject* parent = nullptr);
    // Cancels whatever runs, waits for the workers (each stops at its next chunk) and
    // removes the staging and restore folders of this run.
    ~CloudLibraryController() override;

    const std::optional<CloudLibrarySession>& session() const { return m_session; }
    bool loginPending() const { return m_loginPending; }
    // A backup pass or a restore runs: one transfer at a time.
    bool busy() const { return m_busy; }
    // Automatic backup is on for the signed-in account.
    bool enabled() const { return m_enabled; }
    // The entries stored online, newest recording first.
    const QList<CloudLibraryItem>& items() const { return m_items; }
    // One short status line per library entry about its backup or restore.
    const QHash<QUuid, QString>& entryStatus() const { return m_entryStatus; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<QString>& error() const { return m_error; }
    // When the last backup pass of this account ended with no error and no issue.
    const std::optional<QDateTime>& lastBackup() const { return m_lastBackup; }
    // The entries the latest pass could not back up, in the order they failed.
    const QList<CloudBackupIssue>& backupIssues() const { return m_backupIssues; }
    // While a restore runs: its steps done and its steps in all (0 of 0 until the entry's
    // manifest is in).
    const std::optional<std::pair<int, int>>& restoreProgress() const { return m_restoreProgress; }

    // The address a sign-in goes to, as the user entered it.
    QString serviceAddress() const;
    void setServiceAddress(const QString& address);

    // Asks for a backup pass now: only with automatic backup on, signed in, and a library
    // that can be read; while a transfer runs, one more pass follows it.
    void startBackup();
    // The user's own request: `startBackup`, and the automatic retries start again from
    // their shortest wait.
    void backUpNow();
    // `startBackup` unless the latest pass found full storage or an expired sign-in.
    void retryUnlessBlocked();
    // Lists the entries stored online into `items`; a failure goes to `error`. `done` runs
    // on the main thread when the answer is in (or at once when signed out).
    void refresh(std::function<void()> done = {});

    // Starts an e-mail sign-in with the address as typed; the outcome shows in the state.
    void requestSignIn(const QString& email);
    void cancelSignIn();
    // Ends the session: the keyring item goes, then the service is told. `done` runs on the
    // main thread once the service answered (or failed to), or at once after a failure.
    void signOut(std::function<void()> done = {});

    // Switches automatic backup for the signed-in account. Off stops a running transfer;
    // nothing is deleted in the cloud.
    void setAutomaticBackup(bool on);
    // Brings one entry stored online into the library, as a separate copy when its entry is
    // still there. Needs a session, no running transfer, a library that accepts writes and
    // room on its disk for the download and the rebuilt audio.
    void restore(const CloudLibraryItem& item);
    // Stops a running restore; it leaves nothing behind.
    void cancelRestore();

    // An entry the service refused because it changed on another computer (a `conflict`
    // issue) is left out of every pass until the user takes one of two ways out. The
    // cloud's version comes back as a separate copy, and this computer's version then takes
    // its place in the cloud, so that neither is lost. Or, once the user has confirmed it,
    // this computer's version replaces the cloud's without a check.
    void restoreCloudVersionAsCopy(const CloudLibraryItem& item);
    void replaceCloudVersion(const QUuid& entryID);

    // Whether the entry as it stands now is the state last backed up. The entry's fingerprint
    // is worked out on a worker the first time it is asked for each change of the entry; until
    // then the answer is no, and `backupMarksChanged` follows once it is known.
    bool isBackedUp(const QUuid& entryID);
    // The SHA-256 digest text of the entry's JSON form with sorted keys; a failure when the
    // entry cannot be written as JSON.
    static std::expected<QString, QString> fingerprint(const LibraryEntry& entry);

    // No operation is under way: nothing waits for a worker or the keyring, no transfer runs
    // and no sign-in waits for its link.
    bool isSettled() const;

    // Reads and writes the account's state in the user defaults.
    void loadAccountState(const QString& accountID);
    void saveAccountState(const QString& accountID);

Q_SIGNALS:
    // Any published property but `entryStatus` changed.
    void changed();
    void entryStatusChanged(const QUuid& id);
    // `isBackedUp` may answer differently for some entries.
    void backupMarksChanged();

private:
    struct Pass;
    struct SignIn;
    struct Restore;

    void loadSavedSession();
    void libraryChanged();
    void armRetryTimer();
    void retryTick();

    CloudLibraryClient clientFor(const QString& origin) const;
    void stopTransfer();

    void signInFailed(const std::shared_ptr<SignIn>& signIn, const CloudError& error);
    void waitAndPoll(const std::shared_ptr<SignIn>& signIn);
    void poll(const std::shared_ptr<SignIn>& signIn);
    void signInConfirmed(const std::shared_ptr<SignIn>& signIn, const CloudLibrarySession& session);

    void setRetryDelay(std::chrono::milliseconds delay);
    void passStep(const std::shared_ptr<Pass>& pass);
    // Backs up one entry of the pass, read whole as it stands now.
    void backUpEntry(const std::shared_ptr<Pass>& pass, const LibraryEntry& entry);
    void nextEntry(const std::shared_ptr<Pass>& pass);
    struct Staged;
    void uploadStaged(const std::shared_ptr<Pass>& pass, const QString& fingerprint, const QString& folder,
                      std::expected<Staged, CloudError> staged);
    void entryFailed(const std::shared_ptr<Pass>& pass, const CloudError& error);
    void endPass(const std::shared_ptr<Pass>& pass);
    void finishBackup(quint64 generation);
    void reportUploadProgress(const QUuid& entry, quint64 generation, int done, int total);

    void startRestore(const CloudLibraryItem& item, bool resolvesConflict);
    void restoreDownloaded(const std::shared_ptr<Restore>& restore,
                           std::expected<CloudLibraryClient::Download, CloudError> download);
    void finishRestore(quint64 generation);

    // Runs `work(cancel)` on a worker and hands its result to `done` here.
    template <typename Work, typename Done>
    void run(QThreadPool& pool, const CloudCancellation& cancel, Work work, Done done);
    // Hands the keyring's answer to `handle` here.
    template <typename T, typename Handler>
    void whenKeyringAnswers(QFuture<T> future, Handler handle);
    // Removes a staging folder on the transfer worker, where the next staging waits for it.
    void removeLater(const QString& folder);
    void dropIssue(const QUuid& entryID);

    template <typename T>
    void publish(T& field, T value);
    // The fingerprint of an entry as it stands in the store now, worked out on a worker.
    void fingerprintInBackground(const QUuid& id);
    // The fingerprint of the entry's current content (LibraryEntrySummary::revision).
    void noteFingerprint(const QUuid& id, const QString& fingerprint);
    // One `backupMarksChanged` for the answers that arrive together.
    void announceBackupMarks();
    void setEntryStatus(const QUuid& id, const QString& text);

    Dependencies m_deps;
    Options m_options;

    std::optional<CloudLibrarySession> m_session;
    bool m_loginPending = false;
    bool m_busy = false;
    bool m_enabled = false;
    QList<CloudLibraryItem> m_items;
    QHash<QUuid, QString> m_entryStatus;
    std::optional<QString> m_message;
    std::optional<QString> m_error;
    std::optional<QDateTime> m_lastBackup;
    QList<CloudBackupIssue> m_backupIssues;
    std::optional<std::pair<int, int>> m_restoreProgress;

    // The running sign-in and its wait before the next poll.
    std::optional<CloudCancellation> m_login;
    std::unique_ptr<ScheduledCall> m_pollWait;
    // The running backup pass or restore.
    std::optional<CloudCancellation> m_transfer;
    std::unique_ptr<ScheduledCall> m_quietCall;
    std::unique_ptr<ScheduledCall> m_retryCall;
    quint64 m_generation = 1;
    bool m_reschedule = false;
    std::chrono::milliseconds m_retryDelay;
    // Entries whose upload the service refused as changed elsewhere, with its answer; and
    // those the user chose to store over the cloud's version. Kept for this run.
    QHash<QUuid, CloudServiceFailure> m_conflicts;
    QSet<QUuid> m_replacing;
    // Staging and restore folders of this run that may still exist.
    QSet<QString> m_transferFolders;
    // Entry id (upper-case text) to the fingerprint and the revision of its last upload.
    QHash<QString, QString> m_fingerprints;
    QHash<QString, QString> m_revisions;
    // The fingerprints of the entries as they are in this run, with the change of the entry
    // each was worked out from; and those being worked out.
    struct KnownFingerprint {
        quint64 revision = 0;
        QString fingerprint;
    };
    QHash<QUuid, KnownFingerprint> m_knownFingerprints;
    QHash<QUuid, quint64> m_fingerprinting;
    bool m_marksAnnounced = false;

    // Every operation on a worker, so that going away can cancel them all.
    QHash<quint64, CloudCancellation> m_jobs;
    quint64 m_lastJob = 0;
    int m_keyringCalls = 0;
    // Staging, uploads, downloads and staging clean-up, one at a time at a low priority.
    QThreadPool m_transferPool;
    // Sign-in requests, listings and the end of a session.
    QThreadPool m_requestPool;
    // The fingerprints of entries the list shows, read from the library.
    QThreadPool m_fingerprintPool;
};

} // namespace kestrelink
