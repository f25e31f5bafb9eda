/*
 * Imports one chosen audio file as a chain of asynchronous steps. A pool thread probes the file,
 * then a usable one gets a fresh entry and a folder, a pool thread copies the file there, and the
 * store is asked to list the entry. The source path, the entry and the folder are kept in members
 * between the steps, so one importer carries one import. Whichever way it ends, finish() emits the
 * signal, and the failure paths remove a folder already obtained before that.
 */
#include "core/library/AudioImport.h"

#include "core/common/FileUtils.h"
#include "core/common/Logging.h"
#include "core/common/ReferenceDate.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <filesystem>

namespace kestrelink {

namespace AudioImport {

QString notAudioText(const QString& fileName)
{
    return QStringLiteral("“%1” holds no audio. Choose an audio file to import.").arg(fileName);
}

QString damagedText(const QString& fileName)
{
    return QStringLiteral("“%1” could not be read as audio. The file may be damaged, or in a format Kestrelink "
                          "cannot read.")
        .arg(fileName);
}

QString playlistText(const QString& fileName)
{
    return QStringLiteral("“%1” is a playlist, not a recording. Choose one of the audio files it lists.").arg(fileName);
}

Names namesFor(const QString& fileName)
{
    // The last dot decides: "talk.final.m4a" gives the title "talk.final" and the stored name
    // "imported.m4a". The test below covers both no dot (-1) and a leading one (0).
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {fileName, QStringLiteral("imported.")};
    return {fileName.left(dot), QStringLiteral("imported.") + fileName.mid(dot + 1)};
}

LibraryEntry newEntry(const QString& fileName, double date)
{
    // The entry starts without audio files and with a duration of 0, since nothing has been copied
    // or measured yet; copied() adds the stored name.
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = LibraryEntry::Kind::meeting;
    entry.title = namesFor(fileName).title;
    entry.date = date;
    entry.duration = 0;
    entry.status = LibraryEntry::Status::saved;
    entry.completedChunks = 0;
    return entry;
}

} // namespace AudioImport

namespace {

// Copies into a new file that only its owner may read; the failure is the system's sentence.
std::optional<QString> copyPrivately(const QString& source, const QString& target)
{
    namespace fs = std::filesystem;
    // The overloads taking an error code report failures through it instead of throwing, so a
    // refused file comes back as text to show and no exception leaves the worker.
    std::error_code error;
    const fs::path from(QFile::encodeName(source).toStdString());
    const fs::path to(QFile::encodeName(target).toStdString());
    // A folder given as the file would be copied as nothing, without a complaint.
    if (fs::is_directory(from, error))
        return QString::fromStdString(std::make_error_code(std::errc::is_a_directory).message());
    // With no copy option set, an existing target is an error and is not overwritten.
    if (!fs::copy_file(from, to, fs::copy_options::none, error))
        return QString::fromStdString(error.message());
    // The copy may have taken over the source's mode, so it is replaced, not added to. A copy that
    // cannot be restricted counts as failed, and fail() then removes it with its folder.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    if (error)
        return QString::fromStdString(error.message());
    return std::nullopt;
}

} // namespace

AudioImporter::AudioImporter(LibraryStore& store, LibraryViewState* state,
                             std::function<void(const QString&)> reportError, Probe probe, QObject* parent)
    : QObject(parent)
    , m_store(&store)
    , m_state(state)
    , m_reportError(std::move(reportError))
    , m_probe(std::move(probe))
{
}

template <typename Result>
void AudioImporter::offMainThread(std::function<Result()> work, std::function<void(const Result&)> then)
{
    // The worker only carries this guarded pointer along; it is tested in the queued call, on the
    // application object's thread. The test has to come before `then`, because the callbacks
    // passed in capture the bare `this`.
    QPointer<AudioImporter> self(this);
    QThreadPool::globalInstance()->start([self, work = std::move(work), then = std::move(then)] {
        Result result = work();
        // Handed to the application object, which outlives any importer: this one may be
        // gone by the time the work is done.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, then, result = std::move(result)] {
                if (self)
                    then(result);
            },
            Qt::QueuedConnection);
    });
}

void AudioImporter::start(const QString& path)
{
    m_source = path;
    // The probe is copied into the work, so the worker reads no member of an importer that may be
    // gone by then.
    offMainThread<AudioImportProbe>([probe = m_probe, path] { return probe(path); },
                                    [this](const AudioImportProbe& result) { probed(result); });
}

// Nothing has been created while the result is being judged, so a refusal here leaves m_folder
// empty and fail() has only the message to report.
void AudioImporter::probed(const AudioImportProbe& probe)
{
    const QString fileName = QFileInfo(m_source).fileName();
    if (probe.result == AudioImportProbe::Result::notAudio)
        return fail(AudioImport::notAudioText(fileName));
    if (probe.result == AudioImportProbe::Result::damaged)
        return fail(AudioImport::damagedText(fileName));
    if (probe.result == AudioImportProbe::Result::playlist)
        return fail(AudioImport::playlistText(fileName));
    if (probe.result == AudioImportProbe::Result::failed)
        return fail(probe.message);
    // The store can go away during the probe. Without it there is nowhere to import to, and the
    // import ends without a message.
    if (!m_store)
        return finish(std::nullopt);
    m_entry = AudioImport::newEntry(fileName, ReferenceDate::now());
    const auto folder = m_store->folder(m_entry.id);
    if (!folder)
        return fail(folder.error().message);
    // Remembered before the copy starts, so that a half-written copy can be removed with its
    // folder.
    m_folder = *folder;
    const QString target = QDir(m_folder).filePath(AudioImport::namesFor(fileName).storedName);
    offMainThread<std::optional<QString>>([source = m_source, target] { return copyPrivately(source, target); },
                                          [this](const std::optional<QString>& failure) { copied(failure); });
}

void AudioImporter::copied(const std::optional<QString>& failure)
{
    if (failure)
        return fail(*failure);
    // The name is listed only now that the copy is complete, so the store is never handed an entry
    // whose audio is still being written.
    m_entry.audioFiles = {AudioImport::namesFor(QFileInfo(m_source).fileName()).storedName};
    // A store that went away during the copy is handled like a refusal, which also clears away the
    // finished copy.
    if (!m_store)
        return refused();
    // Listed at once; the import is over once the index holds it.
    QPointer<AudioImporter> self(this);
    m_store->addEntry(m_entry, [self](bool written) {
        if (!self)
            return;
        if (!written)
            return self->refused();
        // The view state is optional: when it is null or gone, the import still succeeds and only
        // the jump to the new entry is left out.
        if (self->m_state) {
            self->m_state->setSection(LibrarySection::meetings);
            self->m_state->setSelection(self->m_entry.id);
        }
        self->finish(self->m_entry.id);
    });
}

void AudioImporter::refused()
{
    // The store shows why in its banner. The folder goes, so that nothing stray is left where
    // this id might one day be restored.
    qCWarning(Logger::app(), "Audio import not listed: the library refused the entry");
    removeItemIgnoringErrors(m_folder);
    finish(std::nullopt);
}

void AudioImporter::fail(const QString& message)
{
    qCWarning(Logger::app(), "Audio import failed");
    // An empty path means that the import failed before it had a folder, so there is nothing to
    // remove.
    if (!m_folder.isEmpty())
        removeItemIgnoringErrors(m_folder);
    if (m_reportError)
        m_reportError(message);
    finish(std::nullopt);
}

void AudioImporter::finish(const std::optional<QUuid>& imported)
{
    Q_EMIT finished(imported);
}

} // namespace kestrelink
