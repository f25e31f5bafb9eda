// Code in notes and answers on a desktop whose "monospace" is Noto Sans Mono (run with the
// fontconfig file beside this test): Qt does not call that face fixed pitch, and the code
// must still get it rather than some proportional face.
#include "app/notes/FormattedNotesView.h"
#include "app/ui/DarkAppearance.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

QFont fontAt(const QTextBlock& block, const QString& word)
{
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + int(block.text().indexOf(word)) + 1);
    return cursor.charFormat().font();
}

TEST(NotesCodeFontTest, CodeIsSetInTheDesktopsMonospacedFace)
{
    ASSERT_TRUE(qEnvironmentVariable("FONTCONFIG_FILE").endsWith(QStringLiteral("monospace-noto-sans-mono.conf")));
    const auto document = FormattedNotesView::markdownAttributedString(
        QStringLiteral("`iiii` and **`WWWW`**\n\n```\nmmmm\n```"), true, NotesTextColors::from(DarkAppearance::palette()));
    const QTextBlock inlineCode = document->begin();
    const QTextBlock fenced = inlineCode.next();
    for (const QFont& font : {fontAt(inlineCode, QStringLiteral("iiii")), fontAt(inlineCode, QStringLiteral("WWWW")),
                              fontAt(fenced, QStringLiteral("mmmm"))}) {
        SCOPED_TRACE(font.toString().toStdString());
        ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans Mono")) << "fonts-noto-mono is installed";
        const QFontMetricsF metrics(font);
        EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
        EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("mmmm")));
    }
}

} // namespace
} // namespace kestrelink
