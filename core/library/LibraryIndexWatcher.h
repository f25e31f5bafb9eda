#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace kestrelink {

// Tells when "library.json" may have been changed by someone else: a rename over it (a sync
// tool, a backup put back), an edit in place, a removal. Watches the library folder, which sees
// a new file take the index's name, and the index itself, which sees writes in place; the
// watch on the index follows the file that holds the name now.
//
// Every event is first shown to `isOwnVersion` (the store's own writes, a folder made for a
// recording): those that leave the index as the store knows it are dropped at once. Otherwise
// `settled` follows once no event came for `settle`, so that a file written in several pieces
// is read once, whole, rather than at each piece; a writer that never pauses is looked at after
// `longest` all the same.
class LibraryIndexWatcher : public QObject {
    Q_OBJECT
public:
    LibraryIndexWatcher(const QString& indexPath, std::function<bool()> isOwnVersion, QObject* parent = nullptr);

    static constexpr int settle = 150;
    static constexpr int longest = 1000;

Q_SIGNALS:
    void settled();

private:
    void changed();
    void followIndex();

    QString m_indexPath;
    std::function<bool()> m_isOwnVersion;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QTimer m_longest;
};

} // namespace kestrelink
