#pragma once

#include "core/settings/SecretStore.h"

#include <QMap>
#include <QPair>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kestrelink::test {

// A password store in memory that a test can stop and refuse: `holdNextCheck` makes the next
// existence check of an account wait on the key store's worker until `release`, so the test
// can act while the page waits for an answer; `refuseWrites` makes saves and deletions fail
// as a broken keyring would. Locked (`setLocked`), it answers as the desktop's keyring does:
// reads and writes need the unlock prompt, and a removal skips the item yet reports success;
// the prompt unlocks or is dismissed (`setPromptUnlocks`) and can be held open
// (`holdNextPrompt`). It counts the questions it was asked.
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
        if (m_locked)
            return Status::interactionNotAllowed;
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
        if (m_locked)
            return Status::interactionNotAllowed;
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
        if (!m_locked)
            m_items.remove({service, account});
        return Status::success;
    }

    Status unlock(const QString&, const QString&) override
    {
        std::unique_lock lock(m_mutex);
        if (m_unavailable)
            return Status::unavailable;
        if (!m_locked)
            return Status::success;
        ++m_prompts;
        if (m_holdPrompt) {
            m_holdPrompt = false;
            m_promptUp = true;
            m_changed.notify_all();
            // Bounded: a caller that waits for the prompt on its own thread fails, not hangs.
            m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return !m_promptUp; });
            m_promptUp = false;
        }
        m_locked = !m_promptUnlocks;
        return m_locked ? Status::interactionNotAllowed : Status::success;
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
    // Lets a held check go on; also closes a held prompt, which would keep the key store from
    // ever finishing.
    void release()
    {
        std::unique_lock lock(m_mutex);
        m_holding = false;
        m_holdPrompt = false;
        m_promptUp = false;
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
    // What the user does in the unlock prompt: types the password, or dismisses it.
    void setPromptUnlocks(bool unlocks)
    {
        std::unique_lock lock(m_mutex);
        m_promptUnlocks = unlocks;
    }
    // The next prompt stays on screen until `closePrompt`.
    void holdNextPrompt()
    {
        std::unique_lock lock(m_mutex);
        m_holdPrompt = true;
    }
    bool isPromptUp()
    {
        std::unique_lock lock(m_mutex);
        return m_promptUp;
    }
    void closePrompt()
    {
        std::unique_lock lock(m_mutex);
        m_promptUp = false;
        m_changed.notify_all();
    }
    int prompts()
    {
        std::unique_lock lock(m_mutex);
        return m_prompts;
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
    bool m_promptUnlocks = true;
    bool m_holdPrompt = false;
    bool m_promptUp = false;
    int m_prompts = 0;
};

} // namespace kestrelink::test
