// "Copy text" on the real X11 clipboard, read back by another program (xclip).
#include "app/library/EntryHeader.h"
#include "app/ui/SymbolButton.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryViewState.h"
#include "platform/clipboard/X11Clipboard.h"
#include "tests/library/EntryDetailFixture.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;

// Runs xclip while the event loop keeps serving our own clipboard to it.
QByteArray xclip(const QStringList& arguments, const QByteArray& input = {})
{
    // A second process is needed because the copy must be read through the X server, as another
    // program would get it.
    QProcess process;
    process.start(QStringLiteral("xclip"), QStringList{QStringLiteral("-selection"), QStringLiteral("clipboard")} + arguments);
    // If xclip can't be started the result is empty, which looks the same as a clipboard without
    // the target.
    if (!process.waitForStarted(10000))
        return {};
    // The default argument is a null array, so reading calls write nothing. An empty but non-null
    // array would still count as input.
    if (!input.isNull())
        process.write(input);
    // With -i, xclip reads until the end of its input, so without this it would wait for more and
    // not take the clipboard.
    process.closeWriteChannel();
    // A blocking waitForFinished would stop the event loop that answers xclip's request. After 15
    // seconds the wait ends and whatever was printed so far is returned.
    test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15s);
    return process.readAllStandardOutput();
}

QByteArray clipboardAs(const QString& target)
{
    return xclip({QStringLiteral("-o"), QStringLiteral("-t"), target});
}

class EntryCopy : public test::EntryDetailTest {};

TEST_F(EntryCopy, CopyTextPutsTheTranscriptOrTheNotesAsRenderedWithoutColours)
{
    platform::X11Clipboard x11;
    ASSERT_TRUE(x11.isConnected());
    // Must come before showDetail: the fixture hands this pointer to the detail column at the
    // moment the column is made.
    clipboard = &x11;
    LibraryEntry entry = test::entryOn(LibraryEntry::Kind::meeting, QStringLiteral("Sync"), 800000000.0,
                                       QStringLiteral("[00:00] Hello there\n[00:07] General Kenobi"));
    entry.notes = QStringLiteral("## Decisions\n\n- Ship on **Friday**\n- Read [the plan](https://example.com/plan)\n");
    // Must not turn up in the copied notes, which is checked near the end.
    entry.personalNotes = QStringLiteral("a private thought");
    openStore({entry});
    test::DetailSlotDoubles doubles;
    showDetail(doubles.slots());
    select(entry);
    // The detail opens on the notes, so the first pass of the loop below really changes the tab.
    ASSERT_EQ(view->state().tab(), EntryTab::notes);

    // What another program left on the clipboard goes.
    xclip({QStringLiteral("-i"), QStringLiteral("-t"), QStringLiteral("image/png")}, QByteArray("\x89PNG not really", 15));
    // The foreign image has to be readable first, or its absence after the copy would prove
    // nothing.
    ASSERT_TRUE(test::waitUntil([] { return clipboardAs(QStringLiteral("image/png")).startsWith("\x89PNG"); }, 10s));

    EntryHeader* header = column->header();
    EXPECT_FALSE(header->showsCopied());
    // The chat tab copies the transcript too, so both passes expect the same text.
    for (const QString& tab : {EntryTab::transcript, EntryTab::chat}) {
        view->state().setTab(tab);
        QTest::mouseClick(column->header()->copyButton(), Qt::LeftButton);
        // The copy is confirmed where it was asked for.
        EXPECT_TRUE(header->showsCopied());
        EXPECT_TRUE(header->copiedLabel()->isVisible());
        EXPECT_EQ(header->copyButton()->symbol(), QStringLiteral("checkmark"));
        EXPECT_EQ(header->copyButton()->toolTip(), QStringLiteral("Copied"));
        EXPECT_EQ(clipboardAs(QStringLiteral("UTF8_STRING")), entry.transcript.toUtf8()) << "the stored transcript, markers and all";
        // TARGETS is the X11 request for the list of formats the clipboard's owner offers. The
        // transcript is offered without HTML, and no format of the former owner remains.
        const QByteArray targets = clipboardAs(QStringLiteral("TARGETS"));
        EXPECT_FALSE(targets.contains("image/png")) << targets.constData();
        EXPECT_FALSE(targets.contains("text/html"));
    }

    // This is the same function the notes slot was given, so its plain text can be compared
    // exactly. The check for colour keeps the later "no colour" checks from passing on notes that
    // had none.
    const auto rendered = test::DetailSlotDoubles::renderNotes(entry.notes);
    ASSERT_TRUE(rendered->toHtml().contains(QStringLiteral("color:"))) << "the notes are drawn in colour";
    view->state().setTab(EntryTab::notes);
    QTest::mouseClick(column->header()->copyButton(), Qt::LeftButton);
    const QString plain = QString::fromUtf8(clipboardAs(QStringLiteral("UTF8_STRING")));
    EXPECT_EQ(plain, rendered->toPlainText());
    EXPECT_TRUE(plain.contains(QStringLiteral("Ship on Friday"))) << "the text as rendered, not the Markdown";
    EXPECT_FALSE(plain.contains(QStringLiteral("private thought")));
    const QString html = QString::fromUtf8(clipboardAs(QStringLiteral("text/html")));
    EXPECT_TRUE(html.contains(QStringLiteral("Friday")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-weight"))) << "fonts stay";
    EXPECT_TRUE(html.contains(QStringLiteral("https://example.com/plan"))) << "links stay";
    // The search for "color:" also finds "background-color:", so it covers the light text as well
    // as the dark ground behind it.
    EXPECT_FALSE(html.contains(QStringLiteral("color:"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("bgcolor"))) << html.toStdString();

    // A moment later the button is itself again.
    ASSERT_TRUE(test::waitUntil([&] { return !header->showsCopied(); }, EntryHeader::copiedDisplay + 30s));
    EXPECT_FALSE(header->copiedLabel()->isVisible());
    EXPECT_EQ(header->copyButton()->symbol(), QStringLiteral("doc.on.doc"));
    EXPECT_EQ(header->copyButton()->toolTip(), QStringLiteral("Copy text"));
}

} // namespace
} // namespace kestrelink
