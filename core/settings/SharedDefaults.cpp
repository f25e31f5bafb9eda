/*
 * Gives two processes safe turns at one UserDefaults file. A change runs in a fixed order: take
 * the lock, reload, let the callback record its edits in a Values object, apply them to the store,
 * flush, and release the lock on return. Values is an overlay: its reads look at the recorded
 * edits first and then at the store, so a callback sees its own changes before they are applied.
 */
#include "core/settings/SharedDefaults.h"

#include "core/common/Logging.h"
#include "core/settings/UserDefaults.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <cmath>

namespace kestrelink {

namespace {

// QLockFile's own waiting starts at 100 ms between attempts; a hand-off between two processes
// holds the lock for a few milliseconds only, so it is polled far more often here.
constexpr unsigned long kPollMilliseconds = 2;

// Tries at least once even with a zero timeout, because the deadline is looked at only after a
// failed attempt.
bool acquire(QLockFile& lock, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        // One attempt; it also clears the lock of a holder that died.
        if (lock.tryLock(0))
            return true;
        // LockFailedError means that another holder has the lock, which is worth waiting for.
        // Other errors, such as missing permission, end the wait at once.
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        QThread::msleep(kPollMilliseconds);
    }
}

} // namespace

SharedDefaults::SharedDefaults(UserDefaults& defaults, std::chrono::milliseconds lockTimeout)
    : m_defaults(&defaults), m_lockTimeout(lockTimeout)
{
}

QString SharedDefaults::lockFilePath() const
{
    return m_defaults->filePath() + QStringLiteral(".lock");
}

SharedDefaults::Values SharedDefaults::read() const
{
    m_defaults->reload();
    // The result points at the store and copies nothing, so it must not outlive the store, and a
    // later reload changes what it returns.
    return Values(*m_defaults);
}

// The callback runs with the lock held. It must not call change on the same suite, since that
// inner call would wait for this lock until its timeout and fail.
bool SharedDefaults::change(const std::function<void(Values&)>& edit) const
{
    // The lock file lies beside the suite, so its directory must exist before the lock can be
    // created.
    QDir().mkpath(QFileInfo(m_defaults->filePath()).absolutePath());
    QLockFile lock(lockFilePath());
    if (!acquire(lock, m_lockTimeout)) {
        qCWarning(Logger::appGroup()) << "Shared suite is locked, change not made suite="
                                      << m_defaults->suiteName() << "error=" << lock.error();
        return false;
    }
    // Reloading has to come after the lock is taken; before it, the other side could still write
    // between the reading and the change.
    m_defaults->reload();
    Values values(*m_defaults);
    edit(values);
    if (values.m_changes.isEmpty())
        return true;
    // On disk before the lock goes: the other side reads the file, not this store's memory.
    m_defaults->apply(values.m_changes);
    if (m_defaults->flush())
        return true;
    // The store's memory must not claim what the file does not hold.
    m_defaults->reload();
    return false;
}

SharedDefaults::Removal SharedDefaults::removeIfEqual(const QString& key, const QByteArray& data) const
{
    bool removed = false;
    const bool done = change([&](Values& values) {
        // A missing key or a value of another type reads as an empty optional, which never equals
        // data, not even when data is empty. Both cases end as keptOther.
        if (values.data(key) == data) {
            values.remove(key);
            removed = true;
        }
    });
    // Checked before the flag, because the callback may have set removed although the write then
    // failed.
    if (!done)
        return Removal::failed;
    return removed ? Removal::removed : Removal::keptOther;
}

QVariant SharedDefaults::Values::value(const QString& key) const
{
    const auto changed = m_changes.constFind(key);
    // Finding the entry is what counts, not its validity: a removed key is present with an invalid
    // value and must not fall through to the store.
    if (changed != m_changes.cend())
        return *changed;
    return m_store->object(key);
}

std::optional<QString> SharedDefaults::Values::string(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

std::optional<bool> SharedDefaults::Values::boolean(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return stored.toBool();
}

std::optional<double> SharedDefaults::Values::number(const QString& key) const
{
    const QVariant stored = value(key);
    double number = 0;
    switch (stored.metaType().id()) {
    case QMetaType::Double:
        number = stored.toDouble();
        break;
    // A plain int can occur here when it was set during the same change, before the store has
    // turned it into a 64-bit integer.
    case QMetaType::Int:
    case QMetaType::LongLong:
        number = double(stored.toLongLong());
        break;
    default:
        return std::nullopt;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<QByteArray> SharedDefaults::Values::data(const QString& key) const
{
    const QVariant stored = value(key);
    if (stored.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return stored.toByteArray();
}

void SharedDefaults::Values::set(const QString& key, const QVariant& value)
{
    m_changes.insert(key, value);
}

void SharedDefaults::Values::remove(const QString& key)
{
    m_changes.insert(key, QVariant());
}

} // namespace kestrelink
