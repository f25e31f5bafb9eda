#pragma once

// A library like a year of real use, shared by the library benchmarks: the same entries from
// the same seed in every run.
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

namespace benchlib {

using kestrelink::LibraryEntry;
using kestrelink::LibraryStore;

inline constexpr int kEntries = 10000;

inline const QStringList& vocabulary()
{
    static const QStringList words = QStringLiteral(
        "the team agreed that we should ship release candidate next week after review of open issues "
        "budget planning customer feedback roadmap quarter design database migration latency metrics "
        "follow up with marketing about launch timeline and update documentation before demo I think "
        "maybe we can also schedule a call on Thursday to discuss hiring onboarding security audit")
        .split(QLatin1Char(' '));
    return words;
}

inline QString sentences(QRandomGenerator& random, int words)
{
    QString text;
    text.reserve(words * 7);
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            text += (i % 14 == 0) ? QStringLiteral(". ") : QStringLiteral(" ");
        text += vocabulary().at(random.bounded(vocabulary().size()));
    }
    return text + QLatin1Char('.');
}

// A mix like a year of real use: mostly short dictations, some inserted rewrites and a tenth
// of half-hour meetings with time-marked transcripts, notes and a short chat.
inline LibraryEntry makeEntry(QRandomGenerator& random, int index)
{
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.date = 780000000.0 + index * 3150.5;
    entry.title = QStringLiteral("Untitled recording");
    const int kind = index % 10;
    if (kind == 0) {
        entry.kind = LibraryEntry::Kind::meeting;
        entry.duration = 1800;
        entry.audioFiles = {QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")};
        kestrelink::MeetingTranscriptionPlan plan;
        for (int part = 0; part < 40; ++part) {
            const QString text = sentences(random, 110);
            plan.parts.append({part * 45.0, 45.0, text});
            entry.transcript += QStringLiteral("[%1:%2]\n").arg(part * 45 / 60, 2, 10, QLatin1Char('0')).arg(part * 45 % 60, 2, 10, QLatin1Char('0'))
                + text + QStringLiteral("\n\n");
        }
        entry.transcriptionPlan = plan;
        entry.completedChunks = 40;
        entry.notes = QStringLiteral("## Summary\n") + sentences(random, 250);
        entry.meetingContext = QStringLiteral("Weekly sync");
        entry.sourceApp = QStringLiteral("Zoom");
        QList<kestrelink::MeetingChatMessage> chat;
        for (int m = 0; m < 4; ++m)
            chat.append({QUuid::createUuid(), m % 2 ? kestrelink::MeetingChatMessage::Role::assistant : kestrelink::MeetingChatMessage::Role::user,
                         sentences(random, m % 2 ? 120 : 12), entry.date + m, kestrelink::MeetingChatMessage::State::complete,
                         std::nullopt, QList<QUuid>{entry.id}});
        entry.chatMessages = chat;
    } else if (kind <= 2) {
        entry.kind = LibraryEntry::Kind::rewrite;
        entry.transcript = sentences(random, 60);
        entry.title = entry.transcript.left(65);
    } else {
        entry.kind = LibraryEntry::Kind::dictation;
        entry.duration = 25;
        entry.audioFiles = {QStringLiteral("dictation.m4a")};
        entry.transcript = sentences(random, 80);
        entry.title = QStringLiteral("Saved dictation");
        entry.sourceApp = QStringLiteral("Mail");
    }
    entry.status = LibraryEntry::Status::ready;
    return entry;
}

// Writes `count` entries as the library index in `folder` and opens it once, as a library in
// use has been opened before; the size of the index written.
inline qint64 writeLibrary(const QString& folder, int count)
{
    QRandomGenerator random(12);
    QList<LibraryEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append(makeEntry(random, i));
    QDir().mkpath(folder);
    QFile index(QDir(folder).filePath(QStringLiteral("library.json")));
    if (!index.open(QIODevice::WriteOnly) || index.write(LibraryEntry::listToJson(entries).value()) < 0)
        qFatal("could not write the benchmark library");
    index.close();
    // The first open credits every entry and writes the progress file; later opens, like
    // every start after the first, only read it.
    // The credits are counted on a worker: wait for the file they write.
    LibraryStore warm(folder);
    const QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!QFileInfo::exists(warm.voiceProgress().file()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return QFileInfo(index).size();
}

// `count` entries written as a library index into a temporary folder.
struct Library {
    explicit Library(int count = kEntries) : bytes(writeLibrary(dir.path(), count)) {}
    QString indexPath() const { return QDir(dir.path()).filePath(QStringLiteral("library.json")); }

    QTemporaryDir dir;
    qint64 bytes = 0;
};

} // namespace benchlib
