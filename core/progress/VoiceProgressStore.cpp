#include "core/progress/VoiceProgressStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/Logging.h"
#include "core/library/LibraryEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrelink {

VoiceProgressStore::VoiceProgressStore(const QString& folder, QObject* parent)
    : QObject(parent), m_file(QDir(folder).filePath(QStringLiteral("voice-progress.json")))
{
    if (!QFileInfo::exists(m_file))
        return;
    QFile input(m_file);
    std::expected<VoiceProgress, QString> loaded = std::unexpected(QString());
    if (!input.open(QIODevice::ReadOnly))
        loaded = std::unexpected(input.errorString());
    else
        loaded = VoiceProgress::fromJson(input.readAll());
    if (!loaded) {
        qCWarning(Logger::app()) << "Voice progress unreadable reason=" << loaded.error();
        m_unreadable = true;
        m_error = openFailedText;
        return;
    }
    m_progress = std::move(*loaded);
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
    if (m_unreadable)
        return;
    VoiceProgress updated = m_pending.value_or(m_progress);
    updated.merge(earned);
    if (updated == m_progress && !m_error)
        return;

    const auto data = updated.toJson();
    const auto written = data ? AtomicFile::write(m_file, *data) : std::unexpected(data.error());
    if (!written) {
        qCWarning(Logger::app()) << "Voice progress not saved credits=" << updated.credits.size()
                                 << "reason=" << written.error();
        m_pending = std::move(updated);
        setError(saveFailedText);
        return;
    }
    m_pending.reset();
    const bool changed = !(updated == m_progress);
    m_progress = std::move(updated);
    if (changed)
        Q_EMIT progressChanged();
    setError(std::nullopt);
}

} // namespace kestrelink
