#pragma once

#include "core/common/BoxedOptional.h"
#include "core/library/EntryEdit.h"
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryEntrySummary.h"
#include "core/library/LibraryIndexFile.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <compare>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrelink {

// An entry read whole from the index, with the members of it that this build does not know.
struct ReadEntry {
    LibraryEntry entry;
    QJsonObject unknownKeys;
};

// One change of this run not yet held by a write that landed, numbered in the order changes
// were staged.
struct StagedEdit {
    quint64 number = 0;
    EntryEdit edit;
};

// Everything the library store knows of one entry. Every save walks all records for their ids,
// texts and edited marks: those come first, so that the walk reads one or two cache lines of
// each record.
struct LibraryRecord {
    // Its JSON text: in a version of the index file (the file it lies in is that version), or
    // in memory while no write that landed holds it; null while the entry has changed since it
    // was last encoded. Every save writes these texts.
    StoredEntryText text;
    // Changed by an edit that no write has taken yet.
    bool edited = false;
    // Has edits that wait for the entry to be read on a worker before they can be laid on it.
    bool awaitingBase = false;
    // `held` is this run's change, as opposed to an entry read in a form written afresh.
    bool ownChange = false;
    // The stored text holds members that this build does not know: a read of the entry brings
    // them along, so that they are written back with a change.
    bool storedUnknownKeys = false;
    LibraryEntrySummary summary;
    // The entry whole, while it changed since the last index write that landed, with the
    // members of it that this build does not know.
    // Boxed: a record that holds none, nearly all of them, keeps a pointer's room for it.
    BoxedOptional<LibraryEntry> held;
    QJsonObject heldUnknownKeys;
    // This run's edits of an entry the index lists, not yet held by a write that landed, in
    // the order they were staged: laid again on the entry as the file holds it should another
    // program change the file first.
    BoxedOptional<QList<StagedEdit>> edits;
    // While the record holds no change of this run: the entry as last read whole, kept at hand
    // (the few last opened).
    mutable std::shared_ptr<const ReadEntry> opened;

    bool hasEdits() const { return edits && !edits->isEmpty(); }
};

// The records in list order, each held on its own: an entry added at the front, or taken out,
// moves pointers rather than thousands of records of a kilobyte each. Ids are listed once.
class LibraryRecordList {
public:
    template<bool Const>
    class Iterator {
    public:
        using Base = std::vector<std::unique_ptr<LibraryRecord>>::const_iterator;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = LibraryRecord;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const LibraryRecord&, LibraryRecord&>;
        using pointer = std::conditional_t<Const, const LibraryRecord*, LibraryRecord*>;

        Iterator() = default;
        explicit Iterator(Base base) : m_base(base) {}
        reference operator*() const { return **m_base; }
        pointer operator->() const { return m_base->get(); }
        reference operator[](difference_type n) const { return *m_base[n]; }
        Iterator& operator++() { ++m_base; return *this; }
        Iterator operator++(int) { return Iterator(m_base++); }
        Iterator& operator--() { --m_base; return *this; }
        Iterator operator--(int) { return Iterator(m_base--); }
        Iterator& operator+=(difference_type n) { m_base += n; return *this; }
        Iterator& operator-=(difference_type n) { m_base -= n; return *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.m_base - b.m_base; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_base == b.m_base; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.m_base <=> b.m_base; }

    private:
        Base m_base;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using reverse_iterator = std::reverse_iterator<iterator>;

    qsizetype size() const { return qsizetype(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    LibraryRecord& operator[](qsizetype i) { return *m_items[size_t(i)]; }
    const LibraryRecord& operator[](qsizetype i) const { return *m_items[size_t(i)]; }
    const LibraryRecord& at(qsizetype i) const { return *m_items.at(size_t(i)); }
    // The record of an id, found by the map (ids are listed once); null when not listed.
    LibraryRecord* find(const QUuid& id) const { return m_byId.value(id); }
    bool contains(const QUuid& id) const { return m_byId.contains(id); }
    // Where the record of an id stands in the list; -1 when not listed. Walks the list.
    qsizetype positionOf(const QUuid& id) const
    {
        const LibraryRecord* record = find(id);
        if (!record)
            return -1;
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].get() == record)
                return qsizetype(i);
        }
        return -1;
    }
    void reserve(qsizetype count)
    {
        m_items.reserve(size_t(count));
        m_byId.reserve(count);
    }
    void append(LibraryRecord record) { insert(size(), std::move(record)); }
    void prepend(LibraryRecord record) { insert(0, std::move(record)); }
    void insert(qsizetype i, LibraryRecord record)
    {
        auto item = std::make_unique<LibraryRecord>(std::move(record));
        m_byId.insert(item->summary.id, item.get());
        m_items.insert(m_items.begin() + i, std::move(item));
    }
    void removeAt(qsizetype i)
    {
        m_byId.remove(m_items[size_t(i)]->summary.id);
        m_items.erase(m_items.begin() + i);
    }
    template<typename Predicate>
    void removeIf(Predicate predicate)
    {
        std::erase_if(m_items, [&](const std::unique_ptr<LibraryRecord>& record) {
            if (!predicate(std::as_const(*record)))
                return false;
            m_byId.remove(record->summary.id);
            return true;
        });
    }

    iterator begin() { return iterator(m_items.cbegin()); }
    iterator end() { return iterator(m_items.cend()); }
    const_iterator begin() const { return const_iterator(m_items.cbegin()); }
    const_iterator end() const { return const_iterator(m_items.cend()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator crbegin() const { return const_reverse_iterator(cend()); }
    const_reverse_iterator crend() const { return const_reverse_iterator(cbegin()); }

private:
    std::vector<std::unique_ptr<LibraryRecord>> m_items;
    QHash<QUuid, LibraryRecord*> m_byId;
};

} // namespace kestrelink
