/*
 * Signs a user in to a cloud library service, backs up library entries one at a time and restores
 * cloud items into the local store. Controller state is touched on the controller's own thread;
 * requests, staging and hashing go through run() to thread pools, and their results come back as
 * queued calls. A pass runs from startBackup through passStep, backUpEntry, uploadStaged and
 * nextEntry for its snapshot, then endPass refreshes the listing and finishBackup clears the busy
 * flag. Backup and restore share m_busy and m_transfer, so they never overlap. Cancelling, pausing
 * or signing out raises m_generation, and sign-in, listing, backup and restore continuations that
 * carry an older number leave the published state alone.
 */
#include "core/cloud/CloudLibraryController.h"

#include "core/cloud/CloudSessionStore.h"
#include "core/cloud/CloudStagingFolders.h"
#include "core/cloud/Sha256.h"
#include "core/common/BackgroundPriority.h"
#include "core/common/FileUtils.h"
#include "core/common/FutureDelivery.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "core/common/ReferenceDate.h"
#include "core/common/UuidText.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryStore.h"
#include "core/net/HttpClient.h"
#include "core/settings/UserDefaults.h"

#include <QCoreApplication>
#include <QFuture>
#include <QJsonDocument>
#include <QMetaObject>
#include <QLocale>
#include <QPointer>
#include <QStorageInfo>
#include <QUrl>

#include <malloc.h>

namespace kestrelink {

namespace {

const QString checkEmailText = QStringLiteral("Check your email and confirm the sign-in link.");
const QString signedInText = QStringLiteral("Signed in.");
const QString linkExpiredText = QStringLiteral("Your sign-in link expired. Request a new one.");
const QString waitingText = QStringLiteral("Waiting for recording to finish");
const QString backedUpText = QStringLiteral("Backed up");
const QString preparingText = QStringLiteral("Preparing backup…");
const QString needsRetryText = QStringLiteral("Backup needs retry");
const QString pausedText = QStringLiteral("Backup paused. Existing cloud copies are kept.");
const QString upToDateText = QStringLiteral("Cloud library is up to date.");
const QString restoredMessage = QStringLiteral("Restored to your library.");
const QString restoredStatus = QStringLiteral("Restored");
const QString restoredCopySuffix = QStringLiteral(" (restored copy)");
const QString conflictStatus = QStringLiteral("Changed on another computer");

// The account ID ends each of these keys, so accounts used in turn on one computer keep separate
// marks.
QString enabledKey(const QString& account) { return QStringLiteral("cloud.enabled.") + account; }
QString lastBackupKey(const QString& account) { return QStringLiteral("cloud.lastBackup.") + account; }
QString fingerprintsKey(const QString& account) { return QStringLiteral("cloud.fingerprints.") + account; }
QString revisionsKey(const QString& account) { return QStringLiteral("cloud.revisions.") + account; }

// The local static creates the logger on first use, not during static initialisation, where the
// order between source files is not fixed.
const QLoggingCategory& cloudLog()
{
    static const QLoggingCategory& category = makeLogger(QStringLiteral("Cloud"));
    return category;
}

// These entries are still changing: a pass leaves them out without raising an issue, and
// isBackedUp answers no for them.
bool isUnfinished(const LibraryEntrySummary& entry)
{
    return entry.status == LibraryEntry::Status::recording || entry.status == LibraryEntry::Status::transcribing;
}

// The service is out of reach or failing as a whole: the next entry would meet the same.
bool stopsThePass(const CloudError& error)
{
    if (error.is<NetworkError>())
        return true;
    // A 503 or a 401 ends the pass at this entry. A 404 marks only this entry, and the pass moves
    // on to the next one.
    const auto* service = error.as<CloudServiceFailure>();
    return service && (service->status == 0 || service->status == 401 || service->status >= 500);
}

// No value means the free space is unknown, which the restore check takes as permission to go on.
std::optional<qint64> systemFreeSpace(const QString& path)
{
    // bytesAvailable counts what the current user may use, which can be less than all free blocks
    // on the volume.
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    return storage.bytesAvailable();
}

// A map of the user defaults whose every value is text; one value of another type (or no
// map) reads as empty.
QHash<QString, QString> textMap(const QVariant& stored)
{
    // A key that was never stored gives an invalid variant, whose type is no map, so a new account
    // starts with empty marks.
    if (stored.metaType().id() != QMetaType::QVariantMap)
        return {};
    QHash<QString, QString> map;
    const QVariantMap values = stored.toMap();
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value().metaType().id() != QMetaType::QString)
            return {};
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

// The counterpart of textMap: the values go in as QString, the one type textMap accepts when it
// reads them back.
QVariantMap variantMap(const QHash<QString, QString>& map)
{
    QVariantMap values;
    for (auto it = map.begin(); it != map.end(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

} // namespace

// One backup pass: its generation, the entries as they were when it started and the session
// it acts for. Each entry is read whole when its turn comes.
struct CloudLibraryController::Pass {
    // The value of m_generation at the start. Once the two differ, the pass may no longer write
    // marks or publish anything.
    quint64 generation = 0;
    // Summaries only, so entries added after the start wait for a later pass.
    QList<LibraryEntrySummary> snapshot;
    // Stays on the entry in progress through all its asynchronous steps, since later steps look it
    // up with snapshot.at(index). Only nextEntry moves it.
    qsizetype index = 0;
    CloudLibrarySession session;
    // m_transfer holds a copy, and stopTransfer cancels the pass through that copy.
    CloudCancellation cancel;
};

// One sign-in attempt, kept alive by the shared pointers in its continuations. The challenge is
// empty until the service has answered the link request, so polling may start only after that.
struct CloudLibraryController::SignIn {
    quint64 generation = 0;
    CloudLibraryClient client;
    CloudCancellation cancel;
    CloudLoginChallenge challenge;
};

// One restore, shared by the download job and the handlers that follow it on the controller's
// thread.
struct CloudLibraryController::Restore {
    quint64 generation = 0;
    CloudLibraryItem item;
    CloudLibrarySession session;
    CloudCancellation cancel;
    QString folder;
    // The entry is in conflict: this computer's version takes the cloud's place afterwards.
    bool resolvesConflict = false;
    // Set by restoreDownloaded once the copy is in the library and the conflict is dropped. It is
    // read after finishRestore to start the pass that uploads both versions.
    bool settledConflict = false;
};

// A staged entry: its manifest, and the chunks the service said it holds, which were not
// copied.
struct CloudLibraryController::Staged {
    CloudLibraryManifest manifest;
    QSet<QString> present;
};

CloudLibraryController::CloudLibraryController(Dependencies dependencies, QObject* parent)
    : CloudLibraryController(std::move(dependencies), Options{}, parent)
{
}

// The store, the sessions and the defaults must be supplied. The scheduler, clock, transport and
// free-space check fall back to the real ones when left out, so a caller can replace them one by
// one.
CloudLibraryController::CloudLibraryController(Dependencies dependencies, Options options, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_options(options)
{
    Q_ASSERT(m_deps.store && m_deps.sessions && m_deps.defaults);
    if (!m_deps.scheduler)
        m_deps.scheduler = &Scheduler::eventLoop();
    if (!m_deps.now)
        m_deps.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_deps.transport)
        m_deps.transport = &HttpClient::shared();
    if (!m_deps.freeSpace)
        m_deps.freeSpace = systemFreeSpace;
    // Must be set before armRetryTimer below reads it. Failed passes lengthen it later.
    m_retryDelay = m_options.retryInterval;
    // A single thread turns this pool into a queue. A removal queued by removeLater therefore runs
    // after the transfer jobs queued before it, and a new transfer waits until a cancelled one has
    // returned.
    m_transferPool.setMaxThreadCount(1);
    m_transferPool.setObjectName(QStringLiteral("com.kestrelink.cloud.transfer"));
    // Separate from the transfers, so listing and sign-in requests need not wait behind a long
    // upload.
    m_requestPool.setMaxThreadCount(4);
    m_fingerprintPool.setMaxThreadCount(1);
    m_requestPool.setObjectName(QStringLiteral("com.kestrelink.cloud.requests"));

    // Before any transfer of this run: the transfer worker takes its jobs in order. A library
    // that another process holds is left alone: what is staged there is that process's work.
    if (!m_deps.store->isReadOnly())
        m_transferPool.start([library = m_deps.store->directory()] { CloudStagingFolders::sweepLeftovers(library); });

    connect(m_deps.store, &LibraryStore::entriesChanged, this, &CloudLibraryController::libraryChanged);
    // The timer runs for the controller's whole life, whether or not backup is on; retryTick
    // checks that each time.
    armRetryTimer();
    // Answers later through the keyring, so the controller starts out signed out.
    loadSavedSession();
}

// The order matters. The timers go first so that they start nothing new, then the jobs are
// cancelled, and then the pools are waited for, because their jobs still use this object to post
// results. Results posted by then are dropped with the QObject.
CloudLibraryController::~CloudLibraryController()
{
    m_pollWait.reset();
    m_quietCall.reset();
    m_retryCall.reset();
    for (const CloudCancellation& cancel : std::as_const(m_jobs))
        cancel.cancel();
    // Folders may be removed only after these waits, when no worker can still be writing into
    // them.
    m_requestPool.waitForDone();
    m_transferPool.waitForDone();
    m_fingerprintPool.waitForDone();
    // Whatever a cancelled job left for this thread to remove, which it no longer will.
    for (const QString& folder : std::as_const(m_transferFolders))
        removeItemIgnoringErrors(folder);
}

// ---- published state

template <typename T>
void CloudLibraryController::publish(T& field, T value)
{
    // An equal value sends no signal, so callers may publish freely. T is deduced from both
    // arguments, which is why callers pass std::optional<QString>() and not std::nullopt. Directly
    // connected listeners run inside this call and see fields published later still at their old
    // values.
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT changed();
}

// Keeps the latest text for each entry and announces only a real change. signOut empties the map
// itself and sends the signal with a null id in place of one signal for each entry.
void CloudLibraryController::setEntryStatus(const QUuid& id, const QString& text)
{
    auto found = m_entryStatus.find(id);
    if (found != m_entryStatus.end() && *found == text)
        return;
    m_entryStatus.insert(id, text);
    Q_EMIT entryStatusChanged(id);
}

QString CloudLibraryController::serviceAddress() const
{
    return m_deps.defaults->string(serviceAddressKey).value_or(QString());
}

void CloudLibraryController::setServiceAddress(const QString& address)
{
    // An address that was never set differs from an empty text here, so setting an empty one for
    // the first time is still stored.
    if (m_deps.defaults->string(serviceAddressKey) != address)
        m_deps.defaults->set(serviceAddressKey, address);
}

// ---- workers

template <typename Work, typename Done>
void CloudLibraryController::run(QThreadPool& pool, const CloudCancellation& cancel, Work work, Done done)
{
    // Runs work on a pool thread and done on the controller's thread. The token stays in m_jobs
    // until the result arrives, so the destructor can cancel the job and isSettled can see it. A
    // cancelled job still reaches done, so each handler must check for itself whether its result
    // counts. Work runs beside the controller and must use captured copies, not members.
    const quint64 job = ++m_lastJob;
    m_jobs.insert(job, cancel);
    pool.start([this, job, cancel, work, done] {
        auto result = work(cancel);
        QMetaObject::invokeMethod(
            this,
            [this, job, done, result]() mutable {
                // Removed before done runs, so a handler that starts a follow-up job finds only
                // the jobs that are really open.
                m_jobs.remove(job);
                done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

template <typename T, typename Handler>
void CloudLibraryController::whenKeyringAnswers(QFuture<T> future, Handler handle)
{
    // Counted on its own because keyring calls do not go through run() and so have no entry in
    // m_jobs.
    ++m_keyringCalls;
    // The answer is dropped when the controller is gone by then.
    whenEnded(std::move(future), [guard = QPointer<CloudLibraryController>(this), handle = std::move(handle)](const QFuture<T>& done) mutable {
        if (!guard || done.isCanceled())
            return;
        // Lowered before the handler runs, so that a handler may start another keyring call.
        --guard->m_keyringCalls;
        if (done.resultCount() > 0)
            handle(done.result());
    });
}

bool CloudLibraryController::isSettled() const
{
    // Open jobs alone would not do: between two steps of a pass, or during the wait between two
    // polls, no job is registered, and m_busy or m_loginPending covers that gap. A retry or quiet
    // timer that is still waiting does not count as work.
    return m_jobs.isEmpty() && m_keyringCalls == 0 && !m_busy && !m_loginPending;
}

// Deletes on the transfer worker, so a large folder does not hold up the window and jobs queued
// earlier have finished with it. The folder leaves m_transferFolders at once because the
// destructor waits for the queued removal anyway.
void CloudLibraryController::removeLater(const QString& folder)
{
    m_transferPool.start([folder] { removeItemIgnoringErrors(folder); });
    m_transferFolders.remove(folder);
}

// Builds a fresh client for each use; workers get their own copy and share no client with the
// controller.
CloudLibraryClient CloudLibraryController::clientFor(const QString& origin) const
{
    CloudLibraryClient client(QUrl(origin), *m_deps.transport);
    client.setIdleTimeout(m_options.requestIdleTimeout);
    return client;
}

// ---- launch and triggers

void CloudLibraryController::loadSavedSession()
{
    // A sign-in begun while the keyring is still reading raises m_generation, so the late answer
    // cannot replace what the user has started since.
    const quint64 generation = m_generation;
    whenKeyringAnswers(m_deps.sessions->loadCloudSession(),
            [this, generation](const std::optional<CloudLibrarySession>& loaded) {
                if (m_generation != generation || !loaded)
                    return;
                publish(m_session, loaded);
                // Must come before the refresh: the startBackup that follows it reads m_enabled,
                // which is loaded here.
                loadAccountState(loaded->accountID);
                Q_EMIT backupMarksChanged();
                refresh([this] { startBackup(); });
            });
}

// A burst of edits leads to one attempt, a quiet period after the last of them. The attempt goes
// through retryUnlessBlocked and so respects the same blocks as the timer.
void CloudLibraryController::libraryChanged()
{
    // Each change starts the quiet period afresh; the call it replaces never runs.
    m_quietCall = m_deps.scheduler->callAfter(m_options.quietPeriod, [this] {
        QMetaObject::invokeMethod(this, &CloudLibraryController::retryUnlessBlocked, Qt::QueuedConnection);
    });
}

void CloudLibraryController::armRetryTimer()
{
    m_retryCall = m_deps.scheduler->callAfter(m_retryDelay, [this] {
        // Not from within the call itself, which the next one replaces.
        QMetaObject::invokeMethod(this, &CloudLibraryController::retryTick, Qt::QueuedConnection);
    });
}

// Armed again before anything else, so the timer goes on even when this tick has nothing to do.
void CloudLibraryController::retryTick()
{
    armRetryTimer();
    // Without the busy check, a tick during a long pass would set m_reschedule and cause a second
    // pass straight after the first.
    if (m_enabled && !m_busy)
        retryUnlessBlocked();
}

void CloudLibraryController::setRetryDelay(std::chrono::milliseconds delay)
{
    // The wait counts from now: from the end of the pass, or from the user's request.
    m_retryDelay = delay;
    armRetryTimer();
}

// A request by the user: it takes back any longer wait and goes past the block check, so it can
// try again after a full storage or a refused session.
void CloudLibraryController::backUpNow()
{
    setRetryDelay(m_options.retryInterval);
    startBackup();
}

// Automatic attempts stop here while the last pass left an issue that waiting will not cure. The
// issues stay until something calls startBackup directly, such as backUpNow, or a new sign-in
// clears them.
void CloudLibraryController::retryUnlessBlocked()
{
    for (const CloudBackupIssue& issue : std::as_const(m_backupIssues)) {
        if (issue.kind == CloudBackupIssue::Kind::storageFull || issue.kind == CloudBackupIssue::Kind::signIn)
            return;
    }
    startBackup();
}

// ---- account state

void CloudLibraryController::loadAccountState(const QString& accountID)
{
    const QVariant last = m_deps.defaults->object(lastBackupKey(accountID));
    std::optional<QDateTime> lastBackup;
    // A floating-point or a whole number is accepted. With anything else, or nothing stored, the
    // account has no last backup date.
    if (last.metaType().id() == QMetaType::Double || last.metaType().id() == QMetaType::LongLong)
        lastBackup = ReferenceDate::toDateTime(last.toDouble());
    publish(m_lastBackup, lastBackup);
    // An account without a stored choice counts as off, so nothing is uploaded until the user
    // turns backup on.
    publish(m_enabled, m_deps.defaults->boolean(enabledKey(accountID)).value_or(false));
    m_fingerprints = textMap(m_deps.defaults->object(fingerprintsKey(accountID)));
    m_revisions = textMap(m_deps.defaults->object(revisionsKey(accountID)));
}

// Both maps go out in one call, because they describe the same upload: the fingerprint says which
// content was stored, the revision under which mark the service holds it.
void CloudLibraryController::saveAccountState(const QString& accountID)
{
    m_deps.defaults->apply({{fingerprintsKey(accountID), variantMap(m_fingerprints)},
                            {revisionsKey(accountID), variantMap(m_revisions)}});
}

// A digest of the entry's JSON, compared to decide whether an entry must be sent. The same content
// has to give the same text each time, or unchanged entries would go up in every pass. It runs on
// workers as well as on the controller's thread, so it may use no controller state.
std::expected<QString, QString> CloudLibraryController::fingerprint(const LibraryEntry& entry)
{
    const auto object = entry.toJson();
    if (!object)
        return std::unexpected(object.error());
    // QJsonObject keeps its keys sorted, so the text has sorted keys at every level.
    return digestText(Sha256::of(QJsonDocument(*object).toJson(QJsonDocument::Compact)));
}

// Answers at once from what is known and never hashes here. If the cached fingerprint belongs to
// another revision, the answer is no for now and a background job starts; backupMarksChanged then
// tells listeners to ask again, and that call compares the fresh value.
bool CloudLibraryController::isBackedUp(const QUuid& entryID)
{
    const auto current = m_deps.store->summary(entryID);
    if (!current)
        return false;
    const LibraryEntrySummary& entry = *current;
    if (!m_session || isUnfinished(entry))
        return false;
    // Checked before any hashing: an entry without a stored fingerprint was never uploaded for
    // this account, so there is nothing to compare.
    const auto stored = m_fingerprints.constFind(uuidText(entry.id));
    if (stored == m_fingerprints.constEnd())
        return false;
    const auto known = m_knownFingerprints.constFind(entry.id);
    if (known != m_knownFingerprints.constEnd() && known->revision == entry.revision)
        return known->fingerprint == *stored;
    fingerprintInBackground(entry.id);
    return false;
}

void CloudLibraryController::fingerprintInBackground(const QUuid& id)
{
    const auto current = m_deps.store->summary(id);
    if (!current)
        return;
    // One job for each entry and revision is enough, however often isBackedUp is asked meanwhile.
    // A newer revision starts its own job and takes over the slot.
    const auto running = m_fingerprinting.constFind(id);
    if (running != m_fingerprinting.constEnd() && *running == current->revision)
        return;
    m_fingerprinting.insert(id, current->revision);
    // The snapshot is taken here, on the controller's thread, so the worker reads that and not the
    // live store.
    run(m_fingerprintPool, CloudCancellation(),
        [text = m_deps.store->textSnapshot(id)](const CloudCancellation&) -> std::expected<QString, QString> {
            const auto entry = text.entry();
            if (!entry)
                return std::unexpected(entry.error());
            return fingerprint(*entry);
        },
        [this, id, revision = current->revision](std::expected<QString, QString> worked) {
            // A newer revision may have taken the slot while this job ran; its mark must stay, or
            // the same work would be started twice.
            if (m_fingerprinting.value(id) == revision)
                m_fingerprinting.remove(id);
            if (!worked) {
                qCWarning(cloudLog) << "Entry fingerprint not worked out reason=" << worked.error();
                return;
            }
            // Stored with the revision it was worked out for. isBackedUp compares that revision,
            // so a result overtaken by an edit is not used.
            m_knownFingerprints.insert(id, KnownFingerprint{revision, *worked});
            announceBackupMarks();
        });
}

// The pass has just hashed this entry, so isBackedUp is spared a background job. An entry that is
// gone by now leaves no record.
void CloudLibraryController::noteFingerprint(const QUuid& id, const QString& fingerprint)
{
    if (const auto current = m_deps.store->summary(id))
        m_knownFingerprints.insert(id, KnownFingerprint{current->revision, fingerprint});
}

// Gathers announcements: if twenty jobs finish before the event loop gets to the queued call,
// listeners still receive one signal.
void CloudLibraryController::announceBackupMarks()
{
    if (std::exchange(m_marksAnnounced, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so that marks worked out in response to it can be
            // announced in their turn.
            m_marksAnnounced = false;
            Q_EMIT backupMarksChanged();
        },
        Qt::QueuedConnection);
}

// ---- listing

void CloudLibraryController::refresh(std::function<void()> done)
{
    // The callback runs even without a session, because callers hang their next step on it.
    if (!m_session) {
        if (done)
            done();
        return;
    }
    const quint64 generation = m_generation;
    const CloudLibrarySession session = *m_session;
    run(m_requestPool, CloudCancellation(),
        [client = clientFor(session.service), session](const CloudCancellation& cancel) {
            return client.listEntries(session, cancel);
        },
        [this, generation, done](CloudLibraryClient::Result<QList<CloudLibraryItem>> listed) {
            // Only publishing depends on the generation. The callback below runs on every outcome,
            // so endPass gets its turn even after a failed listing and does its own generation
            // check.
            if (m_generation == generation) {
                if (listed)
                    publish(m_items, std::move(*listed));
                else if (!listed.error().isCancelled())
                    publish(m_error, std::optional(listed.error().message()));
            }
            if (done)
                done();
        });
}

// ---- sign-in and sign-out

void CloudLibraryController::cancelSignIn()
{
    // A request under way is stopped through its token, and a poll still waiting for its time
    // through m_pollWait.
    if (m_login)
        m_login->cancel();
    m_login.reset();
    m_pollWait.reset();
    publish(m_loginPending, false);
    publish(m_message, std::optional<QString>());
    // Continuations that carry the old number now find themselves out of date, including listings
    // and keyring answers still on their way.
    ++m_generation;
}

void CloudLibraryController::requestSignIn(const QString& email)
{
    cancelSignIn();
    publish(m_error, std::optional<QString>());
    publish(m_message, std::optional<QString>());
    // Read now: a session stays with the service that issued it, whatever the field says later.
    const QUrl address(serviceAddress().trimmed(), QUrl::StrictMode);
    // An address without a usable origin is refused here, before the sign-in counts as pending and
    // before any request is sent.
    if (CloudLibraryClient::originOf(address).isEmpty()) {
        publish(m_error, std::optional(PlatformTexts::cloudServiceAddressRefused()));
        return;
    }
    publish(m_loginPending, true);
    // Reads m_generation after cancelSignIn has raised it, so this attempt carries the new number
    // and earlier attempts do not.
    auto signIn = std::make_shared<SignIn>(SignIn{m_generation, CloudLibraryClient(address, *m_deps.transport),
                                                  CloudCancellation(), {}});
    m_login = signIn->cancel;
    run(m_requestPool, signIn->cancel,
        [client = signIn->client, email](const CloudCancellation& cancel) {
            return client.requestSignInLink(email, cancel);
        },
        [this, signIn](CloudLibraryClient::Result<CloudLoginChallenge> challenge) {
            if (!challenge) {
                signInFailed(signIn, challenge.error());
                return;
            }
            if (m_generation != signIn->generation)
                return;
            // Kept in the shared attempt, from which each later poll takes it.
            signIn->challenge = *challenge;
            publish(m_message, std::optional(checkEmailText));
            waitAndPoll(signIn);
        });
}

void CloudLibraryController::waitAndPoll(const std::shared_ptr<SignIn>& signIn)
{
    // The expiry is checked before each wait, so the last poll may come up to one wait after
    // the link expired.
    const double nowMs = double(m_deps.now().toMSecsSinceEpoch());
    // The expiry is in milliseconds since the epoch and must lie strictly ahead: one equal to now
    // has expired. With a single millisecond left, one more wait and one more poll still follow.
    if (!(signIn->challenge.expiresAt > nowMs)) {
        signInFailed(signIn, CloudServiceFailure{linkExpiredText, 401});
        return;
    }
    m_pollWait = m_deps.scheduler->callAfter(m_options.pollInterval, [this, signIn] {
        QMetaObject::invokeMethod(this, [this, signIn] { poll(signIn); }, Qt::QueuedConnection);
    });
}

void CloudLibraryController::poll(const std::shared_ptr<SignIn>& signIn)
{
    // The attempt can be cancelled after the wait has fired but before this queued call runs; no
    // request is sent then.
    if (signIn->cancel.isCancelled()) {
        signInFailed(signIn, CloudCancelled{});
        return;
    }
    run(m_requestPool, signIn->cancel,
        [client = signIn->client, challenge = signIn->challenge](const CloudCancellation& cancel) {
            return client.pollSignIn(challenge, cancel);
        },
        [this, signIn](CloudLibraryClient::Result<std::optional<CloudLibrarySession>> polled) {
            if (!polled) {
                signInFailed(signIn, polled.error());
                return;
            }
            // A successful answer without a session means that the link is not confirmed yet. The
            // next wait checks the expiry again, which is what ends the polling of a link nobody
            // opens.
            if (!*polled) {
                waitAndPoll(signIn);
                return;
            }
            signInConfirmed(signIn, **polled);
        });
}

void CloudLibraryController::signInConfirmed(const std::shared_ptr<SignIn>& signIn, const CloudLibrarySession& session)
{
    if (signIn->cancel.isCancelled()) {
        signInFailed(signIn, CloudCancelled{});
        return;
    }
    if (m_generation != signIn->generation)
        return;
    // The session goes to the keyring before it is published. If saving fails, the attempt ends
    // with an error and no session is taken on.
    whenKeyringAnswers(m_deps.sessions->saveCloudSession(session),
            [this, signIn, session](const std::expected<void, CloudServiceFailure>& saved) {
                if (signIn->cancel.isCancelled() || m_generation != signIn->generation) {
                    // Abandoned while the keyring saved it: a cancelled sign-in leaves no
                    // session behind for the next start.
                    if (saved)
                        m_deps.sessions->removeCloudSessionIf(session);
                    // If the generation has moved on, cancelSignIn has already cleared this flag,
                    // and a newer attempt may have set it again.
                    if (m_generation == signIn->generation)
                        publish(m_loginPending, false);
                    return;
                }
                if (!saved) {
                    signInFailed(signIn, saved.error());
                    return;
                }
                m_login.reset();
                publish(m_session, std::optional(session));
                loadAccountState(session.accountID);
                Q_EMIT backupMarksChanged();
                // An old sign-in issue left in the list would keep retryUnlessBlocked from ever
                // starting an automatic pass for the new session.
                publish(m_backupIssues, QList<CloudBackupIssue>());
                publish(m_loginPending, false);
                publish(m_message, std::optional(signedInText));
                refresh([this] { startBackup(); });
            });
}

// An outdated attempt changes nothing, since m_login may belong to a newer one by now. A cancelled
// attempt ends without an error text.
void CloudLibraryController::signInFailed(const std::shared_ptr<SignIn>& signIn, const CloudError& error)
{
    if (m_generation != signIn->generation)
        return;
    if (!error.isCancelled())
        publish(m_error, std::optional(error.message()));
    m_login.reset();
    publish(m_loginPending, false);
}

// Only asks the worker to stop; the job's own handler still arrives and looks after its folder.
// m_busy is cleared at once, so callers raise m_generation first. Otherwise the old job's handler
// would act on the state of whatever starts next.
void CloudLibraryController::stopTransfer()
{
    if (m_transfer)
        m_transfer->cancel();
    m_transfer.reset();
    publish(m_restoreProgress, std::optional<std::pair<int, int>>());
    publish(m_busy, false);
    m_reschedule = false;
}

void CloudLibraryController::signOut(std::function<void()> done)
{
    // Kept for the handler below, which needs it to end the session at the service after m_session
    // has been cleared.
    const std::optional<CloudLibrarySession> old = m_session;
    // Stored as off, so signing in to this account again does not resume uploads until the user
    // asks for them.
    if (old)
        m_deps.defaults->set(enabledKey(old->accountID), false);
    cancelSignIn();
    stopTransfer();
    whenKeyringAnswers(m_deps.sessions->removeCloudSession(),
            [this, old, done](const std::expected<void, CloudServiceFailure>& removed) {
                // The session stays published if the keyring could not drop it, since the next
                // start would load it again.
                if (!removed) {
                    publish(m_error, std::optional(removed.error().message));
                    if (done)
                        done();
                    return;
                }
                // Whatever started while the keyring worked acted for the session now gone.
                cancelSignIn();
                stopTransfer();
                publish(m_session, std::optional<CloudLibrarySession>());
                publish(m_enabled, false);
                publish(m_lastBackup, std::optional<QDateTime>());
                publish(m_backupIssues, QList<CloudBackupIssue>());
                publish(m_items, QList<CloudLibraryItem>());
                if (!m_entryStatus.isEmpty()) {
                    m_entryStatus.clear();
                    // The null id stands for all entries, as the whole map was cleared.
                    Q_EMIT entryStatusChanged(QUuid());
                }
                // Only the copies in memory are cleared. The stored fingerprints and revisions
                // stay in the defaults, so after a later sign-in to the same account unchanged
                // entries are not sent again.
                m_fingerprints.clear();
                m_revisions.clear();
                m_conflicts.clear();
                m_replacing.clear();
                publish(m_error, std::optional<QString>());
                Q_EMIT backupMarksChanged();
                if (!old) {
                    if (done)
                        done();
                    return;
                }
                // Its answer and any failure are of no interest to anyone.
                run(m_requestPool, CloudCancellation(),
                    [client = clientFor(old->service), session = *old](const CloudCancellation& cancel) {
                        return client.endSession(session, cancel).has_value();
                    },
                    [done](bool) {
                        if (done)
                            done();
                    });
            });
}

// ---- backup

void CloudLibraryController::setAutomaticBackup(bool on)
{
    if (!m_session)
        return;
    publish(m_enabled, on);
    m_deps.defaults->set(enabledKey(m_session->accountID), on);
    if (on) {
        startBackup();
        return;
    }
    // Raised before the transfer is stopped, so that steps of the pass already queued drop out
    // when they run.
    ++m_generation;
    stopTransfer();
    publish(m_message, std::optional(pausedText));
}

// The single entry to a pass, for timers, edits and user actions alike. It does nothing while
// backup is off or nobody is signed in, so callers need not check.
void CloudLibraryController::startBackup()
{
    if (!m_enabled || !m_session)
        return;
    if (const auto& storageError = m_deps.store->storageError()) {
        publish(m_error, storageError);
        return;
    }
    // Any number of requests during a pass come down to one further pass, which picks up what the
    // running snapshot missed.
    if (m_busy) {
        m_reschedule = true;
        return;
    }
    auto pass = std::make_shared<Pass>();
    pass->generation = m_generation;
    pass->snapshot = m_deps.store->entries();
    pass->session = *m_session;
    publish(m_busy, true);
    // The error and the issues must start empty, because endPass judges the success of the pass by
    // them.
    publish(m_error, std::optional<QString>());
    publish(m_backupIssues, QList<CloudBackupIssue>());
    m_reschedule = false;
    m_transfer = pass->cancel;
    QMetaObject::invokeMethod(this, [this, pass] { passStep(pass); }, Qt::QueuedConnection);
}

void CloudLibraryController::nextEntry(const std::shared_ptr<Pass>& pass)
{
    ++pass->index;
    // One entry at a time, back to the event loop in between: a long library never holds
    // the window up.
    QMetaObject::invokeMethod(this, [this, pass] { passStep(pass); }, Qt::QueuedConnection);
}

void CloudLibraryController::passStep(const std::shared_ptr<Pass>& pass)
{
    // Ends the pass either way. finishBackup does nothing if the generation has changed, and frees
    // m_busy if only the token was cancelled.
    if (m_generation != pass->generation || pass->cancel.isCancelled()) {
        finishBackup(pass->generation);
        return;
    }
    // An empty library comes straight here and can still end as up to date.
    if (pass->index >= pass->snapshot.size()) {
        endPass(pass);
        return;
    }
    const LibraryEntrySummary& listed = pass->snapshot.at(pass->index);
    if (isUnfinished(listed)) {
        setEntryStatus(listed.id, waitingText);
        nextEntry(pass);
        return;
    }
    // As it stands now, read on a worker (or once library.json reads again): an entry removed
    // since the pass started has nothing to back up.
    m_deps.store->requestEntry(listed.id, this, [this, pass](const std::optional<LibraryEntry>& current) {
        // Checked again because reading the entry may take a while, and the user can pause or sign
        // out in between.
        if (m_generation != pass->generation || pass->cancel.isCancelled()) {
            finishBackup(pass->generation);
            return;
        }
        if (!current) {
            nextEntry(pass);
            return;
        }
        backUpEntry(pass, *current);
    });
}

// Sorts the entry into one of three outcomes: unchanged since its last upload, held back by a
// known conflict, or staged for upload. The first two need no worker and no network.
void CloudLibraryController::backUpEntry(const std::shared_ptr<Pass>& pass, const LibraryEntry& entry)
{
    const auto fingerprint = CloudLibraryController::fingerprint(entry);
    if (!fingerprint) {
        // An entry that cannot be turned into JSON is reported like any other failed entry, and
        // the pass goes on with the rest.
        entryFailed(pass, CloudFormatError{CloudFormatError::Kind::request, fingerprint.error()});
        return;
    }
    noteFingerprint(entry.id, *fingerprint);
    const auto stored = m_fingerprints.constFind(uuidText(entry.id));
    if (stored != m_fingerprints.constEnd() && *stored == *fingerprint) {
        // Back as it was last stored: what changed elsewhere no longer meets a change here.
        m_conflicts.remove(entry.id);
        setEntryStatus(entry.id, backedUpText);
        nextEntry(pass);
        return;
    }
    // Sending it again would only be refused again: it waits for the user's choice.
    if (const auto conflict = m_conflicts.constFind(entry.id); conflict != m_conflicts.constEnd()) {
        setEntryStatus(entry.id, conflictStatus);
        m_backupIssues.append(CloudBackupIssue(entry, *conflict));
        Q_EMIT changed();
        nextEntry(pass);
        return;
    }
    setEntryStatus(entry.id, preparingText);
    const QString library = m_deps.store->directory();
    const QString folder = CloudStagingFolders::newBackupFolder(library);
    // Noted so that the destructor can remove the folder if the job's result never gets handled.
    m_transferFolders.insert(folder);
    run(m_transferPool, pass->cancel,
        [entry, library, folder, client = clientFor(pass->session.service),
         session = pass->session](const CloudCancellation& cancel) -> std::expected<Staged, CloudError> {
            lowerThisThreadsPriority();
            // Only what the service lacks is copied; the first request that fails ends the
            // staging, before the rest of the audio is read.
            Staged staged;
            CloudLibraryManifest::StagingOptions options;
            options.cancel = cancel;
            // Answers whether a chunk must be copied, which is the reverse of whether the service
            // holds it. Of ten chunks with seven already there, three are copied and seven digests
            // land in staged.present. The lambda refers to locals of this job, so the options must
            // not outlive it.
            options.needsChunk = [&](const QString& digest) -> std::expected<bool, CloudError> {
                const auto exists = client.objectExists(digest, session, cancel);
                if (!exists)
                    return std::unexpected(exists.error());
                if (*exists)
                    staged.present.insert(digest);
                return !*exists;
            };
            auto manifest = CloudLibraryManifest::build(entry, library, folder, options);
            if (!manifest) {
                // Removed here on the worker, which is why uploadStaged only forgets the folder
                // when staging failed.
                removeItemIgnoringErrors(folder);
                return std::unexpected(manifest.error());
            }
            staged.manifest = std::move(*manifest);
            return staged;
        },
        [this, pass, fingerprint = *fingerprint, folder](std::expected<Staged, CloudError> staged) {
            uploadStaged(pass, fingerprint, folder, std::move(staged));
        });
}

void CloudLibraryController::uploadStaged(const std::shared_ptr<Pass>& pass, const QString& fingerprint,
                                          const QString& folder, std::expected<Staged, CloudError> staged)
{
    // Each early exit settles the folder in its own way: after a failed staging it is gone
    // already, while after a cancel or a change of generation it still holds chunks and goes to
    // removeLater.
    if (!staged) {
        m_transferFolders.remove(folder);
        entryFailed(pass, staged.error());
        return;
    }
    if (pass->cancel.isCancelled()) {
        removeLater(folder);
        entryFailed(pass, CloudCancelled{});
        return;
    }
    if (m_generation != pass->generation) {
        removeLater(folder);
        finishBackup(pass->generation);
        return;
    }
    // Still the staged entry, as the index does not move until the entry is finished.
    const LibraryEntrySummary& entry = pass->snapshot.at(pass->index);
    const QString id = uuidText(entry.id);
    // An entry last stored under revision A sends A along. One that has no recorded revision, or
    // that the user chose to put over the cloud's version, sends none.
    const auto recorded = m_revisions.constFind(id);
    // Stored over whatever the cloud holds only when the user has chosen so.
    const std::optional<QString> revision = recorded == m_revisions.constEnd() || m_replacing.contains(entry.id)
        ? std::nullopt
        : std::optional<QString>(*recorded);
    // Progress comes from the worker; each report finds its own way here.
    const CloudLibraryClient::Progress progress = [this, entryID = entry.id, generation = pass->generation](int done,
                                                                                                           int total) {
        QMetaObject::invokeMethod(
            this, [this, entryID, generation, done, total] { reportUploadProgress(entryID, generation, done, total); },
            Qt::QueuedConnection);
    };
    run(m_transferPool, pass->cancel,
        [client = clientFor(pass->session.service), staged = std::move(*staged), folder, revision,
         session = pass->session, progress](const CloudCancellation& cancel) {
            lowerThisThreadsPriority();
            // The chunks named in staged.present are not in the folder, so putEntry has to be told
            // about them.
            auto stored = client.putEntry(staged.manifest, folder, revision, session, progress, cancel, staged.present);
            removeItemIgnoringErrors(folder);
            return stored;
        },
        [this, pass, fingerprint, id, folder](CloudLibraryClient::Result<QString> stored) {
            m_transferFolders.remove(folder);
            // The maps may have been cleared or loaded for another account since, so a finished
            // upload from an outdated pass is not recorded in them.
            if (m_generation != pass->generation) {
                finishBackup(pass->generation);
                return;
            }
            if (!stored) {
                entryFailed(pass, stored.error());
                return;
            }
            // The fingerprint of the entry as the pass found it: an edit made meanwhile goes
            // up with the next pass.
            m_fingerprints.insert(id, fingerprint);
            m_revisions.insert(id, *stored);
            // The user's choice to overwrite holds for one upload; the next one names a revision
            // again.
            m_replacing.remove(pass->snapshot.at(pass->index).id);
            // Saved after each entry, so a pass that is interrupted does not send the finished
            // ones again.
            saveAccountState(pass->session.accountID);
            setEntryStatus(pass->snapshot.at(pass->index).id, backedUpText);
            Q_EMIT backupMarksChanged();
            nextEntry(pass);
        });
}

// Reports are posted by the same worker, before the upload's result, so they are handled first and
// cannot cover the final status text.
void CloudLibraryController::reportUploadProgress(const QUuid& entry, quint64 generation, int done, int total)
{
    if (m_generation != generation)
        return;
    setEntryStatus(entry, QStringLiteral("Uploading %1 of %2…").arg(done).arg(total));
}

// The common end for an entry that could not be stored. It decides between ending the pass
// quietly, recording a conflict and asking for a retry.
void CloudLibraryController::entryFailed(const std::shared_ptr<Pass>& pass, const CloudError& error)
{
    if (error.isCancelled() || m_generation != pass->generation) {
        finishBackup(pass->generation);
        return;
    }
    const LibraryEntrySummary& entry = pass->snapshot.at(pass->index);
    const CloudBackupIssue issue(entry, error);
    if (issue.kind == CloudBackupIssue::Kind::conflict) {
        // Remembered so that later passes hold the entry back until the user decides or its
        // content returns to what was last stored. The dereference relies on the conflict kind
        // arising only from a CloudServiceFailure.
        m_conflicts.insert(entry.id, *error.as<CloudServiceFailure>());
        setEntryStatus(entry.id, conflictStatus);
    } else {
        setEntryStatus(entry.id, needsRetryText);
    }
    m_backupIssues.append(issue);
    // The list was changed in place, without publish, so the signal is sent by hand.
    Q_EMIT changed();
    if (stopsThePass(error)) {
        endPass(pass);
        return;
    }
    nextEntry(pass);
}

void CloudLibraryController::endPass(const std::shared_ptr<Pass>& pass)
{
    if (m_generation != pass->generation) {
        finishBackup(pass->generation);
        return;
    }
    // m_busy stays set while the listing runs, so no other pass or restore can start before this
    // one has been judged.
    refresh([this, pass] {
        // Signed out or paused while the listing ran: nothing more is written for this pass.
        if (m_generation != pass->generation) {
            finishBackup(pass->generation);
            return;
        }
        // m_error was cleared when the pass began, so a failed listing counts against it just as a
        // failed entry or an open conflict does. Only a pass without either moves the last backup
        // date.
        if (!m_error && m_backupIssues.isEmpty()) {
            const QDateTime now = m_deps.now().toUTC();
            publish(m_lastBackup, std::optional(now));
            m_deps.defaults->set(lastBackupKey(pass->session.accountID), ReferenceDate::fromDateTime(now));
            publish(m_message, std::optional(upToDateText));
            // Success returns to the normal wait, while each failed pass doubles it. With an
            // interval of 2 minutes, three failures in a row give 4, 8 and 16 minutes, unless
            // longestRetryInterval caps them earlier.
            setRetryDelay(m_options.retryInterval);
        } else {
            // Offline, or with a service that fails, an automatic pass every two minutes
            // would only meet the same failure again.
            setRetryDelay(std::min(m_retryDelay * 2, m_options.longestRetryInterval));
        }
        finishBackup(pass->generation);
    });
}

// For an outdated pass stopTransfer has already cleared these fields, and a newer transfer may own
// them by now, so nothing is touched.
void CloudLibraryController::finishBackup(quint64 generation)
{
    if (m_generation != generation)
        return;
    publish(m_busy, false);
    m_transfer.reset();
    // Staging and hashing leave large freed buffers behind.
    ::malloc_trim(0);
    // Comes after m_busy is cleared; otherwise startBackup would only set the flag again.
    if (m_reschedule) {
        m_reschedule = false;
        startBackup();
    }
}

// ---- restore

void CloudLibraryController::restore(const CloudLibraryItem& item)
{
    startRestore(item, false);
}

// A copy arises whenever the entry's id is already in the library, for a plain restore too. What
// the flag adds is that the conflict is then settled in favour of this computer's version.
void CloudLibraryController::restoreCloudVersionAsCopy(const CloudLibraryItem& item)
{
    startRestore(item, true);
}

void CloudLibraryController::replaceCloudVersion(const QUuid& entryID)
{
    // Only an entry in conflict can be replaced. Taking it out of m_conflicts matters as well, as
    // backUpEntry would hold it back otherwise.
    if (!m_session || !m_conflicts.remove(entryID))
        return;
    // Makes the next upload go out without a revision.
    m_replacing.insert(entryID);
    dropIssue(entryID);
    startBackup();
}

void CloudLibraryController::dropIssue(const QUuid& entryID)
{
    // Works on a copy, so that publish can compare the lists and stay silent when no issue
    // matched.
    QList<CloudBackupIssue> issues = m_backupIssues;
    issues.removeIf([&](const CloudBackupIssue& issue) { return issue.id == entryID; });
    publish(m_backupIssues, issues);
}

void CloudLibraryController::cancelRestore()
{
    // Progress is set only while a restore runs, so this call cannot stop a backup.
    if (!m_restoreProgress)
        return;
    // Like a pause: whatever the restore still reports is dropped.
    ++m_generation;
    stopTransfer();
    publish(m_message, std::optional<QString>());
}

void CloudLibraryController::startRestore(const CloudLibraryItem& item, bool resolvesConflict)
{
    // A restore asked for during another transfer is dropped, not remembered as a backup would be.
    if (!m_session || m_busy)
        return;
    // Nothing is downloaded into a library that could not take it.
    if (const auto& storageError = m_deps.store->storageError()) {
        publish(m_message, std::optional<QString>());
        publish(m_error, storageError);
        return;
    }
    auto restore = std::make_shared<Restore>();
    restore->generation = m_generation;
    restore->item = item;
    restore->session = *m_session;
    restore->folder = CloudStagingFolders::newRestoreFolder(m_deps.store->directory());
    restore->resolvesConflict = resolvesConflict;
    m_transferFolders.insert(restore->folder);
    publish(m_busy, true);
    publish(m_error, std::optional<QString>());
    publish(m_message, std::optional<QString>(QStringLiteral("Restoring ") + item.title + QStringLiteral("…")));
    // Zero of zero marks the restore as running before the first report arrives; cancelRestore
    // depends on a value being here.
    publish(m_restoreProgress, std::optional(std::pair(0, 0)));
    m_transfer = restore->cancel;
    CloudLibraryClient::DownloadOptions options;
    // The download and the rebuilt audio must fit beside each other before a byte is written.
    options.beforeWriting = [freeSpace = m_deps.freeSpace, library = m_deps.store->directory()](
                                const CloudLibraryManifest& manifest) -> std::expected<void, CloudError> {
        const qint64 needed = manifest.restoreBytesNeeded();
        const std::optional<qint64> free = freeSpace(library);
        // An exact fit is enough: 500 MB needed with 500 MB free goes ahead, and one byte less is
        // refused before anything is written.
        if (!free || *free >= needed)
            return {};
        const QLocale locale;
        return std::unexpected(CloudServiceFailure{
            QStringLiteral("There is not enough free disk space to restore this item: it needs %1, and %2 is free.")
                .arg(locale.formattedDataSize(needed), locale.formattedDataSize(*free)),
            0});
    };
    options.progress = [this, generation = restore->generation](int done, int total) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, done, total] {
                // finishRestore does not raise the generation, so the second test is what keeps a
                // late report from bringing the progress back.
                if (m_generation == generation && m_restoreProgress)
                    publish(m_restoreProgress, std::optional(std::pair(done, total)));
            },
            Qt::QueuedConnection);
    };
    run(m_transferPool, restore->cancel,
        [client = clientFor(restore->session.service), item, folder = restore->folder, session = restore->session,
         options](const CloudCancellation& cancel) {
            lowerThisThreadsPriority();
            auto download = client.downloadEntry(item, folder, session, cancel, options);
            // Here, not on the main thread, which may be gone by now.
            if (!download)
                removeItemIgnoringErrors(folder);
            return download;
        },
        [this, restore](std::expected<CloudLibraryClient::Download, CloudError> download) {
            restoreDownloaded(restore, std::move(download));
            // Last, on every path: whatever the library did not take goes.
            removeLater(restore->folder);
            // Has to clear m_busy before the pass below, which would otherwise only be marked for
            // later.
            finishRestore(restore->generation);
            // The pass that stores both versions: the copy, and this computer's over the cloud's.
            if (restore->settledConflict)
                startBackup();
        });
}

// Puts a finished download into the library and updates the cloud marks to match. It leaves the
// folder and m_busy to its caller, so it can return early at any point.
void CloudLibraryController::restoreDownloaded(const std::shared_ptr<Restore>& restore,
                                               std::expected<CloudLibraryClient::Download, CloudError> download)
{
    const auto fail = [&](const QString& message, bool cancelled) {
        if (cancelled || m_generation != restore->generation)
            return;
        publish(m_error, std::optional(message));
        publish(m_message, std::optional<QString>());
    };
    // After a cancel or a sign-out, even a complete download does not enter the library.
    if (m_generation != restore->generation)
        return;
    if (!download) {
        fail(download.error().message(), download.error().isCancelled());
        return;
    }
    // A copy, since its id and title may change below while the manifest's entry keeps the
    // original id for the conflict and the fingerprint.
    LibraryEntry entry = download->manifest.entry;
    // Asked before the restore, because afterwards the id is in the library in either case.
    const bool underOwnID = !m_deps.store->summary(entry.id);
    if (!underOwnID) {
        // The entry already here keeps its id and content. One titled "Standup" comes back beside
        // it as "Standup (restored copy)".
        entry.id = QUuid::createUuid();
        entry.title = displayTitle(entry) + restoredCopySuffix;
    }
    if (const auto restored = m_deps.store->restore(entry, download->audioFolder); !restored) {
        fail(restored.error().message, false);
        return;
    }
    setEntryStatus(entry.id, restoredStatus);
    publish(m_message, std::optional(restoredMessage));
    if (!underOwnID) {
        const QUuid original = download->manifest.entry.id;
        // Unlike replaceCloudVersion this leaves m_replacing alone, so the coming upload names a
        // revision and does not go over whatever the cloud holds by then.
        if (restore->resolvesConflict && m_conflicts.remove(original)) {
            // The cloud's version is safe in the copy: this computer's version takes its
            // place, stored over exactly the revision just downloaded.
            m_revisions.insert(uuidText(original), download->revision);
            saveAccountState(restore->session.accountID);
            dropIssue(original);
            restore->settledConflict = true;
        }
        // The copy gets no fingerprint or revision: under its new id the cloud has no record of
        // it, and the next pass uploads it as a new entry.
        return;
    }
    // The entry is now what the cloud holds under that revision: the next upload of a change
    // must name it, so that a newer version from another computer is never overwritten, and
    // an unchanged entry is not sent back.
    if (const auto fingerprint = CloudLibraryController::fingerprint(download->manifest.entry)) {
        // Fingerprint and revision are recorded together, or not at all if the fingerprint could
        // not be worked out.
        const QString id = uuidText(entry.id);
        m_fingerprints.insert(id, *fingerprint);
        m_revisions.insert(id, download->revision);
        saveAccountState(restore->session.accountID);
        Q_EMIT backupMarksChanged();
    }
}

// Like finishBackup, it leaves the fields alone when the restore is outdated, as cancelling has
// cleared them already.
void CloudLibraryController::finishRestore(quint64 generation)
{
    if (m_generation != generation)
        return;
    publish(m_restoreProgress, std::optional<std::pair<int, int>>());
    publish(m_busy, false);
    m_transfer.reset();
}

} // namespace kestrelink
