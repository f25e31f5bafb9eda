/*
 * Presses real keys through the X server with xdotool and checks whether the panel runs a quick
 * action, types the character or moves the focus. The keys name no window, so they go to whichever
 * one has the keyboard; each test therefore starts with openOnDisplay. The tool runs while the
 * test blocks, and the effect of a press is then awaited with waitUntil before the next key is
 * sent.
 */
#include "app/assistant/AssistantCommandRow.h"
#include "tests/assistantpanel/PanelFixture.h"
#include "tests/support/ButtonKeys.h"

#include <QProcess>

namespace kestrelink::test {
namespace {

// Real key presses from the X server: the digit shortcuts match the physical key whatever
// character the layout and the modifiers make of it.
class AssistantKeysTest : public PanelFixture {
protected:
    void openOnDisplay(int quickActions)
    {
        open({.quickActions = quickActions});
        ASSERT_TRUE(waitUntil([this] { return panel->isActiveWindow() && field()->hasFocus(); },
                              std::chrono::seconds(20)));
        ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                             QString::number(panel->winId())}));
    }
    // Blocks without running the event loop, so our window handles the key only in the waitUntil
    // that follows. False when the tool cannot start, takes over 20 seconds or exits with a code
    // other than 0.
    static bool xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        return process.waitForFinished(20000) && process.exitCode() == 0;
    }
    // Modifiers already held down are lifted for the press, so only those named in `keys` count,
    // as in "shift+1".
    static bool type(const QString& keys)
    {
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }
};

TEST_F(AssistantKeysTest, ShiftedKeypadAndPlainDigitsRunTheirActionFromTheServer)
{
    openOnDisplay(4);
    const QString keys[] = {QStringLiteral("shift+1"), QStringLiteral("KP_1"), QStringLiteral("1"),
                            QStringLiteral("4")};
    const int expected[] = {1, 1, 1, 4};
    for (int i = 0; i < 4; ++i) {
        // A digit runs its action only from an empty field; after other text it would be typed.
        field()->clear();
        ASSERT_TRUE(type(keys[i]));
        // Requests pile up across passes: the fourth key, at i = 3, must bring the count to 4.
        ASSERT_TRUE(waitUntil([&] { return streams.requests.size() == size_t(i + 1); }, std::chrono::seconds(20)))
            << keys[i].toStdString();
        EXPECT_TRUE(streams.requests.back().contains(QStringLiteral("Prompt %1").arg(expected[i])));
        answer(QStringLiteral("ok"));
    }
}

TEST_F(AssistantKeysTest, DigitsWithoutAnActionAreTypedIntoTheField)
{
    openOnDisplay(4);
    ASSERT_TRUE(type(QStringLiteral("5")));
    ASSERT_TRUE(waitUntil([this] { return view->instruction() == QStringLiteral("5"); }, std::chrono::seconds(20)));
    // Action 1 exists, but the field already holds "5", so the digit is text.
    ASSERT_TRUE(type(QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([this] { return view->instruction() == QStringLiteral("51"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(streams.requests.empty());
}

// From the instruction field Down reaches the quick actions, the arrows go through them, Up from
// the first comes back to the field, and Space runs the focused one.
TEST_F(AssistantKeysTest, DownFromTheInstructionReachesTheQuickActions)
{
    openOnDisplay(3);
    const QList<AssistantCommandRow*> rows = view->findChildren<AssistantCommandRow*>();
    ASSERT_EQ(rows.size(), 3);
    // The fourth Down stays on the last row instead of wrapping round. The final Down leaves the
    // focus on the first row, which is why Space then sends "Prompt 1".
    const struct {
        const char* key;
        QWidget* focused;
    } moves[] = {
        {"Down", rows[0]}, {"Down", rows[1]}, {"Down", rows[2]}, {"Down", rows[2]},
        {"Up", rows[1]},   {"Up", rows[0]},   {"Up", field()},   {"Down", rows[0]},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.key);
        ASSERT_TRUE(type(QString::fromLatin1(move.key)));
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == move.focused; }, std::chrono::seconds(20)))
            << "the focus is on " << nameOf(QApplication::focusWidget());
    }
    ASSERT_TRUE(type(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return streams.requests.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(streams.requests.back().contains(QStringLiteral("Prompt 1")));
}

} // namespace
} // namespace kestrelink::test
