/*
 * Holds one folder's voice progress and saves it as credits are earned. New credits are merged
 * into a copy of the newest state and handed to the writer; m_progress takes them over when
 * writeFinished learns that the write succeeded. Until then m_pending holds the newest state, and
 * m_writesStarted numbers the writes so that the last one can be told from earlier ones.
 */
#include "core/progress/VoiceProgressStore.h"

#include "core/common/Logging.h"
#include "core/library/LibraryEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrelink {

namespace {

QString progressFile(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("voice-progress.json"));
}

} // namespace

VoiceProgressStore::Loaded VoiceProgressStore::read(const QString& folder)
{
    const QString file = progressFile(folder);
    // A missing file is no error: the constructor then starts with empty progress and leaves
    // saving enabled.
    if (!QFileInfo::exists(file))
        return std::nullopt;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return std::unexpected(input.errorString());
    return VoiceProgress::fromJson(input.readAll());
}

VoiceProgressStore::VoiceProgressStore(const QString& folder, QObject* parent)
    : VoiceProgressStore(folder, read(folder), parent)
{
}

VoiceProgressStore::VoiceProgressStore(const QString& folder, Loaded loaded, QObject* parent)
    : QObject(parent)
    , m_file(progressFile(folder))
    , m_writer(std::make_unique<AtomicFileWriter>(m_file))
{
    if (!loaded)
        return;
    if (!*loaded) {
        qCWarning(Logger::app()) << "Voice progress unreadable reason=" << loaded->error();
        m_unreadable = true;
        m_error = openFailedText;
        return;
    }
    m_progress = std::move(**loaded);
}

void VoiceProgressStore::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void VoiceProgressStore::recordCredits(const QList<LibraryEntry>& entries)
{
    VoiceProgress earned;
    for (const LibraryEntry& entry : entries)
        earned.addCredits(entry);
    recordEarnedCredits(earned);
}

void VoiceProgressStore::recordEarnedCredits(const VoiceProgress& earned)
{
    // Saving now would replace the file that could not be read with one holding just the new
    // credits.
    if (m_unreadable)
        return;
    // m_progress lags behind while a write is under way, so building on it would drop the credits
    // of that write from the next one.
    const VoiceProgress& latest = m_pending ? *m_pending : m_progress;
    // A failed save is tried again even without new credits.
    if (!latest.gainsFrom(earned) && !m_error)
        return;
    VoiceProgress updated = latest;
    updated.merge(earned);

    m_pending = updated;
    const quint64 write = ++m_writesStarted;
    // The store waits for its writes before it goes, so it is still there to hear of this one.
    m_writer->write(
        [updated]() -> std::expected<QList<QByteArray>, QString> {
            auto data = updated.toJson();
            if (!data)
                return std::unexpected(data.error());
            return QList<QByteArray>{*data};
        },
        [this, write, updated](const AtomicFileWriter::Result& result) {
            // Queued, so writeFinished runs from this object's event loop and not inside the
            // writer's callback.
            QMetaObject::invokeMethod(
                this, [this, write, updated, result] { writeFinished(write, updated, result); }, Qt::QueuedConnection);
        });
}

void VoiceProgressStore::writeFinished(quint64 write, const VoiceProgress& written, const AtomicFileWriter::Result& result)
{
    const bool latest = write == m_writesStarted;
    if (!result) {
        // An earlier write's credits are in the later ones; only the last one's outcome counts.
        if (latest) {
            qCWarning(Logger::app()) << "Voice progress not saved credits=" << written.credits.size()
                                     << "reason=" << result.error();
            setError(saveFailedText);
        }
        // m_pending stays set, so the next attempt starts from the credits that were not saved.
        return;
    }
    const bool changed = !(written == m_progress);
    m_progress = written;
    // While a later write is out, m_pending may hold credits that m_progress still lacks.
    if (latest)
        m_pending.reset();
    if (changed)
        Q_EMIT progressChanged();
    if (latest)
        setError(std::nullopt);
}

void VoiceProgressStore::waitForWrites()
{
    // Outcomes arrive through queued calls, so progress and error may still be the old ones when
    // this returns.
    m_writer->waitForDone();
}

} // namespace kestrelink
