/*
 * Finds entries that list no audio, looks in their folders for recorded files with sound, and
 * writes the names back. The work is split by thread: candidates() and relist() use the store,
 * while filesHoldingSound() between them works only on the kinds and folder paths copied out
 * beforehand. Because entries can change while the files are read, relist() checks each one again
 * before editing it.
 */
#include "core/library/AudioListRepair.h"

#include "core/common/Logging.h"
#include "core/library/AudioFileContent.h"
#include "core/library/LibraryStore.h"
#include "core/library/UnlistedRecordings.h"
#include "core/meetings/MeetingRecordingRules.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace kestrelink::AudioListRepair {

namespace {

// What a recording of each kind lists, in its order.
QStringList recordedFiles(LibraryEntry::Kind kind)
{
    // A rewrite records no files. Its empty list is also what makes candidates() pass over that
    // kind.
    switch (kind) {
    case LibraryEntry::Kind::meeting:
        return {MeetingRecordingRules::microphoneFileName, MeetingRecordingRules::systemAudioFileName};
    case LibraryEntry::Kind::dictation:
        return {UnlistedRecordings::dictationFileName};
    case LibraryEntry::Kind::rewrite:
        break;
    }
    return {};
}

} // namespace

QHash<QUuid, Candidate> candidates(const LibraryStore& store)
{
    QHash<QUuid, Candidate> found;
    for (const LibraryEntrySummary& entry : store.entries()) {
        // Still recording: its files are listed already. Failed: a start that failed lists
        // none on purpose, and the store's own repair at the start lists what an interrupted
        // recording kept.
        if (!entry.audioFiles.isEmpty() || recordedFiles(entry.kind).isEmpty()
            || entry.status == LibraryEntry::Status::failed || entry.status == LibraryEntry::Status::recording)
            continue;
        found.insert(entry.id, Candidate{entry.kind, store.folderPath(entry.id)});
    }
    return found;
}

QHash<QUuid, QStringList> filesHoldingSound(const QHash<QUuid, Candidate>& candidates)
{
    QHash<QUuid, QStringList> found;
    for (auto candidate = candidates.cbegin(); candidate != candidates.cend(); ++candidate) {
        QStringList files;
        for (const QString& name : recordedFiles(candidate->kind)) {
            const QFileInfo file(QDir(candidate->folder).filePath(name));
            // isFile() follows a link to its target, so links need their own test. A meeting whose
            // system audio file has no sound gets just the microphone's name.
            if (file.isFile() && !file.isSymLink() && AudioFileContent::holdsAudio(file.filePath()))
                files.append(name);
        }
        if (!files.isEmpty())
            found.insert(candidate.key(), files);
    }
    return found;
}

QList<QUuid> relist(LibraryStore& store, const QHash<QUuid, QStringList>& found)
{
    QList<QUuid> listed;
    for (auto files = found.cbegin(); files != found.cend(); ++files) {
        const std::optional<LibraryEntrySummary> entry = store.summary(files.key());
        // Changed meanwhile (gone, or given its audio some other way).
        if (!entry || !entry->audioFiles.isEmpty())
            continue;
        const QStringList names = files.value();
        // The list is tested again inside the edit, on the stored entry itself, so audio already
        // listed there is not replaced.
        const EntryEdit relisted(QStringLiteral("audio files"), [names](LibraryEntry& stored) {
            if (stored.audioFiles.isEmpty())
                stored.audioFiles = names;
        });
        // A refused edit leaves the id out of the result and does not stop the others.
        if (!store.stageEdit(entry->id, relisted))
            continue;
        listed.append(entry->id);
        qCInfo(Logger::app()) << "Listed the audio of a saved recording again id=" << entry->id.toString(QUuid::WithoutBraces)
                              << "files=" << names;
    }
    // One commit covers all the staged entries, and nothing is written when none was changed.
    if (!listed.isEmpty())
        store.commitEdits();
    return listed;
}

void repairInBackground(LibraryStore& store)
{
    if (store.isReadOnly())
        return;
    QHash<QUuid, Candidate> folders = candidates(store);
    if (folders.isEmpty())
        return;
    // The answer is dropped with the store, were it to go first.
    QThreadPool::globalInstance()->start([folders = std::move(folders), store = &store] {
        // The capture `found` is computed while the call is being built, so the files are read
        // here on the worker; only the body with relist() is queued to the store's thread.
        QMetaObject::invokeMethod(
            store, [store, found = filesHoldingSound(folders)] { relist(*store, found); }, Qt::QueuedConnection);
    });
}

} // namespace kestrelink::AudioListRepair
