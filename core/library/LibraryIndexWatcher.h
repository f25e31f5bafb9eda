#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>


namespace kestrelink {

// Tells when "library.json" may have been changed by someone else: a rename over it (a sync
// tool, a backup put back), an edit in place, a removal. Watches the library folder, which sees
// a new file take the index's name, and the index itself, which sees writes in place; the
// watch on the index follows the file that holds the name now.
//
// Once no event came for `settle`, `settled` follows, and the store looks at the index on a
// worker (the store's own writes, a folder made for a recording leave it as the store knows
// it): a file written in several pieces is read once, whole, rather than at each piece, and
// another program's change that came right after one of the store's own writes is not taken
// for part of it. A writer that never pauses is looked at after `longest` all the same.
//
// The watch itself lives on a thread of its own: following the index means taking the watch
// off the file the name held and setting it on the new one at every rename over it (each of
// the store's own writes), and the kernel can take milliseconds to let go of a watch.
class LibraryIndexWatcher : public QObject {
    Q_OBJECT
public:
    explicit LibraryIndexWatcher(const QString& indexPath, QObject* parent = nullptr);
    ~LibraryIndexWatcher() override;

    static constexpr int settle = 150;
    static constexpr int longest = 1000;

    // Something besides the watch says the index may have changed (a read met another version
    // than it expected): looked at once it has settled, as a change the watch saw would be.
    void notice() { changed(); }

Q_SIGNALS:
    void settled();

private:
    class Watch;

    void changed();

    QThread m_thread;
    Watch* m_watch = nullptr;
    QTimer m_settle;
    QTimer m_longest;
};

} // namespace kestrelink
