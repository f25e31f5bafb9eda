#include "core/settings/SettingsFileWriter.h"

#include "core/common/AtomicFile.h"
#include "core/common/Logging.h"
#include "core/common/PrivateFolder.h"
#include "core/settings/UserDefaults.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThreadPool>

#include <utility>

namespace kestrelink {

namespace {

// One thread for every settings file: they are small, and a sync of one never holds up
// anything but the others' writes. Its end waits for a write under way.
QThreadPool& writersThread()
{
    static QThreadPool pool;
    static const bool oneAtATime = (pool.setMaxThreadCount(1), true);
    Q_UNUSED(oneAtATime);
    return pool;
}

} // namespace

std::shared_ptr<SettingsFileWriter> SettingsFileWriter::forFile(const QString& path)
{
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<SettingsFileWriter>> writers;
    const QString key = QFileInfo(path).absoluteFilePath();
    QMutexLocker lock(&mutex);
    if (auto existing = writers.value(key).lock())
        return existing;
    for (auto it = writers.begin(); it != writers.end();)
        it = it->expired() ? writers.erase(it) : std::next(it);
    auto made = std::make_shared<SettingsFileWriter>(key);
    writers.insert(key, made);
    return made;
}

SettingsFileWriter::SettingsFileWriter(QString path) : m_path(std::move(path)) {}

void SettingsFileWriter::setPending(QVariantMap values, bool moveAside)
{
    QMutexLocker lock(&m_mutex);
    const bool movingAside = moveAside || (m_pending && m_pending->moveAside);
    m_pending = Job{std::move(values), movingAside};
}

void SettingsFileWriter::writeSoon()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_queued || !m_pending)
            return;
        m_queued = true;
    }
    // The writer lives as long as the task holds it, whoever else lets it go meanwhile.
    writersThread().start([self = shared_from_this()] {
        {
            QMutexLocker lock(&self->m_mutex);
            self->m_queued = false;
        }
        self->writePending();
    });
}

bool SettingsFileWriter::writeNow()
{
    return writePending();
}

void SettingsFileWriter::settle()
{
    writePending();
    QMutexLocker lock(&m_mutex);
    m_pending.reset();
}

bool SettingsFileWriter::writePending()
{
    QMutexLocker writing(&m_writing);
    std::optional<Job> job;
    {
        QMutexLocker lock(&m_mutex);
        job = std::exchange(m_pending, std::nullopt);
    }
    if (!job)
        return m_lastWriteHeld;
    m_lastWriteHeld = write(*job);
    if (!m_lastWriteHeld) {
        // Tried again with the next write, unless newer values replace these by then.
        QMutexLocker lock(&m_mutex);
        if (!m_pending)
            m_pending = std::move(job);
        else
            m_pending->moveAside = m_pending->moveAside || job->moveAside;
    }
    return m_lastWriteHeld;
}

bool SettingsFileWriter::write(const Job& job)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (const auto created = PrivateFolder::create(folder); !created) {
        qCWarning(Logger::settings()) << "Settings folder cannot be made reason=" << created.error();
        return false;
    }
    if (!m_folderChecked) {
        // A folder made by an older build, which left it readable by everyone.
        if (const auto restricted = PrivateFolder::restrictToOwner(folder); !restricted)
            qCWarning(Logger::settings()) << "Settings folder left as it was reason=" << restricted.error();
        m_folderChecked = true;
    }
    if (QFileInfo(m_path).isDir()) {
        // Something else holds the file's place; it is not ours to move.
        qCWarning(Logger::settings()) << "Defaults file is a folder path=" << m_path;
        return false;
    }
    if (job.moveAside && QFile::exists(m_path)) {
        const QString aside = m_path + QStringLiteral(".unreadable-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (!QFile::rename(m_path, aside)) {
            qCWarning(Logger::settings()) << "Cannot move unreadable defaults aside path=" << m_path;
            return false;
        }
        qCWarning(Logger::settings()) << "Moved unreadable defaults aside path=" << m_path;
    }
    if (const auto written = AtomicFile::write(m_path, UserDefaults::encodeFile(job.values)); !written) {
        qCWarning(Logger::settings()) << "Cannot write defaults reason=" << written.error();
        return false;
    }
    return true;
}

} // namespace kestrelink
