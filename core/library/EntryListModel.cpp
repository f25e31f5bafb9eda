/*
 * Turns the library store's entries into a flat list of rows, one header per calendar day followed
 * by that day's entries, narrowed to one section and one search text. The sorted list of all
 * entries feeds the listed ones, and the rows are built from those. Searches run outside the model
 * and answer later, so the section and search asked for are kept apart from the ones the rows
 * show. Store changes are laid into the lists one by one, and changes that arrive during a search
 * or a reread are remembered and looked at again afterwards.
 */
#include "core/library/EntryListModel.h"

#include "core/common/BackgroundPriority.h"
#include "core/library/EntryRowRules.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrelink {

EntryListModel::EntryListModel(const LibraryStore& store, QObject* parent)
    : EntryListModel(store, Options{}, parent)
{
}

// Only entries of the kind the starting section lists are prepared here, so that the first rows
// appear without working out titles and days for the rest. The others are kept as positions in
// m_initialEntries until prepareAllEntries runs.
EntryListModel::EntryListModel(const LibraryStore& store, Options options, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_options(std::move(options))
    , m_zone(m_options.timeZone.value_or(QTimeZone::systemTimeZone()))
    , m_days(m_zone)
    , m_section(LibrarySection::meetings)
    , m_runner(new EntrySearchRunner(m_options.searchExecutor, this))
    , m_recheckRunner(new EntrySearchRunner(m_options.searchExecutor, this))
    , m_dayHeaders(m_options.locale, QStringLiteral("EEEEMMMd"), m_options.datePatterns)
{
    m_initialEntries = store.entries();
    const QList<LibraryEntrySummary>& entries = std::as_const(m_initialEntries);
    m_all.reserve(entries.size());
    m_byID.reserve(entries.size());
    const bool listsMeetings = LibrarySection::listsKind(m_section, LibraryEntry::Kind::meeting);
    // The position in the store's list becomes the entry's order, also for the entries put off
    // here, so preparing them later gives the same values as preparing them now.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if ((entries[i].kind == LibraryEntry::Kind::meeting) != listsMeetings) {
            m_unprepared.push_back(i);
            continue;
        }
        ListedEntryPtr listed = makeListed(entries[i], i);
        m_byID.insert(listed->entry.id, listed);
        m_all.append(std::move(listed));
    }
    std::sort(m_all.begin(), m_all.end(), [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); });
    m_listedSection = m_section;
    // The rows are filled without a model reset, since no view can be attached while the model is
    // being constructed.
    setListed(sectionEntries(m_section));
    m_rows = buildRows(m_listed);

    connect(&store, &LibraryStore::entryAdded, this, &EntryListModel::entryAdded);
    connect(&store, &LibraryStore::entryUpdated, this, &EntryListModel::entryUpdated);
    connect(&store, &LibraryStore::entryRemoved, this, &EntryListModel::entryRemoved);
    connect(&store, &LibraryStore::indexReread, this, &EntryListModel::indexReread);
    connect(m_runner, &EntrySearchRunner::finished, this, &EntryListModel::searchFinished);
    connect(m_recheckRunner, &EntrySearchRunner::finished, this, &EntryListModel::rechecked);
}

EntryListModel::~EntryListModel() = default;

// Must run before anything that needs entries of every kind: until then m_all and m_byID lack the
// ones put off by the constructor. Later calls return at once. The rows are not touched, because
// the added entries belong to a section that is not listed yet.
void EntryListModel::prepareAllEntries()
{
    if (m_unprepared.empty())
        return;
    for (const qsizetype order : m_unprepared) {
        ListedEntryPtr listed = makeListed(std::as_const(m_initialEntries)[order], order);
        m_byID.insert(listed->entry.id, listed);
        m_all.append(std::move(listed));
    }
    // Emptied so that a second call cannot add the same entries again, and so that the store's
    // first list is let go.
    m_unprepared = {};
    m_initialEntries = {};
    std::sort(m_all.begin(), m_all.end(), [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); });
}

ListedEntryPtr EntryListModel::makeListed(const LibraryEntrySummary& entry, qint64 order)
{
    // A date that is NaN or infinite sorts as minus infinity. NaN compares false with everything,
    // which would break the strict order std::sort and std::lower_bound need, and would make an
    // unchanged entry look moved in entryUpdated.
    const double sortDate = std::isfinite(entry.date) ? entry.date : -std::numeric_limits<double>::infinity();
    return std::make_shared<const ListedEntry>(
        ListedEntry{entry, displayTitle(entry, m_zone), m_days.dayOf(entry.date), sortDate, order});
}

// Asks about the section and search the rows show, not the ones last set: while a search runs the
// two differ, and a change laid into the rows has to fit what is on screen.
bool EntryListModel::matchesListing(const ListedEntry& entry)
{
    return LibrarySection::listsKind(m_listedSection, entry.entry.kind)
        && (m_listedSearch.isEmpty() || matchesNow(entry, m_listedSearch));
}

// Gives an answer at once, which may be provisional: when the text is not held and the rest does
// not match, the entry's present listing is returned and rechecked corrects it later.
bool EntryListModel::matchesNow(const ListedEntry& entry, const QString& search)
{
    const QUuid& id = entry.entry.id;
    if (m_store.holdsText(id))
        return entryMatchesSearch(entry, m_store.textSnapshot(id), search);
    // The title and the source application need no text; the transcript and the notes are
    // read on a worker, and the entry keeps its place in the list until then.
    QString withoutText;
    if (entryMatchesSearch(entry, EntryTextSnapshot(), search, &withoutText))
        return true;
    queueRecheck(id);
    return m_listedIDs.contains(id);
}

// Gathers ids and posts a single recheck for them. A thousand changed entries handled in one go
// thus lead to one look on the worker, not a thousand.
void EntryListModel::queueRecheck(const QUuid& id)
{
    m_recheckIDs.insert(id);
    if (!std::exchange(m_recheckScheduled, true))
        QMetaObject::invokeMethod(this, &EntryListModel::recheck, Qt::QueuedConnection);
}

void EntryListModel::recheck()
{
    // Cleared first, so that an id queued from here on posts a new call.
    m_recheckScheduled = false;
    // Without a search every entry of the section is listed, so there is nothing to look for.
    if (m_search.isEmpty()) {
        m_recheckIDs.clear();
        return;
    }
    // A look still running is made stale by this one, which takes its entries along.
    QSet<QUuid> ids = std::exchange(m_recheckIDs, {});
    for (const ListedEntryPtr& running : std::as_const(m_rechecking))
        ids.insert(running->entry.id);
    QList<ListedEntryPtr> candidates;
    for (const QUuid& id : std::as_const(ids)) {
        // The id is resolved now, not when it was queued: an entry removed since then, or one of
        // another section, drops out, and a changed one is looked at in its newest copy.
        if (const ListedEntryPtr current = m_byID.value(id); current && LibrarySection::listsKind(m_section, current->entry.kind))
            candidates.append(current);
    }
    if (candidates.isEmpty())
        return;
    QList<EntryTextSnapshot> texts = textsOf(candidates);
    // Remembered because the answer names only matches and unreadable entries; rechecked needs the
    // whole set to know which ones did not match.
    m_rechecking = candidates;
    m_recheckRunner->start(std::move(candidates), std::move(texts), m_search);
}

// Applies the outcome of a recheck to the rows as a small change, without a reset, so that entries
// not concerned keep their rows.
void EntryListModel::rechecked(quint64, const QString& search, const QList<ListedEntryPtr>& matches,
                               const QList<ListedEntryPtr>& unreadable, const QString& reason)
{
    const QList<ListedEntryPtr> looked = std::exchange(m_rechecking, {});
    // Dropped when another search has been set or the rows still show an older one: the full
    // search then decides what is listed.
    if (search != m_search || search != m_listedSearch)
        return;
    // Read where the file no longer held them: looked for again once the store has read it.
    if (!unreadable.isEmpty())
        m_store.snapshotsUnreadable(unreadable.size(), reason);
    // A look after another program's change holds a thousand entries: sets, and one pass over
    // the list, keep this linear.
    const auto setOf = [](const QList<ListedEntryPtr>& entries) {
        QSet<const ListedEntry*> set;
        set.reserve(entries.size());
        for (const ListedEntryPtr& entry : entries)
            set.insert(entry.get());
        return set;
    };
    // The sets hold pointers, not ids, so a match counts only for the very copy that was handed to
    // the worker.
    const QSet<const ListedEntry*> found = setOf(matches);
    const QSet<const ListedEntry*> notRead = setOf(unreadable);
    QSet<QUuid> removed;
    QList<ListedEntryPtr> added;
    for (const ListedEntryPtr& entry : looked) {
        const QUuid& id = entry->entry.id;
        // Only the copy that is still the entry's: a later change queued a look of its own.
        if (m_byID.value(id) != entry || notRead.contains(entry.get()))
            continue;
        const bool isListed = m_listedIDs.contains(id);
        // Found and listed, or neither, needs no change. A listed entry that was not found leaves
        // the list; an unlisted one that was found joins it.
        if (found.contains(entry.get()) == isListed)
            continue;
        if (isListed)
            removed.insert(id);
        else
            added.append(entry);
    }
    if (removed.isEmpty() && added.isEmpty())
        return;
    QList<ListedEntryPtr> listed = m_listed;
    if (!removed.isEmpty())
        listed.removeIf([&](const ListedEntryPtr& shown) { return removed.contains(shown->entry.id); });
    const auto before = [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); };
    std::sort(added.begin(), added.end(), before);
    const qsizetype kept = listed.size();
    listed.append(added);
    // Both halves are sorted by the same rule, so merging them costs one pass; with 1000 kept and
    // 3 added entries only the 3 had to be sorted.
    std::inplace_merge(listed.begin(), listed.begin() + kept, listed.end(), before);
    changeListing(std::move(listed));
    Q_EMIT listedEntriesChanged();
}

QList<EntryTextSnapshot> EntryListModel::textsOf(const QList<ListedEntryPtr>& listed) const
{
    // The ids go to the store in one call and in the order of the entries, since the runner is
    // given both lists side by side.
    QList<QUuid> ids;
    ids.reserve(listed.size());
    for (const ListedEntryPtr& entry : listed)
        ids.append(entry->entry.id);
    return m_store.textSnapshots(ids);
}

// Keeps the order of m_all, so the result needs no sorting. It is complete only after
// prepareAllEntries, except for the section the constructor starts with.
QList<ListedEntryPtr> EntryListModel::sectionEntries(const QString& section) const
{
    QList<ListedEntryPtr> listed;
    listed.reserve(m_all.size());
    // A section lists either meetings or all other kinds, so one question about meetings decides
    // for every entry.
    const bool listsMeetings = LibrarySection::listsKind(section, LibraryEntry::Kind::meeting);
    for (const ListedEntryPtr& entry : m_all) {
        if ((entry->entry.kind == LibraryEntry::Kind::meeting) == listsMeetings)
            listed.append(entry);
    }
    return listed;
}

int EntryListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

Qt::ItemFlags EntryListModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    // Headers are enabled but not selectable, so a selection cannot land on them.
    if (m_rows[index.row()].kind == RowKind::dayHeader)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> EntryListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(RowKindRole, "rowKind");
    names.insert(EntryIDRole, "entryID");
    names.insert(HeaderTextRole, "headerText");
    names.insert(FirstHeaderRole, "firstHeader");
    names.insert(TitleRole, "title");
    names.insert(SubtitleRole, "subtitle");
    names.insert(StatusTextRole, "statusText");
    names.insert(StatusMarkRole, "statusMark");
    names.insert(SelectedRole, "selected");
    names.insert(BackedUpRole, "backedUp");
    return names;
}

// Answers for both kinds of row. A header row holds the first entry of its day, so EntryIDRole
// gives an entry's id there too, and a caller has to tell the kinds apart by RowKindRole.
QVariant EntryListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[index.row()];
    const ListedEntry& listed = *row.entry;
    if (role == RowKindRole)
        return QVariant::fromValue(int(row.kind));
    if (role == EntryIDRole)
        return QVariant::fromValue(listed.entry.id);

    if (row.kind == RowKind::dayHeader) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case HeaderTextRole:
            return m_dayHeaders.format(listed.day);
        case FirstHeaderRole:
            // Only the header in row 0 is the first one. Its answer depends on the row, so
            // changeListing has to announce headers that gain or lose this place.
            return index.row() == 0;
        default:
            return {};
        }
    }

    // The running recording replaces the entry's stored status in the text and in the mark.
    const bool live = m_live && m_live->id == listed.entry.id;
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return listed.title;
    case Qt::AccessibleTextRole: {
        // Built from this method's own answers, so that what is read aloud agrees with the status
        // and backup mark on screen, also while the entry is being recorded.
        QString text = listed.title + QStringLiteral(", ") + data(index, StatusTextRole).toString();
        if (data(index, BackedUpRole).toBool())
            text += QStringLiteral(", Backed up to cloud");
        return text;
    }
    case SubtitleRole:
        return subtitle(listed.entry, m_zone);
    case StatusTextRole:
        return live ? liveMarkText(m_live->paused, m_live->elapsedSeconds) : statusLabel(listed.entry);
    case StatusMarkRole:
        if (live)
            return int(m_live->paused ? EntryStatusMark::pausedLive : EntryStatusMark::recordingLive);
        return int(statusMark(listed.entry.status));
    case SelectedRole:
        return m_selection == listed.entry.id;
    case BackedUpRole:
        // False for every entry until setBackupCheck has given a check.
        return m_isBackedUp && m_isBackedUp(listed.entry);
    default:
        return {};
    }
}

std::optional<QUuid> EntryListModel::firstListedID() const
{
    if (m_listed.isEmpty())
        return std::nullopt;
    // Taken from the listed entries because row 0 is a header.
    return m_listed.first()->entry.id;
}

// Gives -1 for an entry that is not listed. The set settles that case without a walk; otherwise
// the rows are walked, and headers are passed over because they carry an entry of their own.
int EntryListModel::rowOfEntry(const QUuid& id) const
{
    if (!m_listedIDs.contains(id))
        return -1;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].kind == RowKind::entry && m_rows[row].entry->entry.id == id)
            return row;
    }
    return -1;
}

std::optional<LibraryEntrySummary> EntryListModel::entry(const QUuid& id)
{
    // An unknown id may belong to an entry the constructor put off, so the rest is prepared before
    // the answer is none.
    if (!m_byID.contains(id))
        prepareAllEntries();
    const auto found = m_byID.constFind(id);
    if (found == m_byID.constEnd())
        return std::nullopt;
    return (*found)->entry;
}

// Does nothing for an entry without a row, so callers need not check whether it is listed.
void EntryListModel::emitEntryRowChanged(const QUuid& id, const QList<int>& roles)
{
    const int row = rowOfEntry(id);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row), roles);
}

// The id is kept even when the entry is not listed, and its row reports being selected once it
// appears.
void EntryListModel::setSelection(const std::optional<QUuid>& id)
{
    if (m_selection == id)
        return;
    // The new selection is stored before either row is announced, because views call data again on
    // the signal and would otherwise read the old state.
    const std::optional<QUuid> previous = std::exchange(m_selection, id);
    if (previous)
        emitEntryRowChanged(*previous, {SelectedRole});
    if (id)
        emitEntryRowChanged(*id, {SelectedRole});
}

void EntryListModel::setLiveRecording(const std::optional<LiveRecording>& live)
{
    if (m_live == live)
        return;
    const std::optional<LiveRecording> previous = std::exchange(m_live, live);
    const QList<int> roles{StatusTextRole, StatusMarkRole};
    // The old row is announced only when the recording ended or moved to another entry. A mere
    // change of the elapsed time gives one signal, not two for the same row.
    if (previous && (!live || previous->id != live->id))
        emitEntryRowChanged(previous->id, roles);
    if (live)
        emitEntryRowChanged(live->id, roles);
}

void EntryListModel::setBackupCheck(std::function<bool(const LibraryEntrySummary&)> isBackedUp)
{
    m_isBackedUp = std::move(isBackedUp);
    refreshBackupMarks();
}

// To be called when the check's answers may have changed, as the model does not watch them itself.
// One signal spans all rows; headers answer this role with nothing.
void EntryListModel::refreshBackupMarks()
{
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {BackedUpRole});
}

// ---- section and search

void EntryListModel::setSection(const QString& section)
{
    if (m_section == section)
        return;
    // With a search set, the rows keep the former section until the search answers.
    m_section = section;
    refilter();
}

void EntryListModel::setSearch(const QString& search)
{
    if (m_search == search)
        return;
    // Stored before refilter, as answers are compared with this text and those for an earlier one
    // are dropped.
    m_search = search;
    refilter();
}

// Without a search text the listing changes before this returns. With one, it changes only in
// searchFinished, and until then the rows show the previous listing.
void EntryListModel::refilter()
{
    prepareAllEntries();
    if (m_search.isEmpty()) {
        m_runner->cancel();
        m_searching = false;
        m_changedWhileSearching.clear();
        // Set together with the new rows, since matchesListing judges later store changes by these
        // two.
        m_listedSection = m_section;
        m_listedSearch.clear();
        resetListing(sectionEntries(m_section));
        Q_EMIT searchSettled();
        return;
    }
    // Whatever contains the longer text contains the shorter one too: only the entries the
    // rows list now can still match.
    const bool narrows = m_section == m_listedSection && m_search.contains(m_listedSearch, Qt::CaseInsensitive);
    // The texts are fetched below as they are now, so earlier changes are already covered by this
    // search.
    m_changedWhileSearching.clear();
    m_searching = true;
    // With "bud" listed, "budget" is searched only among the listed entries, while "bug" goes
    // through the whole section. An empty listed search is contained in any text, and the list is
    // then the whole section anyway.
    QList<ListedEntryPtr> candidates = narrows ? m_listed : sectionEntries(m_section);
    QList<EntryTextSnapshot> texts = textsOf(candidates);
    m_runner->start(std::move(candidates), std::move(texts), m_search);
}

// Builds the new listing from the matches of the search, corrected by what changed in the store
// while it ran.
void EntryListModel::searchFinished(quint64, const QString& search, const QList<ListedEntryPtr>& matches,
                                    const QList<ListedEntryPtr>& unreadable, const QString& reason)
{
    if (search != m_search)
        return;
    m_searching = false;
    QSet<QUuid> changed = std::exchange(m_changedWhileSearching, {});
    // Read where the store holds them now (a search that started before the index was read
    // again read older versions); what still cannot be read is searched after the store reads
    // the index again.
    // (The store logs the reason once, as it reads the index again.)
    Q_UNUSED(reason);
    for (const ListedEntryPtr& entry : unreadable)
        changed.insert(entry->entry.id);
    QList<ListedEntryPtr> listed;
    listed.reserve(matches.size() + changed.size());
    for (const ListedEntryPtr& match : matches) {
        // A changed entry is left out here even if it matched, because the match may rest on an
        // old title or text; the loop below decides about it and cannot list it twice.
        if (!changed.contains(match->entry.id))
            listed.append(match);
    }
    // The search saw older copies of these, or none: look at them again as they are now. Those
    // whose text is not at hand (after another program's change, a thousand of them) are looked
    // at on a worker, title and all, and keep their place in the list until then.
    for (const QUuid& id : changed) {
        const ListedEntryPtr current = m_byID.value(id);
        // An entry removed during the search has no copy any more and is dropped here.
        if (!current || !LibrarySection::listsKind(m_section, current->entry.kind))
            continue;
        if (m_store.holdsText(id)) {
            if (entryMatchesSearch(*current, m_store.textSnapshot(id), m_search))
                listed.append(current);
            continue;
        }
        queueRecheck(id);
        if (m_listedIDs.contains(id))
            listed.append(current);
    }
    // The matches are used in the order they arrive; only the entries appended after them make a
    // sort necessary.
    if (!changed.isEmpty()) {
        std::sort(listed.begin(), listed.end(),
                  [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); });
    }
    // From here on the rows stand for this search, so later changes and rechecks are measured
    // against it.
    m_listedSection = m_section;
    m_listedSearch = m_search;
    resetListing(std::move(listed));
    Q_EMIT searchSettled();
}

// ---- rows

QList<EntryListModel::Row> EntryListModel::buildRows(const QList<ListedEntryPtr>& listed)
{
    QList<Row> rows;
    // Room for one header per four entries and one more: 8 entries reserve 11 rows. It is only a
    // guess, and the list grows if there are more days.
    rows.reserve(listed.size() + listed.size() / 4 + 1);
    for (qsizetype i = 0; i < listed.size(); ++i) {
        // Days 5, 5 and 4 March give header, entry, entry, header, entry: five rows for three
        // entries.
        if (i == 0 || listed[i]->day != listed[i - 1]->day)
            rows.append({RowKind::dayHeader, listed[i]});
        rows.append({RowKind::entry, listed[i]});
    }
    return rows;
}

// Keeps the list and its set of ids in step. The rows are the caller's to replace, in the same
// change.
void EntryListModel::setListed(QList<ListedEntryPtr> listed)
{
    m_listed = std::move(listed);
    m_listedIDs.clear();
    m_listedIDs.reserve(m_listed.size());
    for (const ListedEntryPtr& entry : m_listed)
        m_listedIDs.insert(entry->entry.id);
}

// Replaces all rows with a model reset, for a new section or search where the old and new rows may
// have little in common. Changes of single entries go through changeListing.
void EntryListModel::resetListing(QList<ListedEntryPtr> listed)
{
    struct Shown {
        QList<ListedEntryPtr> listed;
        QList<Row> rows;
        QSet<QUuid> ids;
    };
    beginResetModel();
    // A search that finds nothing lets go of ten thousand rows: a worker frees what was shown.
    auto previous = std::make_shared<Shown>(Shown{m_listed, std::exchange(m_rows, {}), std::exchange(m_listedIDs, {})});
    setListed(std::move(listed));
    m_rows = buildRows(m_listed);
    endResetModel();
    // Compared before the old listing is handed to the worker. The signal is sent only when the
    // ids or their order differ; newer copies of the same entries are covered by the reset.
    const bool sameIDs =
        std::equal(previous->listed.cbegin(), previous->listed.cend(), m_listed.cbegin(), m_listed.cend(),
                   [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return a->entry.id == b->entry.id; });
    QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable {
        yieldToTheInterfaceThread();
        previous.reset();
    });
    if (!sameIDs)
        Q_EMIT listedEntriesChanged();
}

// Moves the rows to a new listing with the fewest announcements: rows equal at the top and at the
// bottom stay, and the stretch between them is removed and inserted. It leaves
// listedEntriesChanged to the caller, who may make two changes for one move.
void EntryListModel::changeListing(QList<ListedEntryPtr> listed)
{
    // A header row is known by its day (there is one header per day), an entry row by its id.
    const auto sameRow = [](const Row& a, const Row& b) {
        if (a.kind != b.kind)
            return false;
        return a.kind == RowKind::dayHeader ? a.entry->day == b.entry->day : a.entry->entry.id == b.entry->entry.id;
    };
    const QList<Row> rows = buildRows(listed);
    const qsizetype oldCount = m_rows.size(), newCount = rows.size();
    // Removing B from the rows header, A, B, C gives a prefix of 2 and a suffix of 1, so 4 - 2 - 1
    // = 1 row is removed and 3 - 2 - 1 = 0 are inserted.
    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && sameRow(m_rows[prefix], rows[prefix]))
        ++prefix;
    qsizetype suffix = 0;
    // The suffix stops where the prefix ended, so no row is counted in both and the numbers
    // removed and inserted cannot be negative.
    while (suffix < oldCount - prefix && suffix < newCount - prefix
           && sameRow(m_rows[oldCount - 1 - suffix], rows[newCount - 1 - suffix]))
        ++suffix;

    // Rows that stay may show a newer copy of their entry.
    QList<int> changedRows;
    for (qsizetype i = 0; i < prefix; ++i) {
        if (rows[i].kind == RowKind::entry && rows[i].entry != m_rows[i].entry)
            changedRows.append(int(i));
    }
    for (qsizetype i = 0; i < suffix; ++i) {
        const qsizetype at = newCount - 1 - i;
        if (rows[at].kind == RowKind::entry && rows[at].entry != m_rows[oldCount - 1 - i].entry)
            changedRows.append(int(at));
    }
    const bool hadRows = !m_rows.isEmpty();
    // Kept now because the old rows are gone by the time the headers are compared.
    const QDate oldFirstDay = hadRows ? m_rows.first().entry->day : QDate();

    const qsizetype removed = oldCount - prefix - suffix;
    const qsizetype inserted = newCount - prefix - suffix;
    // The model's rows change between the begin and end calls exactly as announced, so rowCount is
    // right for a view that asks in between. Removal comes first, and the insertion then starts at
    // the same row.
    if (removed > 0) {
        beginRemoveRows({}, int(prefix), int(prefix + removed - 1));
        m_rows.remove(prefix, removed);
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows({}, int(prefix), int(prefix + inserted - 1));
        for (qsizetype i = 0; i < inserted; ++i)
            m_rows.insert(prefix + i, rows[prefix + i]);
        endInsertRows();
    }
    // Brings in the newer copies of the rows that stayed. The changed rows are announced only
    // after this, so that views read the new values.
    m_rows = rows;
    setListed(std::move(listed));

    // The first header sits closer to the top than the others: a header that stopped or
    // started being the first one changes its height.
    if (hadRows && !m_rows.isEmpty() && m_rows.first().entry->day != oldFirstDay) {
        changedRows.append(0);
        // If a newer day was inserted above, the former first header now stands further down and
        // has to be found by its day; if that day is gone, row 0 alone is announced.
        for (int row = 1; row < m_rows.size(); ++row) {
            if (m_rows[row].kind == RowKind::dayHeader && m_rows[row].entry->day == oldFirstDay) {
                changedRows.append(row);
                break;
            }
        }
    }
    // One signal per run of neighbouring rows: a library read again changes them all.
    std::sort(changedRows.begin(), changedRows.end());
    for (qsizetype i = 0; i < changedRows.size();) {
        qsizetype last = i;
        // Rows 0, 3, 4, 5 give two signals, one for 0 and one for 3 to 5.
        while (last + 1 < changedRows.size() && changedRows[last + 1] <= changedRows[last] + 1)
            ++last;
        Q_EMIT dataChanged(index(changedRows[i]), index(changedRows[last]));
        i = last + 1;
    }
}

// ---- store changes

void EntryListModel::entryAdded(const QUuid& id)
{
    // A reread under way works on a copy of the store's list taken earlier, which may lack this
    // entry.
    if (m_rereading)
        m_changedWhileRereading.insert(id);
    prepareAllEntries();
    const auto stored = m_store.summary(id);
    // A known id is treated as an update and a vanished one as a removal. The two methods hand
    // over to each other without circling: entryUpdated comes back here only for an id that is
    // stored and not yet known.
    if (!stored || m_byID.contains(id))
        return entryUpdated(id);
    // After a reread these orders count down from -1 while the store's positions count up from 0,
    // so a new entry shares its order with no other.
    ListedEntryPtr listed = makeListed(*stored, m_nextFrontOrder--);
    const auto before = [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); };
    m_all.insert(std::lower_bound(m_all.begin(), m_all.end(), listed, before), listed);
    m_byID.insert(id, listed);
    // The running search was started without this entry, so searchFinished has to look at it.
    if (m_searching)
        m_changedWhileSearching.insert(id);
    // An entry whose text still has to be read is left out for now; matchesListing has queued it,
    // and rechecked adds it if it matches.
    if (!matchesListing(*listed))
        return;
    QList<ListedEntryPtr> rows = m_listed;
    rows.insert(std::lower_bound(rows.begin(), rows.end(), listed, before), listed);
    changeListing(std::move(rows));
    Q_EMIT listedEntriesChanged();
}

void EntryListModel::entryUpdated(const QUuid& id)
{
    if (m_rereading)
        m_changedWhileRereading.insert(id);
    prepareAllEntries();
    const ListedEntryPtr previous = m_byID.value(id);
    const auto stored = m_store.summary(id);
    if (!stored) {
        entryRemoved(id);
        return;
    }
    if (!previous) {
        entryAdded(id);
        return;
    }
    const auto before = [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); };
    // The order is carried over, so an edit does not move the entry among others of the same date.
    ListedEntryPtr listed = makeListed(*stored, previous->order);
    // The old copy is looked up by its own sort values, and removed only if the place found holds
    // that very copy.
    const auto inAll = std::lower_bound(m_all.begin(), m_all.end(), previous, before);
    if (inAll != m_all.end() && *inAll == previous)
        m_all.erase(inAll);
    m_all.insert(std::lower_bound(m_all.begin(), m_all.end(), listed, before), listed);
    m_byID.insert(id, listed);
    if (m_searching)
        m_changedWhileSearching.insert(id);

    // Whether it was listed is asked before the rows change. An edit can also bring an entry into
    // the listing or take it out, for example when a new title no longer contains the search text.
    const bool wasListed = m_listedIDs.contains(id);
    const bool nowListed = matchesListing(*listed);
    if (!wasListed && !nowListed)
        return;
    QList<ListedEntryPtr> rows = m_listed;
    // The same date and order mean the same place: the copy is exchanged there, and
    // listedEntriesChanged is not sent because the ids and their order stay as they were.
    if (wasListed && nowListed && listed->sortDate == previous->sortDate) {
        *std::lower_bound(rows.begin(), rows.end(), previous, before) = listed;
        changeListing(std::move(rows));
        return;
    }
    // A move is a removal and an insertion, so that the rows in between stay untouched. The
    // listing is announced once, after both: in between the entry is missing only for a moment.
    if (wasListed) {
        rows.erase(std::lower_bound(rows.begin(), rows.end(), previous, before));
        // Passed as a copy, because the insertion below goes on with this list.
        changeListing(rows);
    }
    if (nowListed) {
        rows.insert(std::lower_bound(rows.begin(), rows.end(), listed, before), listed);
        changeListing(std::move(rows));
    }
    Q_EMIT listedEntriesChanged();
}

void EntryListModel::entryRemoved(const QUuid& id)
{
    if (m_rereading)
        m_changedWhileRereading.insert(id);
    prepareAllEntries();
    // Taken out of the map first, so that a later answer of a search or recheck finds no current
    // copy and cannot list the entry again.
    const ListedEntryPtr previous = m_byID.take(id);
    if (!previous)
        return;
    const auto before = [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); };
    const auto inAll = std::lower_bound(m_all.begin(), m_all.end(), previous, before);
    if (inAll != m_all.end() && *inAll == previous)
        m_all.erase(inAll);
    // The running search may still report the entry as a match; being in this set, it is left out.
    if (m_searching)
        m_changedWhileSearching.insert(id);
    if (!m_listedIDs.contains(id))
        return;
    QList<ListedEntryPtr> rows = m_listed;
    rows.erase(std::lower_bound(rows.begin(), rows.end(), previous, before));
    changeListing(std::move(rows));
    Q_EMIT listedEntriesChanged();
}

// Runs on a worker and touches no member of the model: it gets the zone as a copy and makes its
// own CalendarDays instead of sharing m_days with the main thread. It prepares entries of every
// kind, by the same rules as makeListed.
EntryListModel::Reread EntryListModel::listedOf(const QList<LibraryEntrySummary>& entries, const QTimeZone& zone)
{
    // In the store's order, as when the model is made; each entry is then found by its id.
    CalendarDays days(zone);
    Reread reread;
    reread.all.reserve(entries.size());
    reread.byID.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const LibraryEntrySummary& entry = entries[i];
        const double sortDate = std::isfinite(entry.date) ? entry.date : -std::numeric_limits<double>::infinity();
        auto listed = std::make_shared<const ListedEntry>(
            ListedEntry{entry, displayTitle(entry, zone), days.dayOf(entry.date), sortDate, i});
        reread.byID.insert(listed->entry.id, listed);
        reread.all.append(std::move(listed));
    }
    std::sort(reread.all.begin(), reread.all.end(),
              [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); });
    return reread;
}

void EntryListModel::indexReread()
{
    // Ten thousand entries take milliseconds to make and sort: a worker makes them from the
    // store's list as it is now (a copy that shares its data).
    const quint64 number = ++m_rereads;
    m_rereading = true;
    // The copy of the store's list is taken just below, so it already holds whatever changed
    // before now.
    m_changedWhileRereading.clear();
    QThreadPool::globalInstance()->start([self = QPointer<EntryListModel>(this), number, entries = m_store.entries(),
                                          zone = m_zone]() mutable {
        yieldToTheInterfaceThread();
        auto reread = std::make_shared<Reread>(listedOf(entries, zone));
        entries = {};
        // Posted to the application object, not to the model, because the model may be destroyed
        // while the worker runs. The pointer is tested only when the call is delivered.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, number, reread]() mutable {
                if (self)
                    self->showReread(number, std::move(*reread));
                // Whatever is not shown is freed on a worker, as the entries it replaced are.
                QThreadPool::globalInstance()->start([reread = std::move(reread)]() mutable {
                    yieldToTheInterfaceThread();
                    reread.reset();
                });
            },
            Qt::QueuedConnection);
    });
}

// Exchanges all prepared entries for those of the newest reread, brings the rows in line, and then
// lays the changes that came in meanwhile on top.
void EntryListModel::showReread(quint64 number, Reread reread)
{
    // A later read makes its own.
    if (number != m_rereads)
        return;
    // Ended before the changes are laid on, so that the entryUpdated calls at the end do not
    // record their ids for another round.
    m_rereading = false;
    // The reread holds every kind, so nothing is left to prepare; keeping the old positions would
    // let prepareAllEntries add outdated second copies.
    m_initialEntries = {};
    m_unprepared = {};
    const auto before = [](const ListedEntryPtr& a, const ListedEntryPtr& b) { return listedBefore(*a, *b); };
    // The entries made before are freed on a worker: ten thousand of them take milliseconds.
    auto previous = std::make_shared<Reread>(Reread{std::exchange(m_all, std::move(reread.all)),
                                                    std::exchange(m_byID, std::move(reread.byID))});
    // Runs when the method is left, after the rows have moved on to the new entries, so that the
    // worker drops the old lists last.
    const auto freePrevious = qScopeGuard([&previous] {
        QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable {
            yieldToTheInterfaceThread();
            previous.reset();
        });
    });
    // All entries now have positions from 0 upwards as their order, so the numbers for new ones
    // start again.
    m_nextFrontOrder = -1;

    // Both texts have to be empty. If a search is set but not answered yet, it runs on older
    // copies and has to be started again.
    if (m_listedSearch.isEmpty() && m_search.isEmpty()) {
        changeListing(sectionEntries(m_listedSection));
        Q_EMIT listedEntriesChanged();
    } else {
        // The rows show the entries they listed as the file holds them now until the search,
        // run again over the texts read again, answers.
        QList<ListedEntryPtr> rows;
        rows.reserve(m_listed.size());
        for (const ListedEntryPtr& listed : std::as_const(m_listed)) {
            // Entries the file no longer holds have no copy here and leave the rows.
            if (const ListedEntryPtr now = m_byID.value(listed->entry.id))
                rows.append(now);
        }
        // Dates may have changed in the file, so the former order cannot be relied on.
        std::sort(rows.begin(), rows.end(), before);
        changeListing(std::move(rows));
        Q_EMIT listedEntriesChanged();
        m_changedWhileSearching.clear();
        m_searching = true;
        // The whole section is searched, not only the listed entries: with the texts changed, one
        // that did not match before may match now.
        QList<ListedEntryPtr> candidates = sectionEntries(m_section);
        QList<EntryTextSnapshot> texts = textsOf(candidates);
        m_runner->start(std::move(candidates), std::move(texts), m_search);
    }
    // What changed while the entries were made is taken as the store holds it now.
    for (const QUuid& id : std::exchange(m_changedWhileRereading, {}))
        entryUpdated(id);
}

} // namespace kestrelink
