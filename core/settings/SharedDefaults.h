#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrelink {

class UserDefaults;

// A suite that another process reads and writes as well. UserDefaults keeps its file in memory
// and rewrites it whole from there, so two processes using it plainly would undo each other's
// keys. Through this access every reading loads the file first, and every change takes the lock
// file beside the suite, loads the file, changes it and writes it atomically before letting the
// lock go: a change is on disk when it returns, and it never drops a key the other side wrote.
//
// A plain value over the store; the lock is held only inside `change` and `removeIfEqual`, so
// two instances (in one process or two) over one suite exclude each other.
class SharedDefaults {
public:
    static constexpr std::chrono::milliseconds defaultLockTimeout{5000};

    explicit SharedDefaults(UserDefaults& defaults,
                            std::chrono::milliseconds lockTimeout = defaultLockTimeout);

    // One reading of the suite together with the changes made to it so far. Typed reads give
    // nothing for a value of another type.
    class Values {
    public:
        std::optional<QString> string(const QString& key) const;
        std::optional<bool> boolean(const QString& key) const;
        // A finite number, stored as an integer or a floating number.
        std::optional<double> number(const QString& key) const;
        std::optional<QByteArray> data(const QString& key) const;

        void set(const QString& key, const QVariant& value);
        void remove(const QString& key);

    private:
        friend class SharedDefaults;
        explicit Values(const UserDefaults& store) : m_store(&store) {}
        QVariant value(const QString& key) const;

        const UserDefaults* m_store;
        // An invalid value marks a removed key.
        QVariantMap m_changes;
    };

    // Loads the suite from disk and reads it.
    Values read() const;

    // Under the lock: loads the suite, runs `edit` on it and writes what it changed (nothing when
    // it changed nothing). False when the lock could not be taken within the timeout or the file
    // could not be written; the suite on disk is unchanged then.
    bool change(const std::function<void(Values&)>& edit) const;

    enum class Removal { removed, keptOther, failed };
    // Removes `key` only while it still holds exactly `data`, under the lock: a value that
    // replaced the one the caller read stays for the next reader.
    Removal removeIfEqual(const QString& key, const QByteArray& data) const;

    QString lockFilePath() const;

private:
    UserDefaults* m_defaults;
    std::chrono::milliseconds m_lockTimeout;
};

} // namespace kestrelink
