/*
 * Builds the text put before a chat model: extracts from meetings, followed by the latest
 * conversation as JSON. evidence shares a budget among the entries, and sourceBlock fills one
 * entry's share with its notes and an excerpt of its transcript, picked by keywords taken from the
 * query. prompt takes such evidence as a finished string, runs it through excerpt once more
 * against the latest user questions, and appends the newest turns that fit. Budgets count
 * user-perceived characters (grapheme clusters), not UTF-16 units or bytes, so cuts fall between
 * clusters. The functions keep no state between calls.
 */
#include "core/notes/MeetingChatContext.h"

#include "core/common/ReferenceDate.h"
#include "core/library/LibraryEntryText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace kestrelink::MeetingChatContext {

namespace {

// Compared with words that are already lower-cased, so entries must be lower case. Words of one or
// two characters need no entry, because keywords drops them by length.
constexpr std::array<QStringView, 21> stopWords = {
    u"the",   u"and",  u"for",     u"that",   u"this",      u"what",    u"were",
    u"with",  u"about", u"from",   u"have",   u"meeting",   u"please",  u"summarize",
    u"summary", u"them", u"they",  u"their",  u"you",       u"can",     u"did",
};

// Counts grapheme clusters, so a letter with a combining accent or an emoji made of several code
// points is one character.
qsizetype count(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype next = finder.toNextBoundary();
        // toNextBoundary gives -1 when there is no further boundary; jumping to the end then
        // guarantees that the loop finishes.
        position = next > position ? next : text.size();
        ++characters;
    }
    return characters;
}

// The first `limit` characters of `text`; `characters`, when given, receives how many it kept.
QString prefix(const QString& text, qsizetype limit, qsizetype* characters = nullptr)
{
    if (limit <= 0) {
        if (characters)
            *characters = 0;
        return {};
    }
    // A text of no more UTF-16 units than the limit holds no more characters either.
    if (text.size() <= limit) {
        if (characters)
            *characters = count(text);
        return text;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype position = 0;
    while (position < text.size() && kept < limit) {
        const qsizetype next = finder.toNextBoundary();
        position = next > position ? next : text.size();
        ++kept;
    }
    if (characters)
        *characters = kept;
    return text.left(position);
}

// Where each window of `windowSize` characters starts, in UTF-16 units, and the text's end.
// Also gives the character count, so the text is walked once.
std::vector<qsizetype> windowStarts(const QString& text, qsizetype* characters)
{
    std::vector<qsizetype> starts{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    qsizetype counted = 0;
    while (position < text.size()) {
        const qsizetype next = finder.toNextBoundary();
        position = next > position ? next : text.size();
        ++counted;
        // The test against the end avoids an empty last window when the count is an exact multiple
        // of windowSize. An empty text gives {0, 0}, which is one empty window, so callers have at
        // least one.
        if (counted % windowSize == 0 && position < text.size())
            starts.push_back(position);
    }
    starts.push_back(text.size());
    *characters = counted;
    return starts;
}

// The first ten characters of the ISO form are the date, as in 2024-05-01. A value that cannot be
// converted gives an empty string.
QString utcDay(double seconds)
{
    const std::optional<QDateTime> date = ReferenceDate::toDateTime(seconds);
    if (!date)
        return {};
    return date->toUTC().toString(Qt::ISODate).left(10);
}

} // namespace

Turn Turn::from(const MeetingChatMessage& message)
{
    return {message.role == MeetingChatMessage::Role::assistant ? QStringLiteral("assistant") : QStringLiteral("user"),
            message.text};
}

// Splits the lower-cased query at everything that is not a letter or number and keeps distinct
// words of three or more characters that are not stop words. "What's the budget?" yields just
// "budget": "what" and "the" are stop words and "s" is too short.
QSet<QString> keywords(const QString& query)
{
    const QString lowered = QLocale().toLower(query);
    QSet<QString> words;
    QString word;
    auto take = [&] {
        if (!word.isEmpty() && count(word) > 2
            && std::find(stopWords.begin(), stopWords.end(), QStringView(word)) == stopWords.end())
            words.insert(word);
        word.clear();
    };
    for (qsizetype i = 0; i < lowered.size();) {
        char32_t codePoint = lowered.at(i).unicode();
        qsizetype units = 1;
        // A surrogate pair is classified as one code point; its halves taken singly are not
        // letters and would split the word.
        if (QChar::isHighSurrogate(codePoint) && i + 1 < lowered.size() && lowered.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(lowered.at(i), lowered.at(i + 1));
            units = 2;
        }
        if (QChar::isLetterOrNumber(codePoint))
            word.append(QStringView(lowered).mid(i, units));
        else
            take();
        i += units;
    }
    // The last word has no separator after it when the query ends in a letter or number.
    take();
    return words;
}

QString excerpt(const QString& text, const QString& query, qsizetype budget)
{
    if (budget >= text.size())
        return text;
    qsizetype characters = 0;
    const std::vector<qsizetype> starts = windowStarts(text, &characters);
    if (budget >= characters)
        return text;
    const qsizetype windows = qsizetype(starts.size()) - 1;
    auto window = [&](qsizetype i) { return QStringView(text).mid(starts[i], starts[i + 1] - starts[i]); };

    // Each keyword counts once per window, however often it occurs there.
    const QSet<QString> words = keywords(query);
    std::vector<int> scores(size_t(windows), 0);
    if (!words.isEmpty()) {
        // The same default locale lowers the query in keywords, so both sides of the comparison
        // follow the same case rules.
        const QLocale locale;
        for (qsizetype i = 0; i < windows; ++i) {
            const QString lowered = locale.toLower(window(i).toString());
            // This is a substring test, so "plan" also matches "planning".
            for (const QString& word : words)
                scores[size_t(i)] += lowered.contains(word) ? 1 : 0;
        }
    }
    std::vector<qsizetype> ranked(static_cast<size_t>(windows));
    std::iota(ranked.begin(), ranked.end(), 0);
    // Stability keeps windows of equal score in text order, so ties go to the earlier window.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](qsizetype a, qsizetype b) { return scores[size_t(a)] > scores[size_t(b)]; });

    const qsizetype target = budget >= budgetPerWindow ? budget / budgetPerWindow : 1;
    // About two thirds of the target goes to the best-scoring windows: a target of 6 gives 4. The
    // cap at windows keeps the index into ranked valid.
    const qsizetype best = std::min(target > 1 ? (2 * target) / 3 : 1, windows);
    std::vector<bool> chosen(size_t(windows), false);
    qsizetype chosenCount = 0;
    auto choose = [&](qsizetype i) {
        if (!chosen[size_t(i)]) {
            chosen[size_t(i)] = true;
            ++chosenCount;
        }
    };
    for (qsizetype i = 0; i < best; ++i)
        choose(ranked[size_t(i)]);
    // Evenly spread windows, so that a question nothing matches still sees the whole meeting.
    const qsizetype last = windows - 1;
    // With a target of 3 or more, the last step lands exactly on the last window: target 6 over 11
    // windows proposes 0, 2, 4, 6, 8 and 10. The 1 prevents a division by zero when the target is
    // 1.
    const qsizetype divisor = target >= 3 ? target - 1 : 1;
    for (qsizetype j = 0; j < target; ++j) {
        if (chosenCount < target)
            choose(std::min((j * last) / divisor, last));
    }

    // Chosen windows are joined in text order, not by rank, so the excerpt reads chronologically.
    // Joiners count towards the budget too, hence the final cut.
    QString joined;
    for (qsizetype i = 0; i < windows; ++i) {
        if (!chosen[size_t(i)])
            continue;
        if (!joined.isEmpty())
            joined += excerptJoiner;
        joined += window(i);
    }
    return prefix(joined, budget);
}

QString sourceBlock(qsizetype index, const LibraryEntry& entry, qsizetype budget, const QString& query)
{
    // arg() applies to the literal alone, before the title is appended, so a "%1" inside a title
    // stays as it is.
    const QString header = QStringLiteral("SOURCE [M%1]: ").arg(index + 1) + prefix(displayTitle(entry), 60)
        + QStringLiteral(" (") + utcDay(entry.date) + QStringLiteral(")\n");
    // The three labels below take 31 characters, which the 36 set aside covers.
    const qsizetype room = std::max<qsizetype>(0, budget - count(header) - 36);
    qsizetype notesCount = 0;
    qsizetype personalCount = 0;
    const QString notes = prefix(entry.notes, room / 5, &notesCount);
    const QString personal = prefix(entry.personalNotes.value_or(QString()), room / 5, &personalCount);
    // What the notes leave unused goes to the transcript. With a room of 900, each kind of notes
    // may take 180; if both are empty, the transcript gets all 900.
    const qsizetype transcriptBudget = std::max<qsizetype>(0, room - notesCount - personalCount);
    const QString block = header + QStringLiteral("NOTES: ") + notes + QStringLiteral("\nPERSONAL: ") + personal
        + QStringLiteral("\nTRANSCRIPT: ") + excerpt(entry.transcript, query, transcriptBudget);
    return prefix(block, budget);
}

QString evidence(const QList<LibraryEntry>& entries, const QString& query, qsizetype budget)
{
    if (entries.isEmpty() || budget < 1)
        return {};
    const qsizetype n = entries.size();
    // Two characters per gap between blocks are set aside before dividing: a budget of 1000 for
    // three entries gives (1000 - 4) / 3 = 332 each. With many entries the difference can turn
    // negative, hence the floor of 0.
    const qsizetype perMeeting = std::max<qsizetype>(0, (budget - 2 * (n - 1)) / n);
    QStringList blocks;
    blocks.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        blocks.append(sourceBlock(i, entries[i], perMeeting, query));
    return blocks.join(blockJoiner);
}

QByteArray encodeTurns(const QList<Turn>& turns)
{
    QJsonArray array;
    for (const Turn& turn : turns)
        array.append(QJsonObject{{QStringLiteral("role"), turn.role}, {QStringLiteral("text"), turn.text}});
    // Slashes are escaped after serialising, since a backslash added to the text earlier would
    // itself be escaped by toJson. A JSON reader turns "\/" back into a plain slash.
    QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    // The array holds only strings, so every slash in the output is inside one and is escaped
    // the way the model has always been shown it.
    json.replace("/", "\\/");
    // QJsonObject orders keys alphabetically; "role" happens to come before "text".
    return json;
}

QString prompt(const QString& evidence, const QList<MeetingChatMessage>& messages, bool compact)
{
    // This limit covers message text alone; the JSON keys, quotes and escapes come on top of it.
    qsizetype history = compact ? 3000 : 12000;
    QList<Turn> taken;
    // Walks from the newest message back, and prepending restores chronological order. The message
    // that exhausts the limit keeps its beginning: in compact form, a newest message of 2500
    // characters leaves 500 for the one before it, and older ones are dropped.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const MeetingChatMessage& message = messages[i];
        if (message.text.isEmpty())
            continue;
        if (history < 1)
            break;
        qsizetype kept = 0;
        Turn turn = Turn::from(message);
        turn.text = prefix(message.text, history, &kept);
        history -= kept;
        taken.prepend(turn);
    }

    // Up to three of the latest user messages steer the excerpt, so a short follow-up still
    // searches for the words of the questions before it. They are used in full, whatever the
    // history limit cut.
    QStringList questions;
    for (qsizetype i = messages.size() - 1; i >= 0 && questions.size() < 3; --i) {
        if (messages[i].role == MeetingChatMessage::Role::user)
            questions.prepend(messages[i].text);
    }
    const QString evidencePart = excerpt(evidence, questions.join(QLatin1Char(' ')), compact ? 4000 : 20000);
    return systemText + evidencePart + conversationHeader + QString::fromUtf8(encodeTurns(taken));
}

} // namespace kestrelink::MeetingChatContext
