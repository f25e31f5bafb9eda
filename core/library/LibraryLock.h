#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// Who writes a library folder: the process that holds its lock file. The hold is the
// kernel's lock on the open file (flock), kept for the holder's whole life, so it ends with
// the process however that ends; what the file says (a process id, or nothing at all after a
// crash or a power loss) never decides who holds it. The file is readable by its owner only
// from its first moment.
class LibraryLock {
public:
    enum class Outcome { held, heldElsewhere, failed };

    explicit LibraryLock(QString path);
    // Lets the library go.
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    // One attempt, without waiting.
    Outcome acquire();
    bool isHeld() const { return m_fd >= 0; }
    // Why the lock file could not be used, after `failed`.
    const QString& errorString() const { return m_error; }
    // The process id the holder wrote, after `heldElsewhere`, when it could be read: for the
    // log only.
    const std::optional<qint64>& holderProcessId() const { return m_holder; }

private:
    QString m_path;
    int m_fd = -1;
    QString m_error;
    std::optional<qint64> m_holder;
};

} // namespace kestrelink
