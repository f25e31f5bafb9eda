#include "core/library/EntrySearch.h"

#include "core/common/BackgroundPriority.h"
#include "core/common/FreedMemory.h"
#include "core/common/Logging.h"

#include <QStringView>

#include <cstring>
#include <string_view>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace kestrelink {

bool listedBefore(const ListedEntry& a, const ListedEntry& b)
{
    if (a.sortDate != b.sortDate)
        return a.sortDate > b.sortDate;
    return a.order < b.order;
}

namespace {

// What is looked for: the text as typed, and for a text of ASCII characters alone, its letters
// in lower case, to be found in UTF-8 text without decoding it.
struct Needle {
    explicit Needle(const QString& search) : text(search)
    {
        ascii.reserve(search.size());
        for (const QChar c : search) {
            if (c.unicode() >= 0x80) {
                ascii.clear();
                return;
            }
            ascii.append(char(QChar::toLower(c.unicode())));
        }
    }
    const QString& text;
    QByteArray ascii;
};

unsigned char lowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Whether `haystack` holds `lower` (lower-case ASCII) ignoring the case of ASCII letters.
bool containsAscii(std::string_view haystack, const QByteArray& lower)
{
    const size_t length = size_t(lower.size());
    if (haystack.size() < length)
        return false;
    const auto first = static_cast<unsigned char>(lower[0]);
    const unsigned char other = first >= 'a' && first <= 'z' ? first - ('a' - 'A') : first;
    const char* const begin = haystack.data();
    const size_t last = haystack.size() - length;
    // The next place of each form of the first character, looked for once each.
    const auto nextOf = [&](unsigned char c, size_t from) -> size_t {
        const void* found = std::memchr(begin + from, c, last + 1 - from);
        return found ? size_t(static_cast<const char*>(found) - begin) : last + 1;
    };
    size_t nextFirst = nextOf(first, 0);
    size_t nextOther = other != first ? nextOf(other, 0) : last + 1;
    for (;;) {
        const size_t at = std::min(nextFirst, nextOther);
        if (at > last)
            return false;
        size_t i = 1;
        while (i < length && lowerAscii(static_cast<unsigned char>(begin[at + i])) == static_cast<unsigned char>(lower[qsizetype(i)]))
            ++i;
        if (i == length)
            return true;
        if (at == nextFirst)
            nextFirst = at + 1 <= last ? nextOf(first, at + 1) : last + 1;
        if (at == nextOther)
            nextOther = at + 1 <= last ? nextOf(other, at + 1) : last + 1;
    }
}

// Characters whose case folds into ASCII: a text holding them is searched as text.
bool foldsIntoAscii(std::string_view utf8)
{
    constexpr std::string_view kelvin = "\xE2\x84\xAA", longS = "\xC5\xBF";
    return utf8.find(kelvin) != std::string_view::npos || utf8.find(longS) != std::string_view::npos;
}

QString decoded(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// One searchable field: a text in memory, or UTF-8 read from the library's index.
class SearchField {
public:
    explicit SearchField(QStringView text) : m_text(text) {}
    explicit SearchField(const EntrySearchText& text) : m_text(text.text), m_utf8(text.utf8), m_isUtf8(text.isUtf8) {}

    bool isEmpty() const { return m_isUtf8 ? m_utf8.empty() : m_text.isEmpty(); }

    bool contains(const Needle& needle) const
    {
        if (!m_isUtf8)
            return m_text.contains(needle.text, Qt::CaseInsensitive);
        if (!needle.ascii.isEmpty() && !foldsIntoAscii(m_utf8))
            return containsAscii(m_utf8, needle.ascii);
        return decoded(m_utf8).contains(needle.text, Qt::CaseInsensitive);
    }

    // The first and the last `count` characters (UTF-16 units).
    QString head(qsizetype count) const
    {
        if (!m_isUtf8)
            return m_text.left(count).toString();
        // A character takes at most four bytes, and gives at least one unit.
        size_t end = std::min(m_utf8.size(), size_t(count) * 4);
        while (end < m_utf8.size() && (static_cast<unsigned char>(m_utf8[end]) & 0xC0) == 0x80)
            --end;
        return decoded(m_utf8.substr(0, end)).left(count);
    }
    QString tail(qsizetype count) const
    {
        if (!m_isUtf8)
            return m_text.right(count).toString();
        size_t start = m_utf8.size() > size_t(count) * 4 ? m_utf8.size() - size_t(count) * 4 : 0;
        while (start < m_utf8.size() && (static_cast<unsigned char>(m_utf8[start]) & 0xC0) == 0x80)
            ++start;
        return decoded(m_utf8.substr(start)).right(count);
    }

private:
    QStringView m_text;
    std::string_view m_utf8;
    bool m_isUtf8 = false;
};

bool fieldsMatch(const std::array<SearchField, 4>& fields, const QString& search)
{
    const Needle needle(search);
    for (const SearchField& field : fields) {
        if (field.contains(needle))
            return true;
    }
    if (search.size() == 1)
        return false;
    // A match that runs across the join of two fields lies within one search length of that
    // join, so only those few characters are looked at together; the long texts are never
    // joined. A window also spans any short field in between, so a match over three fields is
    // found too.
    const qsizetype reach = search.size() - 1;
    for (size_t join = 0; join + 1 < fields.size(); ++join) {
        // A join after an empty field is the one before it.
        if (fields[join].isEmpty())
            continue;
        QString before;
        for (size_t i = join + 1; i-- > 0 && before.size() < reach;)
            before.prepend(fields[i].tail(reach - before.size()));
        QString after;
        for (size_t i = join + 1; i < fields.size() && after.size() < reach; ++i)
            after.append(fields[i].head(reach - after.size()));
        if (!after.isEmpty() && QString(before + after).contains(search, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::array<SearchField, 4> searchFields(const ListedEntry& listed, const EntrySearchText& transcript,
                                        const EntrySearchText& notes)
{
    const LibraryEntrySummary& entry = listed.entry;
    return {SearchField(QStringView(listed.title)),
            SearchField(entry.sourceApp ? QStringView(*entry.sourceApp) : QStringView()), SearchField(transcript),
            SearchField(notes)};
}

} // namespace

bool entryMatchesSearch(const ListedEntry& entry, const EntryTextSnapshot& text, const QString& search,
                        QString* unreadable)
{
    if (search.isEmpty())
        return true;
    // The short fields first: most matches need no reading of the entry's text.
    if (entry.title.contains(search, Qt::CaseInsensitive)
        || (entry.entry.sourceApp && entry.entry.sourceApp->contains(search, Qt::CaseInsensitive)))
        return true;
    const auto matchesWith = [&](const EntrySearchText& transcript, const EntrySearchText& notes) {
        return fieldsMatch(searchFields(entry, transcript, notes), search);
    };
    if (text.isNull())
        return matchesWith(EntrySearchText(), EntrySearchText());
    const auto matches = text.visitSearchTexts(matchesWith);
    if (!matches) {
        if (unreadable)
            *unreadable = matches.error();
        else
            qCWarning(Logger::app()) << "Library entry not searched reason=" << matches.error();
        return matchesWith(EntrySearchText(), EntrySearchText());
    }
    return *matches;
}

struct EntrySearchRunner::Job {
    quint64 generation = 0;
    QString search;
    QList<ListedEntryPtr> candidates;
    QList<EntryTextSnapshot> texts;
    // 0: no match, 1: a match, 2: the entry's text could not be read.
    std::vector<char> hits;
    std::mutex reasonMutex;
    QString reason;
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
            yieldToTheInterfaceThread();
            // Read only through const access: the list is shared by every piece of the job.
            for (qsizetype i = from; i < to && !job->cancelled; ++i) {
                QString unreadable;
                const bool matches = entryMatchesSearch(*job->candidates.at(i), job->texts.at(i), job->search, &unreadable);
                job->hits[size_t(i)] = !unreadable.isNull() ? 2 : matches ? 1 : 0;
                if (!unreadable.isNull()) {
                    std::lock_guard lock(job->reasonMutex);
                    if (job->reason.isNull())
                        job->reason = unreadable;
                }
            }
            if (--job->remaining > 0)
                return;
            // The texts a search read are not needed again. Given back before the result is
            // posted: the trim holds the allocator's locks for milliseconds, and the interface
            // thread taking the result allocates.
            returnFreedMemory();
            {
                std::lock_guard lock(*lifeLock);
                if (*alive && !job->cancelled)
                    QMetaObject::invokeMethod(this, [this, job] { deliver(job); }, Qt::QueuedConnection);
            }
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
    QList<ListedEntryPtr> unreadable;
    for (qsizetype i = 0; i < job->candidates.size(); ++i) {
        if (job->hits[size_t(i)] == 1)
            matches.append(job->candidates.at(i));
        else if (job->hits[size_t(i)] == 2)
            unreadable.append(job->candidates.at(i));
    }
    Q_EMIT finished(job->generation, job->search, matches, unreadable, job->reason);
}

} // namespace kestrelink
