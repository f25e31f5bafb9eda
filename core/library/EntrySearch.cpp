#include "core/library/EntrySearch.h"

#include "core/common/Logging.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace kestrelink {

bool listedBefore(const ListedEntry& a, const ListedEntry& b)
{
    if (a.sortDate != b.sortDate)
        return a.sortDate > b.sortDate;
    return a.order < b.order;
}

namespace {

// The searchable fields in the order they are joined.
std::array<QStringView, 4> searchFields(const ListedEntry& listed, const EntrySearchTexts& texts)
{
    const LibraryEntrySummary& entry = listed.entry;
    return {QStringView(listed.title), entry.sourceApp ? QStringView(*entry.sourceApp) : QStringView(),
            QStringView(texts.transcript), QStringView(texts.notes)};
}

// Characters [from, to) of the fields as if they were one text.
QString joinedSlice(const std::array<QStringView, 4>& fields, qsizetype from, qsizetype to)
{
    QString slice;
    slice.reserve(to - from);
    qsizetype start = 0;
    for (const QStringView field : fields) {
        const qsizetype end = start + field.size();
        const qsizetype a = std::max(from, start), b = std::min(to, end);
        if (a < b)
            slice.append(field.mid(a - start, b - a));
        start = end;
    }
    return slice;
}

} // namespace

bool entryMatchesSearch(const ListedEntry& entry, const EntryTextSnapshot& text, const QString& search)
{
    if (search.isEmpty())
        return true;
    // The short fields first: most matches need no reading of the entry's text.
    if (entry.title.contains(search, Qt::CaseInsensitive)
        || (entry.entry.sourceApp && entry.entry.sourceApp->contains(search, Qt::CaseInsensitive)))
        return true;
    if (text.isNull())
        return entryMatchesSearch(entry, EntrySearchTexts(), search);
    const auto texts = text.searchTexts();
    if (!texts) {
        qCWarning(Logger::app()) << "Library entry not searched reason=" << texts.error();
        return entryMatchesSearch(entry, EntrySearchTexts(), search);
    }
    return entryMatchesSearch(entry, *texts, search);
}

bool entryMatchesSearch(const ListedEntry& entry, const EntrySearchTexts& texts, const QString& search)
{
    if (search.isEmpty())
        return true;
    const auto fields = searchFields(entry, texts);
    for (const QStringView field : fields) {
        if (field.contains(search, Qt::CaseInsensitive))
            return true;
    }
    if (search.size() == 1)
        return false;
    // A match that runs across the join of two fields lies within one search length of that
    // join, so only those few characters are looked at together; the long texts are never
    // joined. A window also spans any short field in between, so a match over three fields is
    // found too.
    const qsizetype reach = search.size() - 1;
    qsizetype total = 0;
    for (const QStringView field : fields)
        total += field.size();
    qsizetype join = 0;
    qsizetype lastJoin = -1;
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        join += fields[i].size();
        if (join == 0 || join == total || join == lastJoin)
            continue;
        lastJoin = join;
        const qsizetype from = std::max<qsizetype>(0, join - reach);
        const qsizetype to = std::min(total, join + reach);
        if (joinedSlice(fields, from, to).contains(search, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

struct EntrySearchRunner::Job {
    quint64 generation = 0;
    QString search;
    QList<ListedEntryPtr> candidates;
    QList<EntryTextSnapshot> texts;
    std::vector<char> hits;
    std::atomic<int> remaining{0};
    std::atomic<bool> cancelled{false};
};

EntrySearchRunner::EntrySearchRunner(Executor executor, QObject* parent)
    : QObject(parent)
    , m_executor(std::move(executor))
    , m_lifeLock(std::make_shared<std::mutex>())
    , m_alive(std::make_shared<bool>(true))
{
    if (!m_executor) {
        m_executor = [this](std::function<void()> work) { m_pool.start(std::move(work)); };
    }
}

EntrySearchRunner::~EntrySearchRunner()
{
    {
        std::lock_guard lock(*m_lifeLock);
        *m_alive = false;
    }
    cancel();
    m_pool.waitForDone();
}

void EntrySearchRunner::cancel()
{
    ++m_generation;
    if (m_job)
        m_job->cancelled = true;
    m_job.reset();
}

quint64 EntrySearchRunner::start(QList<ListedEntryPtr> candidates, QList<EntryTextSnapshot> texts, const QString& search)
{
    Q_ASSERT(texts.size() == candidates.size());
    cancel();
    auto job = std::make_shared<Job>();
    job->generation = m_generation;
    job->search = search;
    job->candidates = std::move(candidates);
    job->texts = std::move(texts);
    job->hits.assign(job->candidates.size(), 0);
    m_job = job;

    // Pieces big enough that handing them out costs little next to searching them.
    const qsizetype count = job->candidates.size();
    const int threads = std::max(1, m_pool.maxThreadCount());
    const int pieces = int(std::clamp<qsizetype>(count / 128, count > 0 ? 1 : 0, threads));
    if (pieces == 0) {
        QMetaObject::invokeMethod(this, [this, job] { deliver(job); }, Qt::QueuedConnection);
        return job->generation;
    }
    job->remaining = pieces;
    const auto lifeLock = m_lifeLock;
    const auto alive = m_alive;
    for (int piece = 0; piece < pieces; ++piece) {
        const qsizetype from = count * piece / pieces;
        const qsizetype to = count * (piece + 1) / pieces;
        m_executor([this, job, from, to, lifeLock, alive] {
            // Read only through const access: the list is shared by every piece of the job.
            for (qsizetype i = from; i < to && !job->cancelled; ++i)
                job->hits[size_t(i)] = entryMatchesSearch(*job->candidates.at(i), job->texts.at(i), job->search) ? 1 : 0;
            if (--job->remaining > 0)
                return;
            std::lock_guard lock(*lifeLock);
            if (*alive && !job->cancelled)
                QMetaObject::invokeMethod(this, [this, job] { deliver(job); }, Qt::QueuedConnection);
        });
    }
    return job->generation;
}

void EntrySearchRunner::deliver(const std::shared_ptr<Job>& job)
{
    if (job->generation != m_generation || job->cancelled)
        return;
    m_job.reset();
    QList<ListedEntryPtr> matches;
    for (qsizetype i = 0; i < job->candidates.size(); ++i) {
        if (job->hits[size_t(i)])
            matches.append(job->candidates.at(i));
    }
    Q_EMIT finished(job->generation, job->search, matches);
}

} // namespace kestrelink
