#include "core/library/LibraryIndexWatcher.h"

#include "core/common/Logging.h"
#include "core/library/LibraryIndexLinks.h"

#include <QFileInfo>

namespace kestrelink {

// The folder's and the index's watch, on the watcher's thread: it follows the index and tells
// of every event.
class LibraryIndexWatcher::Watch : public QObject {
    Q_OBJECT
public:
    explicit Watch(const QString& indexPath) : m_indexPath(indexPath), m_folder(QFileInfo(indexPath).absolutePath())
    {
        if (!m_watcher.addPath(m_folder))
            qCWarning(Logger::app()) << "Library folder not watched: outside changes are noticed when the index is next read path="
                                     << m_folder;
        // The folder that holds it sees the library folder itself replaced (a restore, a sync
        // tool putting a new one in its place).
        m_watcher.addPath(QFileInfo(m_folder).absolutePath());
        followIndex();
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &Watch::noticed);
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &Watch::noticed);
    }

Q_SIGNALS:
    void touched();

private:
    void noticed()
    {
        followIndex();
        Q_EMIT touched();
    }

    void followIndex()
    {
        // A watch stays with the file it was set on: after a rename over the index, or once it
        // was removed and made again, it is set anew on what the name holds now (through its
        // links, which the watch follows).
        m_watcher.removePath(m_indexPath);
        if (QFileInfo::exists(m_indexPath))
            m_watcher.addPath(m_indexPath);
        followLinks();
    }

    // A library.json that is a link changes where its links lie too: a file renamed over the
    // one it leads to, a link pointed elsewhere, the file it leads to made at last. Each folder
    // on the way is watched for as long as the way passes through it.
    void followLinks()
    {
        QStringList wanted;
        if (const auto links = LibraryIndexLinks::follow(m_indexPath); links && links->isLink()) {
            const QString library = QFileInfo(m_folder).canonicalFilePath();
            for (const QString& folder : links->folders()) {
                const QString canonical = QFileInfo(folder).canonicalFilePath();
                if (!canonical.isEmpty() && canonical != library && !wanted.contains(canonical))
                    wanted.append(canonical);
            }
        }
        for (const QString& folder : std::as_const(m_linkFolders)) {
            if (!wanted.contains(folder))
                m_watcher.removePath(folder);
        }
        m_linkFolders.clear();
        for (const QString& folder : std::as_const(wanted)) {
            if (m_watcher.directories().contains(folder) || m_watcher.addPath(folder))
                m_linkFolders.append(folder);
        }
    }

    const QString m_indexPath;
    const QString m_folder;
    QStringList m_linkFolders;
    QFileSystemWatcher m_watcher{this};
};

LibraryIndexWatcher::LibraryIndexWatcher(const QString& indexPath, QObject* parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settle);
    m_longest.setSingleShot(true);
    m_longest.setInterval(longest);
    const auto fire = [this] {
        m_settle.stop();
        m_longest.stop();
        Q_EMIT settled();
    };
    connect(&m_settle, &QTimer::timeout, this, fire);
    connect(&m_longest, &QTimer::timeout, this, fire);
    // Set here, so that a change made right after the store opened is seen, then handed over.
    m_watch = new Watch(indexPath);
    connect(m_watch, &Watch::touched, this, &LibraryIndexWatcher::changed, Qt::QueuedConnection);
    m_thread.setObjectName(QStringLiteral("Library index watch"));
    m_watch->moveToThread(&m_thread);
    // The watch goes with its thread, which lets go of it as it finishes.
    connect(&m_thread, &QThread::finished, m_watch, &QObject::deleteLater);
    m_thread.start();
}

LibraryIndexWatcher::~LibraryIndexWatcher()
{
    m_thread.quit();
    m_thread.wait();
}

void LibraryIndexWatcher::changed()
{
    // Even this process's own save is looked at once it settles: a change another program
    // made right after it may have come with the same event.
    m_settle.start();
    if (!m_longest.isActive())
        m_longest.start();
}

} // namespace kestrelink

#include "LibraryIndexWatcher.moc"
