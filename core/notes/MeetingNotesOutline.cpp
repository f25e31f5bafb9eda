/*
 * Parses notes text into sections in two passes over its lines. The first pass uses `heading` to
 * decide whether the notes were merged from parts; the second files each line under the section
 * last opened, joining and renaming sections only for merged notes. Line numbers come from the
 * original split, so they still point into the untouched text after sections are joined.
 */
#include "core/notes/MeetingNotesOutline.h"

#include <QRegularExpression>
#include <QStringList>

namespace kestrelink::MeetingNotesOutline {

namespace {

// Names are lower case because callers lower the title before looking it up. The list decides both
// which bold lines are headings and, in merged notes, which sections may be joined.
const QStringList& boldHeadingNames()
{
    static const QStringList names{
        QStringLiteral("meeting summary"), QStringLiteral("overview"),       QStringLiteral("summary"),
        QStringLiteral("decisions"),       QStringLiteral("action items"),   QStringLiteral("open questions"),
        QStringLiteral("key insights"),    QStringLiteral("updates"),        QStringLiteral("blockers")};
    return names;
}

bool isMergeable(const QString& lowercased)
{
    return lowercased != QLatin1String("meeting summary") && boldHeadingNames().contains(lowercased);
}

bool isPartHeading(const QString& title)
{
    static const QRegularExpression pattern(QStringLiteral("^Part \\d+$"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(title).hasMatch();
}

QString trimmedOf(const QString& text, QStringView characters)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && characters.contains(text.at(begin)))
        ++begin;
    while (end > begin && characters.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool isBlank(const QString& line) { return trimmedLine(line).isEmpty(); }

// Leaves `current` at the section that takes the following lines. A joined section keeps the title
// spelling and place of its first occurrence, and the empty line added between the two contents
// keeps their Markdown apart.
void appendSection(const QString& title, bool merge, QList<Section>& sections, std::optional<qsizetype>& current)
{
    if (merge && isMergeable(title.toLower())) {
        const QString lowercased = title.toLower();
        for (qsizetype i = 0; i < sections.size(); ++i) {
            if (sections[i].title.toLower() == lowercased) {
                sections[i].lines.append(Line{-1, QString()});
                current = i;
                return;
            }
        }
    }
    sections.append(Section{int(sections.size()), title, {}});
    current = sections.size() - 1;
}

} // namespace

QString trimmedLine(const QString& line) { return trimmedOf(line, u" \t"); }

std::optional<QString> heading(const QString& line)
{
    const QString t = trimmedLine(line);
    if (t.startsWith(QLatin1Char('#'))) {
        // The first space must follow nothing but hashes, so "#1 goal" and "#tag" stay content,
        // while "## **Decisions**" gives "Decisions".
        const qsizetype space = t.indexOf(QLatin1Char(' '));
        if (space >= 0) {
            bool onlyHashes = true;
            for (qsizetype i = 0; i < space; ++i)
                onlyHashes = onlyHashes && t.at(i) == QLatin1Char('#');
            if (onlyHashes)
                return trimmedOf(t.mid(space + 1), u"#* ");
        }
    }
    // More than four characters are required so that "****" is not taken for a bold line with an
    // empty name.
    if (t.startsWith(QLatin1String("**")) && t.endsWith(QLatin1String("**")) && t.size() > 4) {
        const QString inner = t.mid(2, t.size() - 4);
        if (boldHeadingNames().contains(inner.toLower()) || isPartHeading(inner))
            return inner;
    }
    return std::nullopt;
}

QList<Section> sections(const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));

    // Notes merged from several parts: two or more part headings and a meeting summary.
    qsizetype partHeadings = 0;
    bool hasMeetingSummary = false;
    for (const QString& line : lines) {
        if (const auto title = heading(line)) {
            if (isPartHeading(*title))
                ++partHeadings;
            if (title->toLower() == QLatin1String("meeting summary"))
                hasMeetingSummary = true;
        }
    }
    const bool merging = !lines.isEmpty() && partHeadings >= 2 && hasMeetingSummary;

    QList<Section> result;
    // An index rather than a pointer, since appending a section may move the list's storage.
    std::optional<qsizetype> current;
    bool insideFence = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        bool content = true;
        if (trimmedLine(line).startsWith(QLatin1String("```"))) {
            // Fence lines, and everything between them, are content.
            insideFence = !insideFence;
        } else if (!insideFence) {
            if (const auto title = heading(line)) {
                content = false;
                // Closes the open section, so text directly under a part heading starts an
                // untitled section instead of running on into the previous part's last one.
                if (merging && isPartHeading(*title))
                    current.reset();
                else if (merging && title->toLower() == QLatin1String("meeting summary"))
                    appendSection(QStringLiteral("Overview"), true, result, current);
                else
                    appendSection(*title, merging, result, current);
            }
        }
        if (!content)
            continue;
        // Blank lines alone do not open an untitled section; the first line with text does.
        if (!current) {
            if (isBlank(line))
                continue;
            appendSection(QString(), merging, result, current);
        }
        result[*current].lines.append(Line{int(i), line});
    }

    if (merging) {
        // Runs after the loop because removal shifts positions and would leave `current` pointing
        // at the wrong section.
        result.removeIf([](const Section& section) {
            if (section.title != QLatin1String("Overview"))
                return false;
            for (const Line& line : section.lines) {
                if (!isBlank(line.text))
                    return false;
            }
            return true;
        });
    }
    return result;
}

} // namespace kestrelink::MeetingNotesOutline
