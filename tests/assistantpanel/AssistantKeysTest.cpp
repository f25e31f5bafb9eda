#include "tests/assistantpanel/PanelFixture.h"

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
    static bool xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        return process.waitForFinished(20000) && process.exitCode() == 0;
    }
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
        field()->clear();
        ASSERT_TRUE(type(keys[i]));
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
    ASSERT_TRUE(type(QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([this] { return view->instruction() == QStringLiteral("51"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(streams.requests.empty());
}

} // namespace
} // namespace kestrelink::test
