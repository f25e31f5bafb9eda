/*
 * Turns library recordings into word and meeting credits, and derives points, a level and a daily
 * streak from them. addCredits works out what one recording earned, and merge joins two sets; both
 * take the larger count per entry, so crediting a recording twice adds nothing. Totals are summed
 * from the credits on demand, so there is no stored score to keep in step. fromJson and toJson
 * carry the credits as one flat array in which an entry's id is followed by its credit object.
 */
#include "core/progress/VoiceProgress.h"

#include "core/common/JsonObjectReader.h"
#include "core/common/JsonObjectWriter.h"
#include "core/common/JsonText.h"
#include "core/common/ReferenceDate.h"
#include "core/common/UuidText.h"
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryEntrySummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace kestrelink {

namespace {

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Numbers of opposite sign cannot overflow when added, so the sign of b alone tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

qint64 saturatingMultiply(qint64 a, qint64 b)
{
    qint64 product = 0;
    // A product overflows only when neither factor is zero, so comparing the signs is enough to
    // pick the limit.
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<qint64>::min()
                                  : std::numeric_limits<qint64>::max();
    return product;
}

bool hasMeetingAudio(const QStringList& audioFiles)
{
    return audioFiles.contains(QStringLiteral("microphone.m4a"))
        || audioFiles.contains(QStringLiteral("system.caf"));
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Opening a break iterator loads its rules; one per thread is kept and only given new text.
UBreakIterator* wordIterator()
{
    // The lambda runs once per thread. A failed open leaves null for the rest of that thread's
    // life, and wordCount then returns 0 there.
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* opened = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
        return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(U_SUCCESS(status) ? opened : nullptr);
    }();
    return iterator.get();
}

bool segmentHoldsWord(const UChar* text, int32_t start, int32_t end)
{
    constexpr uint32_t wordCategories = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    int32_t index = start;
    while (index < end) {
        UChar32 c = 0;
        // U16_NEXT moves index on by itself, by two for a surrogate pair, so a letter outside the
        // Basic Multilingual Plane is classed as one character and not as two halves.
        U16_NEXT(text, index, end, c);
        if (U_GET_GC_MASK(c) & wordCategories)
            return true;
    }
    return false;
}

} // namespace

qint64 VoiceProgress::totalWords() const
{
    qint64 total = 0;
    for (const VoiceCredit& credit : credits)
        total = saturatingAdd(total, credit.words);
    return total;
}

qint64 VoiceProgress::totalMeetings() const
{
    qint64 total = 0;
    for (const VoiceCredit& credit : credits)
        total = saturatingAdd(total, credit.calls);
    return total;
}

qint64 VoiceProgress::experiencePoints() const
{
    // The division is made on the total, not per recording: two dictations of 5 words earn one
    // point together. 1234 words and 2 meetings give 123 + 50 = 173 points.
    return saturatingAdd(totalWords() / 10, saturatingMultiply(25, totalMeetings()));
}

int VoiceProgress::level() const
{
    const qint64 points = experiencePoints();
    // Going down from the top finds the highest threshold reached: 173 points miss 300 but pass
    // 100, which is level 2. Negative points pass none and end at the fallback of 1.
    for (int level = static_cast<int>(levelThresholds.size()); level >= 1; --level) {
        if (levelThresholds[static_cast<size_t>(level - 1)] <= points)
            return level;
    }
    return 1;
}

double VoiceProgress::levelProgress() const
{
    const int current = level();
    // The top level has no next threshold, and reading one below would run past the end of the
    // array.
    if (current >= static_cast<int>(levelThresholds.size()))
        return 1.0;
    // Level n starts at index n - 1 and ends at index n. At level 2 with 173 points the result is
    // (173 - 100) / (300 - 100) = 0.365.
    const auto from = static_cast<double>(levelThresholds[static_cast<size_t>(current - 1)]);
    const auto to = static_cast<double>(levelThresholds[static_cast<size_t>(current)]);
    // Counts from a damaged file can put the points below the first threshold.
    return std::clamp((static_cast<double>(experiencePoints()) - from) / (to - from), 0.0, 1.0);
}

int VoiceProgress::dailyStreak(const QDateTime& now, const QTimeZone& zone) const
{
    // A set, so that several recordings on one day count as a single day.
    QSet<QDate> days;
    for (const VoiceCredit& credit : credits) {
        // Dates come from a file; one out of any sensible range simply marks no day.
        if (const auto dateTime = ReferenceDate::toDateTime(credit.date))
            days.insert(dateTime->toTimeZone(zone).date());
    }
    if (days.isEmpty())
        return 0;
    const QDate today = now.toTimeZone(zone).date();
    // A day without credits does not break the streak before it is over: with credits on the 3rd
    // and 4th and today the 5th, counting starts at the 4th and gives 2. If yesterday is missing
    // too, the loop does not run and the streak is 0.
    QDate day = days.contains(today) ? today : today.addDays(-1);
    int streak = 0;
    while (day.isValid() && days.contains(day)) {
        ++streak;
        day = day.addDays(-1);
    }
    return streak;
}

void VoiceProgress::addCredits(const LibraryEntry& entry)
{
    addCredits(LibraryEntrySummary(entry), entry.transcript);
}

bool VoiceProgress::countsWords(const LibraryEntrySummary& entry)
{
    return entry.kind == LibraryEntry::Kind::dictation && entry.status == LibraryEntry::Status::ready
        && entry.hasTranscript;
}

void VoiceProgress::addCredits(const LibraryEntrySummary& entry, const QString& transcript)
{
    const qint64 words = countsWords(entry) ? wordCount(transcript) : 0;
    // The finite check is there for infinity, which would pass the 60-second test; a NaN fails
    // that comparison anyway.
    const bool meeting = entry.kind == LibraryEntry::Kind::meeting
        && entry.status != LibraryEntry::Status::recording && hasMeetingAudio(entry.audioFiles)
        && std::isfinite(entry.duration) && entry.duration >= 60.0;
    // A recording that earned nothing gets no credit at all, since even an empty one would mark
    // its date as a streak day.
    if (words <= 0 && !meeting)
        return;
    const qint64 calls = meeting ? 1 : 0;
    const auto existing = credits.constFind(entry.id);
    if (existing == credits.constEnd()) {
        credits.insert(entry.id, VoiceCredit{words, calls, entry.date});
        return;
    }
    // The larger count wins and nothing is added up: a transcript redone from 120 to 90 words
    // still counts 120, and one redone to 150 counts 150. Keeping the old date stops a later call
    // from moving the recording to another streak day.
    const VoiceCredit old = *existing;
    credits.insert(entry.id, VoiceCredit{std::max(old.words, words), std::max(old.calls, calls), old.date});
}

void VoiceProgress::merge(const VoiceProgress& earned)
{
    for (auto credit = earned.credits.constBegin(); credit != earned.credits.constEnd(); ++credit) {
        // An id not yet known here takes over the whole credit, date included; a known id keeps
        // its own date even if the earned one is earlier.
        const auto existing = credits.constFind(credit.key());
        if (existing == credits.constEnd()) {
            credits.insert(credit.key(), *credit);
            continue;
        }
        const VoiceCredit old = *existing;
        credits.insert(credit.key(), VoiceCredit{std::max(old.words, credit->words),
                                                 std::max(old.calls, credit->calls), old.date});
    }
}

bool VoiceProgress::gainsFrom(const VoiceProgress& earned) const
{
    for (auto credit = earned.credits.constBegin(); credit != earned.credits.constEnd(); ++credit) {
        const auto existing = credits.constFind(credit.key());
        // Dates are left out because merge ignores the date of a known id. This test has to change
        // together with merge, or callers would skip merges that matter.
        if (existing == credits.constEnd() || credit->words > existing->words || credit->calls > existing->calls)
            return true;
    }
    return false;
}

qint64 VoiceProgress::wordCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    UBreakIterator* iterator = wordIterator();
    if (!iterator)
        return 0;
    const auto* utf16 = reinterpret_cast<const UChar*>(text.utf16());
    // ICU measures text in int32_t, so UTF-16 units beyond that limit are left out of the count.
    const auto length = static_cast<int32_t>(std::min<qsizetype>(text.size(), std::numeric_limits<int32_t>::max()));
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator, utf16, length, &status);
    if (U_FAILURE(status))
        return 0;
    // Each boundary ends one segment and starts the next. "Hello, world" gives four segments, the
    // two words, the comma and the space, of which two count.
    qint64 count = 0;
    int32_t start = ubrk_first(iterator);
    for (int32_t end = ubrk_next(iterator); end != UBRK_DONE; start = end, end = ubrk_next(iterator)) {
        if (segmentHoldsWord(utf16, start, end))
            ++count;
    }
    // The iterator keeps a pointer to the text, which belongs to the caller.
    ubrk_setText(iterator, nullptr, 0, &status);
    return count;
}

std::expected<VoiceProgress, QString> VoiceProgress::fromJson(const QByteArray& data)
{
    // Read as the library's other files are: an escape JSON does not have is no JSON.
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonText(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("The progress file is not valid JSON (%1 at offset %2).")
                                   .arg(parseError.errorString())
                                   .arg(parseError.offset));
    if (!document.isObject())
        return std::unexpected(QStringLiteral("The progress file is not an object."));
    JsonObjectReader reader(document.object(), QStringLiteral("progress"));
    const QJsonArray pairs = reader.array(QLatin1StringView("credits"));
    if (!reader.ok())
        return std::unexpected(reader.error());
    // Ids and objects alternate, so an even count is what makes reading element i + 1 valid in the
    // loop below.
    if (pairs.size() % 2 != 0)
        return std::unexpected(QStringLiteral("progress: \"credits\" has an odd number of elements."));
    VoiceProgress progress;
    progress.credits.reserve(pairs.size() / 2);
    for (qsizetype i = 0; i < pairs.size(); i += 2) {
        const QString what = QStringLiteral("credit %1").arg(i / 2 + 1);
        const auto id = pairs[i].isString() ? parseUuidText(pairs[i].toString()) : std::nullopt;
        // One bad pair refuses the whole file, so a caller gets either all the credits or an
        // error, not a part that looks complete.
        if (!id)
            return std::unexpected(what + QStringLiteral(": the key is not a UUID."));
        if (!pairs[i + 1].isObject())
            return std::unexpected(what + QStringLiteral(": not an object."));
        JsonObjectReader creditReader(pairs[i + 1].toObject(), what);
        VoiceCredit credit;
        credit.words = creditReader.integer(QLatin1StringView("words"));
        credit.calls = creditReader.integer(QLatin1StringView("calls"));
        credit.date = creditReader.number(QLatin1StringView("date"));
        if (!creditReader.ok())
            return std::unexpected(creditReader.error());
        // If an id occurs twice, the later pair replaces the earlier one; the two are not merged.
        progress.credits.insert(*id, credit);
    }
    return progress;
}

std::expected<QByteArray, QString> VoiceProgress::toJson() const
{
    QJsonArray pairs;
    // QHash has no fixed order, so equal credits may be written in a different order from one save
    // to the next.
    for (auto it = credits.constBegin(); it != credits.constEnd(); ++it) {
        JsonObjectWriter writer(QStringLiteral("credit %1").arg(uuidText(it.key())));
        writer.integer(QLatin1StringView("words"), it->words);
        writer.integer(QLatin1StringView("calls"), it->calls);
        writer.number(QLatin1StringView("date"), it->date);
        if (!writer.ok())
            return std::unexpected(writer.error());
        pairs.append(uuidText(it.key()));
        pairs.append(writer.object());
    }
    QJsonObject root;
    root.insert(QLatin1StringView("credits"), pairs);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace kestrelink
