/*
 * Checks the text cut out around a selection: radius units to either side, clamped to the text and
 * widened where an edge would split a character. Positions and lengths count UTF-16 units. One
 * table drives the single test, and a selection that doesn't lie within the text must give
 * nullopt, not a clamped window.
 */
#include "app/capture/TextSelectionContext.h"

#include <gtest/gtest.h>

using kestrelink::TextSelectionContext;

namespace {

struct WindowCase {
    const char* name;
    QString text;
    qsizetype location;
    qsizetype length;
    qsizetype radius;
    std::optional<QString> expected;
};

// The letters repeat after 26, so a window shifted by fewer units than that compares as different
// text.
QString thousandUnits()
{
    QString text;
    for (int i = 0; i < 1000; ++i)
        text.append(QChar(u'a' + i % 26));
    return text;
}

TEST(TextSelectionContext, WindowAroundTheSelection)
{
    const QString long1000 = thousandUnits();
    const QString letters = QStringLiteral("abcdefghij");
    // Both code points form one cluster. With the selection at 4 and radius 1 the window would
    // start at 3, inside the cluster, so it moves back to 0.
    const QString emoji = QStringLiteral("\U0001F44D\U0001F3FD") + QStringLiteral("abc"); // 4 units
    const QString combining = QStringLiteral("cafe\u0301 ok");
    const QString surrogate = QStringLiteral("a\U0001F600b");
    // In the first row 500 - 300 = 200 and 520 + 300 = 820, hence 620 units from 200.
    const WindowCase cases[] = {
        {"middle of a long text", long1000, 500, 20, 300, long1000.mid(200, 620)},
        {"near the start", long1000, 100, 20, 300, long1000.mid(0, 420)},
        {"negative radius gives the selection", letters, 3, 2, -4, QStringLiteral("de")},
        {"radius beyond the text gives all of it", letters, 4, 1, 500, letters},
        {"selection at the very start", letters, 0, 2, 3, QStringLiteral("abcde")},
        {"selection at the very end", letters, 8, 2, 3, QStringLiteral("fghij")},
        {"empty selection at the end", letters, 10, 0, 2, QStringLiteral("ij")},
        {"range past the end", letters, 8, 3, 3, std::nullopt},
        {"location beyond the end", letters, 11, 0, 3, std::nullopt},
        {"negative location", letters, -1, 2, 3, std::nullopt},
        {"negative length", letters, 2, -1, 3, std::nullopt},
        {"not found", letters, TextSelectionContext::notFound, 0, 3, std::nullopt},
        {"start inside an emoji cluster moves out", emoji, 4, 1, 1, emoji.left(6)},
        {"start inside a combining sequence moves out", combining, 6, 2, 2, QStringLiteral("e\u0301 ok")},
        {"end inside a surrogate pair moves out", surrogate, 0, 1, 1, QStringLiteral("a\U0001F600")},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextSelectionContext::window(c.text, c.location, c.length, c.radius), c.expected);
    }
}

} // namespace
