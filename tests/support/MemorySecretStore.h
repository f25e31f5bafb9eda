#pragma once

#include "core/settings/SecretStore.h"

#include <QMap>
#include <QMutex>
#include <QPair>

#include <functional>
#include <optional>

namespace kestrelink::test {

// A password store in memory, for suites that need keys but not the desktop's keyring. A
// test may make it misbehave the ways a real keyring can.
class MemorySecretStore final : public SecretStore {
public:
    // What a write really keeps of the value (a keyring that mangles it); unset: the value.
    std::function<QString(const QString&)> storedForm;
    // Items whose removal fails with this status while set; they stay stored.
    std::optional<Status> removeFailure;
    // Every write (update and add) fails with this status while set; nothing is stored.
    std::optional<Status> writeFailure;
    // Runs on the caller's thread before each write or removal: a keyring that takes its time.
    std::function<void()> beforeChange;

    ReadResult read(const QString& service, const QString& account, bool) override
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_items.find({service, account});
        if (it == m_items.end())
            return {Status::itemNotFound, std::nullopt};
        return {Status::success, it.value()};
    }
    Status exists(const QString& service, const QString& account) override
    {
        QMutexLocker lock(&m_mutex);
        return m_items.contains({service, account}) ? Status::success : Status::itemNotFound;
    }
    Status update(const QString& service, const QString& account, const QString& value) override
    {
        if (beforeChange)
            beforeChange();
        QMutexLocker lock(&m_mutex);
        if (writeFailure)
            return *writeFailure;
        if (!m_items.contains({service, account}))
            return Status::itemNotFound;
        m_items[{service, account}] = storedForm ? storedForm(value) : value;
        return Status::success;
    }
    Status add(const QString& service, const QString& account, const QString& value) override
    {
        if (beforeChange)
            beforeChange();
        QMutexLocker lock(&m_mutex);
        if (writeFailure)
            return *writeFailure;
        m_items[{service, account}] = storedForm ? storedForm(value) : value;
        return Status::success;
    }
    Status remove(const QString& service, const QString& account) override
    {
        if (beforeChange)
            beforeChange();
        QMutexLocker lock(&m_mutex);
        if (removeFailure && m_items.contains({service, account}))
            return *removeFailure;
        m_items.remove({service, account});
        return Status::success;
    }

private:
    QMutex m_mutex;
    QMap<QPair<QString, QString>, QString> m_items;
};

} // namespace kestrelink::test
