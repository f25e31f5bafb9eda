// How the library store writes its index: laid out from the records, written on the writer's
// thread, read back, and taken in once it landed; commits that wait, and the end of the run.
#include "core/library/LibraryStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/FreedMemory.h"
#include "core/common/JsonText.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "core/common/PrivateFolder.h"
#include "core/common/ReferenceDate.h"
#include "core/common/Trash.h"
#include "core/common/UuidText.h"
#include "core/library/AudioFileContent.h"
#include "core/library/LibraryDuplicates.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryIndexWatcher.h"
#include "core/library/LibraryLeftovers.h"
#include "core/library/LibraryLock.h"
#include "core/library/UnlistedRecordings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <numeric>
#include <future>
#include <cmath>


namespace kestrelink {

namespace {

// How often one save reads an index changed under it again before it gives up: whoever
// changed it keeps changing it.
constexpr int kRereads = 3;

} // namespace

bool LibraryStore::hasUnwrittenOwnChanges() const
{
    for (const Record& record : m_records) {
        if ((record.held && record.ownChange) || record.awaitingBase)
            return true;
    }
    // A record the index does not list yet is this run's change: every other one is on disk,
    // and an id on disk that no record lists is a removal not written yet.
    return m_records.size() < m_diskIds.size();
}

bool LibraryStore::hasUnwrittenChanges() const
{
    if (m_readOnly)
        return false;
    if (m_writesStarted > m_writesTaken)
        return true;
    {
        const std::lock_guard lock(m_answers->mutex);
        if (!m_answers->answers.isEmpty())
            return true;
    }
    return hasUnwrittenOwnChanges();
}

bool LibraryStore::anyEdited() const
{
    return std::any_of(m_records.cbegin(), m_records.cend(), [](const Record& record) { return record.edited; });
}

std::expected<std::shared_ptr<const LibraryStore::IndexLayout>, LibraryFailure> LibraryStore::layoutIndex(QSet<QUuid>& edited)
{
    // The lists of an earlier layout that no write holds any more are filled again: ten
    // thousand entries take most of a megabyte, and fresh memory costs a page fault per page.
    // A few are kept, since quick saves (a transcription's parts) overlap the writes before.
    std::shared_ptr<IndexLayout> layout;
    for (std::shared_ptr<IndexLayout>& kept : m_layouts) {
        if (kept && kept.use_count() == 1) {
            layout = kept;
            layout->ids.clear();
            layout->texts.clear();
            layout->carriedEdits.clear();
            break;
        }
    }
    if (!layout) {
        {
            const std::lock_guard lock(m_spareLayout->mutex);
            layout = std::move(m_spareLayout->layout);
        }
        if (!layout)
            layout = std::make_shared<IndexLayout>();
        m_layouts[m_nextLayout++ % m_layouts.size()] = layout;
        if (std::ranges::any_of(m_layouts, [](const auto& kept) { return !kept; }))
            prepareSpareLayout();
    }
    layout->ids.reserve(m_records.size());
    layout->texts.reserve(m_records.size());
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        Record& record = m_records[i];
        if (record.text.isNull() && record.held) {
            // Encoded by the writer's thread (or whoever needs the text first): a meeting with
            // its transcript and chat takes milliseconds, and a growing answer saves often.
            record.text = StoredEntryText::encodedOnUse(
                [entry = *record.held, unknownKeys = record.heldUnknownKeys] { return encodedText(entry, unknownKeys); });
        } else if (record.text.isNull()) {
            return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding,
                                                  QStringLiteral("An entry of the library has no text to write.")});
        }
        // An entry still being read goes as the file holds it; its edits wait for the next write.
        if (record.edited && !record.awaitingBase) {
            edited.insert(record.summary.id);
            record.edited = false;
        }
        if (record.hasEdits() && !record.awaitingBase)
            layout->carriedEdits.insert(record.summary.id, record.edits->last().number);
        layout->ids.append(record.summary.id);
        layout->texts.append(record.text);
    }
    layout->generation = m_disk->generation();
    return layout;
}

void LibraryStore::prepareSpareLayout()
{
    {
        const std::lock_guard lock(m_spareLayout->mutex);
        if (m_spareLayout->layout || m_spareLayout->preparing)
            return;
        m_spareLayout->preparing = true;
    }
    // Room for some entries more than there are now.
    const qsizetype capacity = m_records.size() + m_records.size() / 8 + 16;
    m_fileWork->start([spare = m_spareLayout, capacity] {
        auto layout = std::make_shared<IndexLayout>();
        // Filled and emptied: the lists keep the room, now in pages already touched.
        layout->ids.resize(capacity);
        layout->texts.resize(capacity);
        layout->ids.clear();
        layout->texts.clear();
        const std::lock_guard lock(spare->mutex);
        spare->layout = std::move(layout);
        spare->preparing = false;
    });
}

bool LibraryStore::isSameFolder(const QString& directory, const std::optional<FileStamp>& opened)
{
    if (!opened)
        return true;
    const auto now = FileStamp::ofPath(directory);
    return now && now->device == opened->device && now->inode == opened->inode;
}

LatestOnlyWriter<LibraryStore::IndexWrite>::Job LibraryStore::writeJob(std::shared_ptr<const IndexLayout> layout) const
{
    return [disk = m_disk, layout = std::move(layout), copies = m_duplicateCopies, directory = m_directory,
            folder = m_folderStamp](std::shared_ptr<void>&) -> IndexWrite {
        // Never into a library folder another program put in this one's place: it has a lock of
        // its own to be taken by whoever opens it.
        if (!isSameFolder(directory, folder))
            return std::unexpected(IndexWriteFailure{folderReplacedText, false, false, true});
        // The copies of ids listed twice are safe beside the index before a write leaves them out.
        if (copies) {
            if (const auto& kept = copies->keep(); !kept)
                return std::unexpected(IndexWriteFailure{kept.error(), !copies->file->isUnchanged(), false});
        }
        // Written piece by piece: joining them would copy the whole index once more.
        static const StoredEntryText open(QByteArrayLiteral("[")), separator(QByteArrayLiteral(",")),
            close(QByteArrayLiteral("]"));
        QList<StoredEntryText> pieces;
        pieces.reserve(layout->texts.size() * 2 + 1);
        pieces.append(open);
        for (qsizetype i = 0; i < layout->texts.size(); ++i) {
            if (i > 0)
                pieces.append(separator);
            pieces.append(layout->texts[i]);
        }
        pieces.append(close);
        auto written = LibraryIndexFileWriter::write(*disk, layout->generation, pieces, layout->ids);
        if (!written) {
            IndexWriteFailure failure = written.error();
            // Told here, on the writer's thread, so that the main thread looks at no file.
            const QFileInfo path(disk->path());
            failure.blocked = path.exists() && !path.isFile();
            return std::unexpected(failure);
        }
        // Where each entry landed: the piece after the bracket, then every second one.
        QList<qint64> offsets, sizes;
        offsets.reserve(layout->texts.size());
        sizes.reserve(layout->texts.size());
        for (qsizetype i = 0; i < layout->texts.size(); ++i) {
            offsets.append(written->offsets[1 + 2 * i]);
            sizes.append(written->sizes[1 + 2 * i]);
        }
        written->offsets = std::move(offsets);
        written->sizes = std::move(sizes);
        return LandedIndex{layout, std::move(*written)};
    };
}

void LibraryStore::rebase(const LandedIndex& landed)
{
    const IndexLayout& layout = *landed.layout;
    // Usually the list is still in the order written; otherwise each entry is found by its id.
    bool sameOrder = layout.ids.size() == m_records.size();
    for (qsizetype i = 0; sameOrder && i < m_records.size(); ++i)
        sameOrder = layout.ids[i] == m_records[i].summary.id;
    QHash<QUuid, qsizetype> positions;
    if (!sameOrder) {
        positions.reserve(layout.ids.size());
        for (qsizetype j = 0; j < layout.ids.size(); ++j)
            positions.insert(layout.ids[j], j);
    }
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        Record& record = m_records[i];
        const qsizetype position = sameOrder ? i : positions.value(record.summary.id, -1);
        if (position < 0)
            continue;
        if (record.text.isNull() || !record.text.isSameAs(layout.texts.at(position))) {
            // Changed again since: the edits the write carried are the file's now.
            if (const auto carried = layout.carriedEdits.constFind(record.summary.id); carried != layout.carriedEdits.cend())
                dropCarriedEdits(record, *carried);
            continue;
        }
        // The write carried the entry as it still is: read back from the file from now on, as
        // it was written; the entry just edited is kept at hand, since it is usually the one
        // being edited still. (An entry still being read keeps its edits: the write carried
        // the file's text of it.)
        if (record.held && !record.awaitingBase) {
            // The members this build does not know are read from the file from now on, for the
            // entry's next change.
            record.storedUnknownKeys = !record.heldUnknownKeys.isEmpty();
            auto entry = std::make_shared<const ReadEntry>(ReadEntry{std::move(*record.held), std::move(record.heldUnknownKeys)});
            record.held.reset();
            record.heldUnknownKeys = {};
            record.ownChange = false;
            record.edits.reset();
            record.opened.reset();
            keepOpened(record, std::move(entry));
        }
        record.text = StoredEntryText(landed.written.file, landed.written.offsets[position], landed.written.sizes[position]);
    }
}

std::expected<void, LibraryFailure> LibraryStore::save()
{
    const auto saved = saveIndex();
    if (!saved)
        return std::unexpected(saved.error().failure);
    return {};
}

std::expected<void, LibraryStore::SaveFailure> LibraryStore::saveIndex()
{
    if (m_readOnly)
        return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, PlatformTexts::libraryOpenInAnotherWindow()}, false});
    takeInAnswers();
    for (int rereads = 0;; ++rereads) {
        // Laid out on the file as it is: one that changed is read first.
        if (!meetIndex())
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, waitsForIndexText}, true});
        QSet<QUuid> edited;
        auto layout = layoutIndex(edited);
        if (!layout)
            return std::unexpected(SaveFailure{layout.error(), false});
        const quint64 write = ++m_writesStarted;
        IndexWrite written = m_writer->write(writeJob(std::move(*layout))).result();
        // The writes started before this one were answered first.
        takeInAnswers();
        const bool changedOnDisk = !written && written.error().changedOnDisk;
        const bool encoding = !written && written.error().encoding;
        const QString failure = written ? QString() : written.error().message;
        takeIn(WriteAnswer{write, edited, std::move(written)});
        if (failure.isNull())
            return {};
        if (encoding)
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::encoding, failure}, false});
        if (!changedOnDisk || refusesWrites() || indexBlocked())
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, failure}, false});
        if (rereads >= kRereads)
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, failure}, true});
    }
}

void LibraryStore::takeIn(const WriteAnswer& answer, bool newestLanded)
{
    ++m_writesTaken;
    if (answer.result) {
        // Credited from the entries held whole until the write landed.
        creditEdited(answer.edited);
        m_lastWritten = std::max(m_lastWritten, answer.write);
        // A newer write that landed in the same batch replaced this one's file already: the
        // records move onto that one's, which holds every text this one wrote that still
        // stands. Each move walks all records.
        if (!newestLanded)
            return;
        // (The answer of an older write may come after a newer one's.)
        if (answer.write == m_lastWritten) {
            // Most writes change entries, not which entries there are: looking each id up is
            // cheaper than building the set again.
            const QList<QUuid>& written = answer.result->layout->ids;
            const bool same = m_diskIds.size() == written.size()
                              && std::all_of(written.begin(), written.end(),
                                             [this](const QUuid& id) { return m_diskIds.contains(id); });
            if (!same) {
                m_diskIds.clear();
                m_diskIds.reserve(written.size());
                for (const QUuid& id : written)
                    m_diskIds.insert(id);
            }
        }
        rebase(*answer.result);
    } else if (answer.write >= m_lastWritten) {
        // The edits it carried wait for the next write (a later write that landed holds them).
        for (Record& record : m_records) {
            if (answer.edited.contains(record.summary.id))
                record.edited = true;
        }
    }
}

void LibraryStore::takeInAnswers()
{
    QList<WriteAnswer> answers;
    {
        const std::lock_guard lock(m_answers->mutex);
        answers = std::exchange(m_answers->answers, {});
    }
    std::sort(answers.begin(), answers.end(), [](const WriteAnswer& a, const WriteAnswer& b) { return a.write < b.write; });
    qsizetype newestLanded = -1;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (answers[i].result)
            newestLanded = i;
    }
    for (qsizetype i = 0; i < answers.size(); ++i)
        takeIn(answers[i], i == newestLanded);
}

void LibraryStore::commitEdits(std::function<void(bool written)> landed)
{
    commitIndex(notSaved(QString()), false, std::move(landed));
}

void LibraryStore::commitIndex(const QString& failurePrefix, bool force, std::function<void(bool written)> landed,
                               int rereads)
{
    const auto tell = [this, &landed](bool written) {
        if (landed)
            QMetaObject::invokeMethod(this, [landed, written] { landed(written); }, Qt::QueuedConnection);
    };
    if (refusesWrites()) {
        tell(false);
        return;
    }
    // With nothing staged, a caller that waits to hear has the index written as it stands.
    if (!landed && !force && !anyEdited())
        return;
    // Written on the file as it is: one that changed is read on a worker first, and one that
    // cannot be read is waited for. While the program ends, no event loop is left for either.
    if (m_ending)
        meetIndex();
    if (!readyToWrite()) {
        commitWhenReady(std::move(landed));
        return;
    }
    QSet<QUuid> edited;
    auto layout = layoutIndex(edited);
    if (!layout) {
        setStorageError(failurePrefix + layout.error().message);
        tell(false);
        return;
    }
    const quint64 write = ++m_writesStarted;
    // The store waits for its writes before it goes, so it is still there to hear of this one.
    m_writer->write(writeJob(std::move(*layout)), [this, answers = m_answers, write, edited, failurePrefix,
                                                   landed = std::move(landed), rereads](const IndexWrite& result) {
        {
            const std::lock_guard lock(answers->mutex);
            answers->answers.append(WriteAnswer{write, edited, result});
        }
        QMetaObject::invokeMethod(
            this, [this, write, result, failurePrefix, landed, rereads] { answered(write, result, failurePrefix, landed, rereads); },
            Qt::QueuedConnection);
    });
    // No event loop is left to write it later.
    if (m_ending)
        waitForEverything(true);
}

void LibraryStore::answered(quint64 write, const IndexWrite& result, const QString& failurePrefix,
                            const std::function<void(bool)>& landed, int rereads)
{
    // Its state was taken in with every answer that came before it, in order.
    takeInAnswers();
    if (!result && result.error().message == folderReplacedText) {
        if (m_followsFolder)
            folderReplaced();
    } else if (!result && write >= m_lastWritten) {
        const QString failure = result.error().message;
        // The index changed under the write: written again on the file as it is now. Writes
        // that were waiting behind the one that found the change hear of it too.
        if (result.error().changedOnDisk && !refusesWrites() && !result.error().blocked) {
            if (rereads < kRereads) {
                // Looked at and read on the worker; the write goes once that is taken in.
                indexMayHaveChanged();
                commitWhenReady([this, failurePrefix, landed, rereads](bool) {
                    commitIndex(failurePrefix, true, landed, rereads + 1);
                });
                return;
            }
            // Whoever changes it keeps changing it: the next change or commit tries again.
            qCWarning(Logger::app()) << "Library edits not written yet reason=" << failure;
        } else {
            qCWarning(Logger::app()) << "Library edits not written reason=" << failure;
            if (!refusesWrites())
                setStorageError(failurePrefix + failure);
        }
    }
    if (landed)
        landed(write <= m_lastWritten);
}

void LibraryStore::creditEdited(const QSet<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    // Entries changed since the last write that landed are held whole until one does.
    QList<LibraryEntry> edited;
    for (const Record& record : std::as_const(m_records)) {
        if (record.held && ids.contains(record.summary.id))
            edited.append(*record.held);
    }
    m_voiceProgress->recordCredits(edited);
}

void LibraryStore::finishWrites()
{
    m_ending = true;
    const bool deliver = QThread::currentThread() == thread();
    m_readWork->waitForDone();
    waitForEverything(deliver);
    takeInAnswers();
    if (hasUnwrittenOwnChanges() && !refusesWrites() && meetIndex()) {
        if (const auto saved = saveIndex(); !saved)
            qCWarning(Logger::app()) << "Library edits not written at the end reason=" << saved.error().failure.message;
    }
    waitForEverything(deliver);
    takeInAnswers();
    // Whatever is still not on disk is lost with the process: said, for whoever looks.
    if (hasUnwrittenOwnChanges() && !m_readOnly) {
        qsizetype changed = 0;
        for (const Record& record : std::as_const(m_records))
            changed += (record.held && record.ownChange) || record.awaitingBase ? 1 : 0;
        qCWarning(Logger::app()) << "Library changes not written at the end entries=" << changed << "reason="
                                 << (m_unreadable ? QStringLiteral("library.json in the library folder could not be read: ")
                                                        + m_unreadable->reason
                                                  : m_storageError.value_or(QStringLiteral("none given")));
    }
}

// `deliver`: what the writes and moves had to say is heard now, since no event loop is left to
// hand it over (a discarded dictation's folder goes once the index no longer lists it).
void LibraryStore::waitForEverything(bool deliver)
{
    // A round of answers may start more work (a folder's move after its index write).
    for (int round = 0; round < 4; ++round) {
        m_writer->waitForDone();
        m_fileWork->waitForDone();
        m_entryReadWork->waitForDone();
        if (!deliver || !QCoreApplication::instance())
            break;
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    m_voiceProgress->waitForWrites();
}

} // namespace kestrelink
