#pragma once

#include "core/common/ReferenceDate.h"
#include "core/library/EntrySearch.h"
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryStore.h"
#include "tests/library/LibraryFixtures.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

#include <deque>
#include <memory>
#include <ostream>

// Failed comparisons print texts as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kestrelink::test {

// Holds the pieces of a search until the test runs them, so that a test decides which
// search finishes first.
class ManualSearchExecutor {
public:
    EntrySearchRunner::Executor executor()
    {
        return [this](std::function<void()> work) { m_pending.push_back(std::move(work)); };
    }
    bool hasWork() const { return !m_pending.empty(); }
    // Runs what is waiting (the oldest search first) and delivers its result.
    void runAll()
    {
        while (!m_pending.empty()) {
            auto work = std::move(m_pending.front());
            m_pending.pop_front();
            work();
        }
        QCoreApplication::sendPostedEvents();
    }
    // Keeps only the last `count` pieces waiting and returns the others, unrun.
    std::deque<std::function<void()>> takeOldest(size_t count)
    {
        std::deque<std::function<void()>> taken;
        for (size_t i = 0; i < count && !m_pending.empty(); ++i) {
            taken.push_back(std::move(m_pending.front()));
            m_pending.pop_front();
        }
        return taken;
    }

private:
    std::deque<std::function<void()>> m_pending;
};

inline double at(const QDate& date, const QTime& time, const QTimeZone& zone)
{
    return ReferenceDate::fromDateTime(QDateTime(date, time, zone));
}

inline LibraryEntry entryOn(LibraryEntry::Kind kind, const QString& title, double date,
                            const QString& transcript = QString())
{
    LibraryEntry entry = makeEntry(kind, LibraryEntry::Status::ready, transcript);
    entry.title = title;
    entry.date = date;
    return entry;
}

// A library in a folder of its own, filled with `entries` (the first one listed first in the
// store, as if it had been added last).
class FixtureLibrary {
public:
    explicit FixtureLibrary(const QList<LibraryEntry>& entries = {})
    {
        if (!entries.isEmpty())
            writeAll(QDir(m_dir.path()).filePath(QStringLiteral("library.json")), *LibraryEntry::listToJson(entries));
        store = std::make_unique<LibraryStore>(m_dir.path());
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;

public:
    std::unique_ptr<LibraryStore> store;
};

} // namespace kestrelink::test
