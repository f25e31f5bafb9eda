#pragma once

#include "core/common/CalendarDays.h"
#include "core/common/LocalizedDateFormat.h"
#include "core/library/EntrySearch.h"

#include <QAbstractListModel>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace kestrelink {

class LibraryStore;

// The meeting being recorded, as its row shows it.
struct LiveRecording {
    QUuid id;
    bool paused = false;
    double elapsedSeconds = 0;

    bool operator==(const LiveRecording&) const = default;
};

// The rows of the library's entry list: the entries of one section that match the search,
// newest first, each day's entries under a day line. The store's changes arrive as row
// insertions, removals and changes, never as a reset, so a save in the background keeps the
// list's scroll position, selection and an open menu. A new search text is looked for on
// worker threads (a longer text only among the entries the shorter one listed); until its
// result arrives the rows keep showing the previous one, and a result overtaken by a newer
// search is dropped.
class EntryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class RowKind { dayHeader, entry };

    enum Role {
        RowKindRole = Qt::UserRole + 1, // RowKind
        EntryIDRole,                    // the entry of the row, or the first one of the day
        HeaderTextRole,                 // the day line of a header
        FirstHeaderRole,                // the header is the list's first row
        TitleRole,
        SubtitleRole,
        StatusTextRole,  // the status label, or the live recording mark
        StatusMarkRole,  // EntryStatusMark
        SelectedRole,
        BackedUpRole,
    };

    struct Options {
        // The zone whose days group the list and date the titles; none means the system's.
        std::optional<QTimeZone> timeZone;
        QLocale locale;
        EntrySearchRunner::Executor searchExecutor;
        // Where the day lines' pattern is kept from one run to the next; none works it out
        // from the locale's data each time.
        DatePatternMemory* datePatterns = nullptr;
    };

    explicit EntryListModel(const LibraryStore& store, QObject* parent = nullptr);
    EntryListModel(const LibraryStore& store, Options options, QObject* parent = nullptr);
    ~EntryListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Entry rows can be selected; day lines cannot.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QString& section() const { return m_section; }
    const QString& search() const { return m_search; }
    void setSection(const QString& section);
    void setSearch(const QString& search);
    // A search is still running: the rows show an earlier section or search text.
    bool isSearching() const { return m_searching; }

    // The listed entries in order.
    const QList<ListedEntryPtr>& listed() const { return m_listed; }
    bool isListed(const QUuid& id) const { return m_listedIDs.contains(id); }
    std::optional<QUuid> firstListedID() const;
    // The row of a listed entry; -1 for any other id.
    int rowOfEntry(const QUuid& id) const;
    // Any entry of the store, listed or not.
    std::optional<LibraryEntrySummary> entry(const QUuid& id);

    // The entries of the other sections are made ready for the list the first time they are
    // needed, so that a large library opens at its first section quickly; this makes them
    // ready now (a window calls it once it has shown its first rows).
    void prepareAllEntries();

    const std::optional<QUuid>& selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid>& id);
    // Repaints only the rows whose mark changed: the live row once a second.
    void setLiveRecording(const std::optional<LiveRecording>& live);
    void setBackupCheck(std::function<bool(const LibraryEntrySummary&)> isBackedUp);
    // The backup state of every entry may have changed.
    void refreshBackupMarks();


Q_SIGNALS:
    // The sequence of listed entry ids changed.
    void listedEntriesChanged();
    // The rows now show the current section and search text.
    void searchSettled();

private:
    struct Row {
        RowKind kind;
        ListedEntryPtr entry; // the row's entry, or the first entry of the header's day
    };

    ListedEntryPtr makeListed(const LibraryEntrySummary& entry, qint64 order);
    // The texts of `listed` for a search, as the store holds them now.
    QList<EntryTextSnapshot> textsOf(const QList<ListedEntryPtr>& listed) const;
    bool matchesListing(const ListedEntry& entry);
    void refilter();
    void searchFinished(quint64 generation, const QString& search, const QList<ListedEntryPtr>& matches,
                        const QList<ListedEntryPtr>& unreadable, const QString& reason);
    // The entry matches the search as the store holds it now: decided at once by its title or
    // by a text the store holds in memory; one whose text lies in the index stays as it is
    // listed until a worker has looked (`recheck`), since the interface thread reads no file.
    bool matchesNow(const ListedEntry& entry, const QString& search);
    // Searches the entries queued by `queueRecheck` again, on workers, and lists them as found.
    // Looks at the entry's text again on a worker, with the others queued in this turn.
    void queueRecheck(const QUuid& id);
    void recheck();
    void rechecked(quint64 generation, const QString& search, const QList<ListedEntryPtr>& matches,
                   const QList<ListedEntryPtr>& unreadable, const QString& reason);
    QList<ListedEntryPtr> sectionEntries(const QString& section) const;
    // Shows `listed` as the rows, by the fewest row insertions and removals that get there.
    void changeListing(QList<ListedEntryPtr> listed);
    void resetListing(QList<ListedEntryPtr> listed);
    void setListed(QList<ListedEntryPtr> listed);
    static QList<Row> buildRows(const QList<ListedEntryPtr>& listed);
    void emitEntryRowChanged(const QUuid& id, const QList<int>& roles);

    void entryAdded(const QUuid& id);
    void entryUpdated(const QUuid& id);
    void entryRemoved(const QUuid& id);
    // The store read the index again: every entry may have changed, come or gone. The list's
    // entries are made again on a worker and shown in one step (`showReread`).
    void indexReread();
    struct Reread {
        QList<ListedEntryPtr> all;
        QHash<QUuid, ListedEntryPtr> byID;
    };
    static Reread listedOf(const QList<LibraryEntrySummary>& entries, const QTimeZone& zone);
    void showReread(quint64 number, Reread reread);

    const LibraryStore& m_store;
    Options m_options;
    QTimeZone m_zone;
    CalendarDays m_days;
    // Every entry of the store that is ready for the list, in list order.
    QList<ListedEntryPtr> m_all;
    // The store's entries at the start (a shared copy, which the store's later changes do not
    // touch) and the places in it of those not made ready yet.
    QList<LibraryEntrySummary> m_initialEntries;
    std::vector<qsizetype> m_unprepared;
    QHash<QUuid, ListedEntryPtr> m_byID;
    qint64 m_nextFrontOrder = -1;
    // The store's list is being made into entries again; the ids that changed meanwhile are
    // looked at again once it is shown.
    quint64 m_rereads = 0;
    bool m_rereading = false;
    QSet<QUuid> m_changedWhileRereading;

    QString m_section;
    QString m_search;
    // What the rows show.
    QString m_listedSection;
    QString m_listedSearch;
    QList<ListedEntryPtr> m_listed;
    QSet<QUuid> m_listedIDs;
    QList<Row> m_rows;

    EntrySearchRunner* m_runner;
    // Single entries changed during a search, looked at again on workers.
    EntrySearchRunner* m_recheckRunner;
    QSet<QUuid> m_recheckIDs;
    QList<ListedEntryPtr> m_rechecking;
    bool m_recheckScheduled = false;
    // The line above one day's entries: wide weekday, abbreviated month and day number, in the
    // order and forms of the locale.
    LocalizedDateFormat m_dayHeaders;
    bool m_searching = false;
    // Entries the store changed while the running search looked at older copies.
    QSet<QUuid> m_changedWhileSearching;

    std::optional<QUuid> m_selection;
    std::optional<LiveRecording> m_live;
    std::function<bool(const LibraryEntrySummary&)> m_isBackedUp;
};

} // namespace kestrelink
