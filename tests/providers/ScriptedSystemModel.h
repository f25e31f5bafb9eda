/*
 * Gives tests a text model whose answers are fixed in advance. A test fills in the public fields,
 * the code under test makes sessions and streams from them, and the test then reads the log to see
 * what was asked. Sessions read the script through a reference to their model, so they must not
 * outlive it, while the log is jointly owned and may. The script fields are read without a lock,
 * so set them before a response starts on another thread.
 */
#pragma once

#include "core/ai/SystemLanguageModel.h"

#include <QStringList>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace kestrelink::test {

// A system text model that answers from a script and records what it was asked.
class ScriptedSystemModel final : public SystemLanguageModel {
public:
    // Take the mutex before reading any of this while a session may still be running on another
    // thread.
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        QStringList sessionInstructions;
        QStringList prompts;
        std::vector<SystemModelOptions> options;
        int prewarms = 0;
        int cancels = 0;
    };

    OnDeviceModelAvailability availabilityValue = OnDeviceModelAvailability::available;
    bool countsTokens = false;
    std::map<QString, int> tokens; // by text; unknown texts count 1
    // When set, it wins over the token table, so counting fails for whatever text is given.
    std::optional<SystemModelError> tokenError;
    std::optional<int> context;
    QStringList snapshots;
    // Reached only if the callback accepted all the snapshots and waitForCancel is off, since that
    // branch returns first.
    std::optional<SystemModelError> endError;
    // After the snapshots, wait until the session is cancelled, then report the cancellation.
    bool waitForCancel = false;
    std::shared_ptr<Log> log = std::make_shared<Log>();

    OnDeviceModelAvailability availability() const override { return availabilityValue; }
    bool canCountTokens() const override { return countsTokens; }
    std::expected<int, SystemModelError> tokenCount(const QString& text) const override
    {
        if (tokenError)
            return std::unexpected(*tokenError);
        const auto it = tokens.find(text);
        return it == tokens.end() ? 1 : it->second;
    }
    std::optional<int> contextSize() const override { return context; }
    std::unique_ptr<SystemLanguageModelSession> makeSession(const QString& instructions) override
    {
        {
            std::lock_guard lock(log->mutex);
            log->sessionInstructions.append(instructions);
        }
        return std::make_unique<Session>(*this);
    }

private:
    class Session final : public SystemLanguageModelSession {
    public:
        explicit Session(const ScriptedSystemModel& model) : m_model(model), m_log(model.log) {}

        std::expected<void, SystemModelError> streamResponse(
            const QString& prompt, const SystemModelOptions& options,
            const std::function<bool(const QString&)>& onSnapshot) override
        {
            {
                // The lock ends before the callback runs. Held any longer, it would deadlock a
                // callback that calls cancel(), which takes the same mutex.
                std::lock_guard lock(m_log->mutex);
                m_log->prompts.append(prompt);
                m_log->options.push_back(options);
            }
            for (const QString& snapshot : m_model.snapshots) {
                if (!onSnapshot(snapshot))
                    return std::unexpected(SystemModelError{SystemModelError::Kind::cancelled, {}});
            }
            if (m_model.waitForCancel) {
                std::unique_lock lock(m_log->mutex);
                // The predicate also catches a cancel() that came before the wait, and ignores one
                // meant for another session on the same log. There is no timeout.
                m_log->changed.wait(lock, [this] { return m_cancelled; });
                return std::unexpected(SystemModelError{SystemModelError::Kind::cancelled, {}});
            }
            if (m_model.endError)
                return std::unexpected(*m_model.endError);
            return {};
        }
        void prewarm() override
        {
            std::lock_guard lock(m_log->mutex);
            ++m_log->prewarms;
        }
        void cancel() override
        {
            std::lock_guard lock(m_log->mutex);
            ++m_log->cancels;
            m_cancelled = true;
            // Wakes all waiters because sessions of one model share the condition variable, and a
            // single wake-up could reach the wrong one.
            m_log->changed.notify_all();
        }

    private:
        const ScriptedSystemModel& m_model;
        std::shared_ptr<Log> m_log;
        bool m_cancelled = false; // guarded by the log's mutex
    };
};

} // namespace kestrelink::test
