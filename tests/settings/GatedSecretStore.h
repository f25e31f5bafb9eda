#pragma once

#include "core/settings/SecretStore.h"

#include <QMap>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace kestrelink::test {

// A password store in memory that a test can stop and refuse: `holdNextCheck` makes the next
// existence check of an account wait on the key store's worker until `release`, so the test
// can act while the page waits for an answer; `refuseWrites` makes saves and deletions fail
// as a locked or broken keyring would. It counts the questions it was asked.
class GatedSecretStore final : public SecretStore {
public:
    ReadResult read(const QString& service, const QString& account, bool allowInteraction) override
    {
        std::unique_lock lock(m_mutex);
        if (m_unavailable)
            return {Status::unavailable, std::nullopt};
        if (!allowInteraction)
            ++m_silentReads[account];
        const auto it = m_items.find({service, account});
        if (it == m_items.end())
            return {Status::itemNotFound, std::nullopt};
        if (m_locked && !allowInteraction)
            return {Status::interactionNotAllowed, std::nullopt};
        return {Status::success, it.value()};
    }

    Status exists(const QString& service, const QString& account) override
    {
        std::unique_lock lock(m_mutex);
        ++m_checks[account];
        if (m_heldAccount == account) {
            m_heldAccount.reset();
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_holding; });
        }
        if (m_unavailable)
            return Status::unavailable;
        if (!m_items.contains({service, account}))
            return Status::itemNotFound;
        return m_locked ? Status::interactionNotAllowed : Status::success;
    }

    Status update(const QString& service, const QString& account, const QString& value) override
    {
        std::unique_lock lock(m_mutex);
        if (m_unavailable)
            return Status::unavailable;
        if (m_refuseWrites)
            return Status::failed;
        if (!m_items.contains({service, account}))
            return Status::itemNotFound;
        m_items[{service, account}] = value;
        return Status::success;
    }

    Status add(const QString& service, const QString& account, const QString& value) override
    {
        std::unique_lock lock(m_mutex);
        if (m_unavailable)
            return Status::unavailable;
        if (m_refuseWrites)
            return Status::failed;
        m_items[{service, account}] = value;
        return Status::success;
    }

    Status remove(const QString& service, const QString& account) override
    {
        std::unique_lock lock(m_mutex);
        if (m_unavailable)
            return Status::unavailable;
        if (m_refuseWrites)
            return Status::failed;
        m_items.remove({service, account});
        return Status::success;
    }

    // Test side.
    void put(const QString& account, const QString& value)
    {
        std::unique_lock lock(m_mutex);
        m_items[{QStringLiteral("com.kestrelink.app"), account}] = value;
    }
    std::optional<QString> stored(const QString& account)
    {
        std::unique_lock lock(m_mutex);
        const auto it = m_items.find({QStringLiteral("com.kestrelink.app"), account});
        return it == m_items.end() ? std::nullopt : std::optional<QString>(it.value());
    }
    void holdNextCheck(const QString& account)
    {
        std::unique_lock lock(m_mutex);
        m_heldAccount = account;
    }
    bool isHolding()
    {
        std::unique_lock lock(m_mutex);
        return m_holding;
    }
    void release()
    {
        std::unique_lock lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    void setRefuseWrites(bool refuse)
    {
        std::unique_lock lock(m_mutex);
        m_refuseWrites = refuse;
    }
    // As if no Secret Service ran: every call answers unavailable.
    void setUnavailable(bool unavailable)
    {
        std::unique_lock lock(m_mutex);
        m_unavailable = unavailable;
    }
    // Items stay but cannot be read without a prompt.
    void setLocked(bool locked)
    {
        std::unique_lock lock(m_mutex);
        m_locked = locked;
    }
    int checks(const QString& account)
    {
        std::unique_lock lock(m_mutex);
        return m_checks.value(account);
    }
    int totalQuestions()
    {
        std::unique_lock lock(m_mutex);
        int total = 0;
        for (int count : m_checks)
            total += count;
        for (int count : m_silentReads)
            total += count;
        return total;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QMap<QPair<QString, QString>, QString> m_items;
    QMap<QString, int> m_checks;
    QMap<QString, int> m_silentReads;
    std::optional<QString> m_heldAccount;
    bool m_holding = false;
    bool m_refuseWrites = false;
    bool m_locked = false;
    bool m_unavailable = false;
};

} // namespace kestrelink::test
