/*
 * Runs every read, write and removal of the stored session as a job on a one-thread pool, so jobs
 * run in the order they were queued and no two use the SecretStore at once. The public methods
 * hand their work to enqueue, which returns a future that the job fulfils on the worker. The jobs
 * use `this`, so the destructor waits until the queue is empty.
 */
#include "core/cloud/CloudSessionStore.h"

#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"

#include <QPromise>

namespace kestrelink {

namespace {

const QString serviceName = QString::fromLatin1(CloudSessionStore::kService);
const QString accountName = QString::fromLatin1(CloudSessionStore::kAccount);

} // namespace

CloudSessionStore::CloudSessionStore(std::unique_ptr<SecretStore> store)
    : m_store(std::move(store))
{
    // removeCloudSessionIf relies on the single thread: no other job of this store can run between
    // its read and its remove.
    m_queue.setMaxThreadCount(1);
    // A negative timeout keeps the idle worker thread from expiring.
    m_queue.setExpiryTimeout(-1);
    m_queue.setObjectName(QStringLiteral("com.kestrelink.cloud.keyring"));
}

CloudSessionStore::~CloudSessionStore()
{
    m_queue.waitForDone();
}

template <typename T, typename Work>
QFuture<T> CloudSessionStore::enqueue(Work work)
{
    // A QPromise can be moved but not copied. The shared pointer makes the job copyable and keeps
    // the promise alive until the job has run.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    m_queue.start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

void CloudSessionStore::waitForQueue()
{
    // An empty job finishes only after those queued before it. Called on the worker itself, this
    // would block for ever.
    enqueue<bool>([] { return true; }).waitForFinished();
}

QFuture<std::optional<CloudLibrarySession>> CloudSessionStore::loadCloudSession()
{
    return enqueue<std::optional<CloudLibrarySession>>([this]() -> std::optional<CloudLibrarySession> {
        const SecretStore::ReadResult read = m_store->read(serviceName, accountName, false);
        if (read.status != SecretStore::Status::success || !read.value)
            return std::nullopt;
        return CloudLibrarySession::fromStoredJson(read.value->toUtf8());
    });
}

QFuture<std::expected<void, CloudServiceFailure>> CloudSessionStore::saveCloudSession(const CloudLibrarySession& session)
{
    using Outcome = std::expected<void, CloudServiceFailure>;
    return enqueue<Outcome>([this, session]() -> Outcome {
        const CloudServiceFailure failure{PlatformTexts::cloudSessionNotSaved(), 0};
        const auto json = session.toStoredJson();
        if (!json)
            return std::unexpected(failure);
        const QString value = QString::fromUtf8(*json);
        SecretStore::Status status = m_store->update(serviceName, accountName, value);
        // Only a missing item leads to add(); another failure of update() goes unchanged to the
        // check below.
        if (status == SecretStore::Status::itemNotFound)
            status = m_store->add(serviceName, accountName, value);
        if (status != SecretStore::Status::success) {
            qCWarning(Logger::keychain()) << "Cloud session not saved status=" << int(status);
            return std::unexpected(failure);
        }
        return {};
    });
}

QFuture<std::expected<void, CloudServiceFailure>> CloudSessionStore::removeCloudSession()
{
    using Outcome = std::expected<void, CloudServiceFailure>;
    return enqueue<Outcome>([this]() -> Outcome {
        const SecretStore::Status status = m_store->remove(serviceName, accountName);
        if (status != SecretStore::Status::success && status != SecretStore::Status::itemNotFound) {
            qCWarning(Logger::keychain()) << "Cloud session not removed status=" << int(status);
            return std::unexpected(CloudServiceFailure{PlatformTexts::cloudSessionNotRemoved(), 0});
        }
        return {};
    });
}

QFuture<bool> CloudSessionStore::removeCloudSessionIf(const CloudLibrarySession& session)
{
    return enqueue<bool>([this, session] {
        const SecretStore::ReadResult read = m_store->read(serviceName, accountName, false);
        // The comparison covers all five fields, so a newer session of the same account with
        // another token is left in place.
        if (read.status != SecretStore::Status::success || !read.value
            || CloudLibrarySession::fromStoredJson(read.value->toUtf8()) != session)
            return false;
        const SecretStore::Status status = m_store->remove(serviceName, accountName);
        if (status != SecretStore::Status::success && status != SecretStore::Status::itemNotFound)
            qCWarning(Logger::keychain()) << "Abandoned cloud session not removed status=" << int(status);
        // True even when remove() failed: the result says that the session was found, not that it
        // is gone.
        return true;
    });
}

} // namespace kestrelink
