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

#include <algorithm>
#include <cmath>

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

// An id of version 4 drawn from `random`, so that the same seed gives the same library.
inline QUuid makeId(QRandomGenerator& random)
{
    QUuid id;
    id.data1 = random.generate();
    id.data2 = ushort(random.generate());
    id.data3 = ushort((random.generate() & 0x0FFF) | 0x4000);
    for (uchar& byte : id.data4)
        byte = uchar(random.generate());
    id.data4[0] = uchar((id.data4[0] & 0x3F) | 0x80);
    return id;
}

// A length between `low` and `high`, most of them near `low` and a few far above: on a
// logarithmic scale, bent towards the low end by `skew` (1: evenly spread on that scale).
inline int longTailed(QRandomGenerator& random, double low, double high, double skew = 1.0)
{
    return int(std::lround(low * std::pow(high / low, std::pow(random.generateDouble(), skew))));
}

// A title as people leave them: the default one (the list then shows the transcript's start),
// or typed or generated, of one word to a long line.
inline QString title(QRandomGenerator& random, const QString& untitled)
{
    if (random.bounded(2) == 0)
        return untitled;
    QString text = sentences(random, longTailed(random, 1, 16));
    text.chop(1);
    text[0] = text[0].toUpper();
    return text;
}

// A mix like a year of real use, in lengths as varied as real ones: mostly dictations of a few
// words to a few hundred, some inserted rewrites of a sentence to a page, and a tenth meetings
// of 5 minutes to 2 hours (most under half an hour) with time-marked transcripts, notes as long
// as the meeting and a chat of a few questions. The entry at `index` is a meeting when `index`
// is a multiple of 10, a rewrite when it ends in 1 or 2, and a dictation otherwise.
inline LibraryEntry makeEntry(QRandomGenerator& random, int index)
{
    LibraryEntry entry;
    entry.id = makeId(random);
    entry.date = 780000000.0 + index * 3150.5;
    const int kind = index % 10;
    if (kind == 0) {
        entry.kind = LibraryEntry::Kind::meeting;
        const int minutes = longTailed(random, 5, 120, 1.4);
        entry.duration = minutes * 60;
        entry.audioFiles = {QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")};
        kestrelink::MeetingTranscriptionPlan plan;
        const int parts = (minutes * 60 + 44) / 45;
        for (int part = 0; part < parts; ++part) {
            // About 150 words a minute, less where people pause.
            const QString text = sentences(random, 80 + random.bounded(60));
            plan.parts.append({part * 45.0, 45.0, text});
            entry.transcript += QStringLiteral("[%1:%2]\n").arg(part * 45 / 60, 2, 10, QLatin1Char('0')).arg(part * 45 % 60, 2, 10, QLatin1Char('0'))
                + text + QStringLiteral("\n\n");
        }
        entry.transcriptionPlan = plan;
        entry.completedChunks = parts;
        entry.notes = QStringLiteral("## Summary\n") + sentences(random, 60 + minutes * 5 + random.bounded(100));
        entry.title = title(random, QStringLiteral("Untitled recording"));
        if (entry.title == QStringLiteral("Untitled recording"))
            entry.generatedTitle = title(random, QString());
        if (random.bounded(3) > 0) {
            QString context = sentences(random, longTailed(random, 1, 30));
            context.chop(1);
            entry.meetingContext = context;
        }
        entry.sourceApp = QStringLiteral("Zoom");
        QList<kestrelink::MeetingChatMessage> chat;
        const int messages = 2 * random.bounded(4);
        for (int m = 0; m < messages; ++m) {
            const bool answer = m % 2 == 1;
            chat.append({makeId(random), answer ? kestrelink::MeetingChatMessage::Role::assistant : kestrelink::MeetingChatMessage::Role::user,
                         sentences(random, answer ? longTailed(random, 20, 400) : longTailed(random, 3, 40)), entry.date + m,
                         kestrelink::MeetingChatMessage::State::complete, std::nullopt, QList<QUuid>{entry.id}});
        }
        entry.chatMessages = chat;
    } else if (kind <= 2) {
        entry.kind = LibraryEntry::Kind::rewrite;
        entry.transcript = sentences(random, longTailed(random, 8, 600));
        entry.title = entry.transcript.left(65);
    } else {
        entry.kind = LibraryEntry::Kind::dictation;
        const int words = longTailed(random, 3, 400);
        entry.duration = std::max(2, words * 60 / 150);
        entry.audioFiles = {QStringLiteral("dictation.m4a")};
        entry.transcript = sentences(random, words);
        entry.title = title(random, QStringLiteral("Untitled recording"));
        entry.sourceApp = QStringLiteral("Mail");
    }
    entry.status = LibraryEntry::Status::ready;
    return entry;
}

// The same mix with every entry of a kind alike in length, as the benchmarks' library was
// before it was made varied: a tenth half-hour meetings (40 time-marked parts of 110 words, 250
// words of notes, a chat of two questions and their answers, untitled with the context "Weekly
// sync"), two tenths rewrites of 60 words titled by their first 65 characters, and the rest 25 s
// dictations of 80 words titled "Saved dictation". Where the varied library keeps most of its
// bytes in a few long meetings, this one spreads them evenly, and a fifth of its entries have a
// title of their own.
inline LibraryEntry makeUniformEntry(QRandomGenerator& random, int index)
{
    LibraryEntry entry;
    entry.id = makeId(random);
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
        for (int m = 0; m < 4; ++m) {
            const bool answer = m % 2 == 1;
            chat.append({makeId(random), answer ? kestrelink::MeetingChatMessage::Role::assistant : kestrelink::MeetingChatMessage::Role::user,
                         sentences(random, answer ? 120 : 12), entry.date + m, kestrelink::MeetingChatMessage::State::complete,
                         std::nullopt, QList<QUuid>{entry.id}});
        }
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

// Which of the two mixes a generated library holds.
enum class Shape { varied, uniform };

// Writes `count` entries of `shape` as the library index in `folder` and opens it once, as a
// library in use has been opened before; the size of the index written.
inline qint64 writeLibrary(const QString& folder, int count, Shape shape = Shape::varied)
{
    QRandomGenerator random(12);
    QList<LibraryEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.append(shape == Shape::varied ? makeEntry(random, i) : makeUniformEntry(random, i));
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
    explicit Library(int count = kEntries, Shape shape = Shape::varied) : bytes(writeLibrary(dir.path(), count, shape)) {}
    QString indexPath() const { return QDir(dir.path()).filePath(QStringLiteral("library.json")); }

    QTemporaryDir dir;
    qint64 bytes = 0;
};

} // namespace benchlib
