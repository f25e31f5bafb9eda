#pragma once

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kestrelink {

// Writes one settings file whole, atomically and synced, from the values of the last store that
// changed it. One writer serves every store over the same file in this process, so that a store
// opening the file reads what another one set a moment ago. Writes run on a thread shared by
// every settings file, one at a time, so a write never waits behind the disk on the caller's
// thread unless the caller asks to (`writeNow`).
//
// The file's folder is made private to the user (0700) at the first write, and the file is
// written readable by its owner only (0600).
class SettingsFileWriter : public std::enable_shared_from_this<SettingsFileWriter> {
public:
    // The writer of `path`, shared while anyone holds it.
    static std::shared_ptr<SettingsFileWriter> forFile(const QString& path);

    explicit SettingsFileWriter(QString path);
    SettingsFileWriter(const SettingsFileWriter&) = delete;
    SettingsFileWriter& operator=(const SettingsFileWriter&) = delete;

    const QString& path() const { return m_path; }

    // What the next write puts into the file, in place of anything not yet written. With
    // `moveAside` the file found there (one that could not be read) is first renamed with a
    // ".unreadable-<date>" suffix, never overwritten; the wish lasts until a write does it.
    void setPending(QVariantMap values, bool moveAside);
    // Starts writing on the writers' thread.
    void writeSoon();
    // Writes on the calling thread whatever is still to be written, after any write under way.
    // True when the file holds the last values handed in. A failed write keeps its values for
    // the next attempt.
    bool writeNow();
    // The same, then forgets values that could not be written: the caller reads the file next.
    void settle();

private:
    struct Job {
        QVariantMap values;
        bool moveAside = false;
    };

    bool writePending();
    bool write(const Job& job);

    const QString m_path;
    // Guards `m_pending` and `m_queued`.
    QMutex m_mutex;
    std::optional<Job> m_pending;
    bool m_queued = false;
    // Held for each write, so that writes end in the order their values were taken.
    QMutex m_writing;
    bool m_lastWriteHeld = true;
    bool m_folderChecked = false;
};

} // namespace kestrelink
