#include "core/library/LibraryIndexWatcher.h"

#include "core/common/Logging.h"

#include <QFileInfo>

namespace kestrelink {

LibraryIndexWatcher::LibraryIndexWatcher(const QString& indexPath, std::function<bool()> isOwnVersion, QObject* parent)
    : QObject(parent), m_indexPath(indexPath), m_isOwnVersion(std::move(isOwnVersion))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settle);
    m_longest.setSingleShot(true);
    m_longest.setInterval(longest);
    const auto fire = [this] {
        m_settle.stop();
        m_longest.stop();
        // Quiet again, or the same as before after all (a file written back as it was).
        if (!m_isOwnVersion())
            Q_EMIT settled();
    };
    connect(&m_settle, &QTimer::timeout, this, fire);
    connect(&m_longest, &QTimer::timeout, this, fire);
    const QString folder = QFileInfo(indexPath).absolutePath();
    if (!m_watcher.addPath(folder))
        qCWarning(Logger::app()) << "Library folder not watched: outside changes are noticed when the index is next read path=" << folder;
    followIndex();
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        followIndex();
        changed();
    });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        followIndex();
        changed();
    });
}

void LibraryIndexWatcher::followIndex()
{
    // A watch stays with the file it was set on: after a rename over the index, or once it was
    // removed and made again, it is set anew on what the name holds now.
    m_watcher.removePath(m_indexPath);
    if (QFileInfo::exists(m_indexPath))
        m_watcher.addPath(m_indexPath);
}

void LibraryIndexWatcher::changed()
{
    if (m_isOwnVersion()) {
        return;
    }
    m_settle.start();
    if (!m_longest.isActive())
        m_longest.start();
}

} // namespace kestrelink
