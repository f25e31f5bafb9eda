#include "core/settings/UserDefaults.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/AtspiTree.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TestHelpers.h"

#include <QProcess>
#include <QRect>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

class SetupProgramTest : public XdgTest {
protected:
    void SetUp() override { ASSERT_GE(atspi_init(), 0); }

    // The control that reads `name` and is on screen now.
    Node shown(const QString& name)
    {
        const Node root = applicationOf(app.processId());
        if (!root)
            return {};
        return find(root, [&](const Node& node) { return node.name() == name && node.hasState(ATSPI_STATE_SHOWING); },
                    0, 40);
    }

    bool isShown(const QString& name) { return bool(shown(name)); }

    // Clicks the control as a user does, once it is on screen and enabled.
    void click(const QString& name)
    {
        Node node;
        ASSERT_TRUE(waitUntil([&] {
            node = shown(name);
            return node && node.hasState(ATSPI_STATE_SENSITIVE) && !node.centre().isNull();
        }, 30s)) << "no enabled control " << name.toStdString();
        const QPoint point = node.centre();
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                             QStringLiteral("click"), QStringLiteral("1")}));
    }

    // The screen's area that panels leave free, as the window manager publishes it.
    static QRect workArea()
    {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
        xprop.waitForFinished(30000);
        const QString line = QString::fromLatin1(xprop.readAllStandardOutput());
        const QStringList numbers = line.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        if (numbers.size() < 4)
            return {};
        return QRect(numbers[0].trimmed().toInt(), numbers[1].trimmed().toInt(), numbers[2].trimmed().toInt(),
                     numbers[3].trimmed().toInt());
    }

    void key(const QString& chord)
    {
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), chord}));
    }

    RunningProgram app;
};

} // namespace

// On a short screen (the suite runs again on a 1280×720 one) the setup window fits the area the
// panels leave free: its stages scroll, and the primary button is always on screen and works.
TEST_F(SetupProgramTest, TheSetupWindowFitsTheScreen)
{
    ASSERT_TRUE(app.start(QStringLiteral(KESTRELINK_APP_BINARY), xdg.root()));
    const QRect area = workArea();
    ASSERT_FALSE(area.isEmpty()) << "the window manager publishes its work area";
    // Placed by the window manager a moment after it showed.
    const auto insideTheArea = [&](const QString& name) {
        return waitUntil([&] {
            const Node button = shown(name);
            return button && area.contains(button.extents());
        }, 20s);
    };
    EXPECT_TRUE(insideTheArea(QStringLiteral("Get started"))) << "the welcome's button is off screen";
    click(QStringLiteral("Get started"));
    click(QStringLiteral("Write with my voice"));
    EXPECT_TRUE(insideTheArea(QStringLiteral("Continue"))) << "Continue is off screen";
    click(QStringLiteral("Continue"));
    EXPECT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Microphone")); }, 20s)) << "Continue works";
    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(20000));
}

// A user with empty settings goes through the guided setup with the dictation goal: the
// microphone check hears speech, on-device transcription, the dictation shortcut, a practice
// started and stopped by that shortcut, and the library afterwards. The assistant's shortcut
// then opens the assistant, not the setup.
TEST_F(SetupProgramTest, AFirstStartGoesThroughDictationSetupToTheLibrary)
{
    MicFeed feed(xdg.root(), QStringLiteral("please send me the updated version this afternoon"));
    ASSERT_TRUE(feed.isValid()) << "espeak-ng could not make the speech";
    ASSERT_TRUE(feed.waitUntilHeard());
    ASSERT_TRUE(app.start(QStringLiteral(KESTRELINK_APP_BINARY), xdg.root()));

    click(QStringLiteral("Get started"));
    click(QStringLiteral("Write with my voice"));
    click(QStringLiteral("Continue"));
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("So Kestrelink can hear your voice.")) || isShown(QStringLiteral("Microphone")); }, 20s));
    click(QStringLiteral("Continue"));

    // The microphone check hears the speech.
    click(QStringLiteral("Start microphone test"));
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Audio detected")); }, 30s)) << "the check hears the speech";
    click(QStringLiteral("Stop test"));
    click(QStringLiteral("Continue"));

    // On-device transcription, chosen by the first-run defaults.
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("On-Device (Local)")); }, 20s));
    click(QStringLiteral("On-Device (Local)"));
    click(QStringLiteral("Continue"));

    // The shortcut recorded as the user presses it.
    click(QStringLiteral("Ctrl+Alt+Space"));
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Press shortcut…")); }, 10s));
    key(QStringLiteral("ctrl+alt+space"));
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Ctrl+Alt+Space")); }, 10s));
    click(QStringLiteral("Continue"));

    // The practice: the chord starts the recording and stops it around more speech.
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Record a sentence")); }, 20s));
    const QByteArray window = visibleWindowsOf(app.processId()).value(0);
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)}));
    key(QStringLiteral("ctrl+alt+space"));
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Stop and transcribe")); }, 20s)) << "the chord starts it";
    spinEventLoop(4s); // a few phrases of speech
    key(QStringLiteral("ctrl+alt+space"));
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Transcription worked")); }, 60s))
        << "the chord stops it and the speech is transcribed on this computer";
    click(QStringLiteral("Continue"));
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("First transcription verified")); }, 20s));
    click(QStringLiteral("Open Kestrelink"));

    // The library with its progress card; the setup is gone.
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Your progress, level 1, 0 XP")); }, 30s))
        << "the library window shows";
    EXPECT_FALSE(isShown(QStringLiteral("Guided setup")));
    UserDefaults defaults(QStringLiteral("com.kestrelink.app"));
    ASSERT_TRUE(waitUntil([&] {
        defaults.reload();
        return defaults.boolean(QStringLiteral("hasCompletedOnboarding")) == true;
    }, 10s));
    EXPECT_TRUE(defaults.date(QStringLiteral("setup.lastSuccessfulPractice")).has_value());
    EXPECT_EQ(defaults.string(QStringLiteral("setup.lastPracticeKind")), QStringLiteral("Transcription"));
    EXPECT_EQ(defaults.integerReading(QStringLiteral("dictationHotkeyKeyCode")), 49);
    EXPECT_EQ(defaults.integerReading(QStringLiteral("dictationHotkeyModifiers")), 6144);

    // The assistant's shortcut now opens the assistant.
    key(QStringLiteral("super+apostrophe"));
    ASSERT_TRUE(waitUntil([&] { return isShown(QStringLiteral("Assistant model")); }, 20s)) << "the assistant opens";
    EXPECT_FALSE(isShown(QStringLiteral("Guided setup")));

    app.process().terminate();
    ASSERT_TRUE(app.process().waitForFinished(20000));
    EXPECT_FALSE(app.output().contains("The guided setup is not available"));
}
