#pragma once

#include "core/library/EntryTextSnapshot.h"
#include "core/library/LibraryEntrySummary.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>

namespace kestrelink {

// One library entry as the entry list and its searches see it, made once for each saved
// version of the entry and never changed afterwards, so that a search on another thread can
// read it while the list moves on. Its texts are shared with the store's copy, never copied.
struct ListedEntry {
    LibraryEntrySummary entry;
    // The title the list shows (the display title), searched in place of the stored title.
    QString title;
    // The calendar day of `entry.date` where the user is; null when the date is unusable.
    QDate day;
    // Newest first; entries of the same instant keep the store's order (`order` ascending).
    double sortDate = 0;
    qint64 order = 0;
};
using ListedEntryPtr = std::shared_ptr<const ListedEntry>;

// True when `a` is listed above `b`.
bool listedBefore(const ListedEntry& a, const ListedEntry& b);

// Whether the entry's searchable text contains `search`, ignoring letter case (accents and
// other marks count). The searchable text is the display title, the source application, the
// transcript as stored (time markers included) and the notes, joined with nothing between
// them, so a search may also run across the end of one field into the next. The search text
// is taken as it is: spaces count. An empty search matches everything. The transcript and the
// notes are read from `text` only when the title and the source application do not match; an
// entry whose text cannot be read matches by those alone, and the reason goes to `unreadable`
// when given (logged otherwise): its reader then has it read again where the index holds it now.
bool entryMatchesSearch(const ListedEntry& entry, const EntryTextSnapshot& text, const QString& search,
                        QString* unreadable = nullptr);

// Runs searches over a list of entries on worker threads. Only the latest search reports:
// each start makes the searches before it stale, and their results are dropped.
class EntrySearchRunner : public QObject {
    Q_OBJECT
public:
    // Runs one piece of a search somewhere; the default is the runner's own thread pool.
    using Executor = std::function<void(std::function<void()> work)>;

    explicit EntrySearchRunner(Executor executor = {}, QObject* parent = nullptr);
    ~EntrySearchRunner() override;

    // Starts searching `candidates` (with their texts, at the same positions) for `search` and
    // returns the search's generation.
    quint64 start(QList<ListedEntryPtr> candidates, QList<EntryTextSnapshot> texts, const QString& search);
    // Makes the running search stale.
    void cancel();
    quint64 generation() const { return m_generation; }

Q_SIGNALS:
    // The candidates that match, in the order given, of the latest search; those whose texts
    // could not be read (matched by their titles alone), with the first reason.
    void finished(quint64 generation, const QString& search, const QList<ListedEntryPtr>& matches,
                  const QList<ListedEntryPtr>& unreadable, const QString& reason);

private:
    struct Job;
    void deliver(const std::shared_ptr<Job>& job);

    Executor m_executor;
    QThreadPool m_pool;
    quint64 m_generation = 0;
    std::shared_ptr<Job> m_job;
    // Guards `m_alive`, which a finishing worker reads before it posts its result here.
    std::shared_ptr<std::mutex> m_lifeLock;
    std::shared_ptr<bool> m_alive;
};

} // namespace kestrelink
