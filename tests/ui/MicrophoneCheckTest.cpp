/*
 * Drives the microphone check through its buttons and through levels published straight to the
 * recorder, then reads its labels, waveform and settings hint. The fixture builds the services, an
 * audio session on them and the check on that session. The last test builds a panel with a session
 * of its own instead. Starting to record takes time, so the tests wait for it with the event loop
 * running; what a click, a level or hiding changes at once is read right after.
 */
#include "app/capture/SetupAudioSession.h"
#include "app/ui/DictationMicrophonePanel.h"
#include "app/ui/MicrophoneCheckContent.h"
#include "app/ui/SetupWaveform.h"
#include "core/ai/AIServiceManager.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/notch/FixedMotionPreference.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/FakeAudioDeviceMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Members are declared in the order they need each other: the session is built on ai and settings,
// and the check on the session. Destruction runs the other way.
class MicrophoneCheckTest : public XdgTest {
protected:
    MicrophoneCheckTest()
    {
        SetupAudioSession::Options options;
        // The takes go to a folder of the test's own, so that an empty folder shows that a take
        // was deleted.
        options.recorder.temporaryFolder = takes.path();
        audio = std::make_unique<SetupAudioSession>(ai, settings, options);
        check = std::make_unique<MicrophoneCheckContent>(*audio, QStringLiteral("Microphone"), motion);
        // Stands in for opening the desktop's settings: it notes the page asked for, and fails
        // with settingsText once a test has set one.
        check->openSettings = [this](platform::DesktopSettingsPage page) -> std::expected<void, QString> {
            opened.push_back(page);
            if (settingsText.isEmpty())
                return {};
            return std::unexpected(settingsText);
        };
        check->resize(520, 520);
        // isVisible is true only for a widget whose window is shown, so the visibility checks need
        // this.
        check->show();
    }

    // The check goes first, because its openSettings uses opened and settingsText, which are
    // declared after it and would otherwise be destroyed before it.
    ~MicrophoneCheckTest() override { check.reset(); }

    // Saves what the check looks like, on a dark and on a light page.
    void saveScreenshot(const QString& name)
    {
        const QString folder = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots"));
        QDir().mkpath(folder);
        for (const bool dark : {true, false}) {
            const QColor window = dark ? QColor::fromRgbF(0.065f, 0.065f, 0.065f) : QColor(246, 246, 246);
            const QColor text = dark ? QColor(235, 235, 235) : QColor(30, 30, 30);
            // The constructor is given the window colour for buttons too, so the button colour is
            // set separately below.
            QPalette palette(text, window, window.lighter(), window.darker(), window, text, text,
                             dark ? QColor(40, 40, 40) : QColor(255, 255, 255), window);
            palette.setColor(QPalette::PlaceholderText, dark ? QColor(150, 150, 150) : QColor(110, 110, 110));
            palette.setColor(QPalette::Button, dark ? QColor(52, 52, 52) : QColor(232, 232, 232));
            check->setPalette(palette);
            check->setAutoFillBackground(true);
            // The pictures are saved, not compared. The light round comes last, so the check keeps
            // the light palette afterwards.
            check->grab().save(QDir(folder).filePath(name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"))));
        }
    }

    // Returns a copy, so heights held by a test stay as they were while the waveform moves on.
    std::vector<double> heights() const
    {
        const auto& shown = check->waveform().displayedHeights();
        return {shown.begin(), shown.end()};
    }

    QTemporaryDir takes;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    AIServiceManager ai{keychain, client};
    UserDefaults defaults{QStringLiteral("microphone-check-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    std::shared_ptr<FixedMotionPreference> motion = std::make_shared<FixedMotionPreference>();
    std::unique_ptr<SetupAudioSession> audio;
    std::unique_ptr<MicrophoneCheckContent> check;
    std::vector<platform::DesktopSettingsPage> opened;
    QString settingsText;
};

} // namespace

TEST_F(MicrophoneCheckTest, TheTestButtonFollowsTheSessionAndAudioDetectedStaysUntilTheNextStart)
{
    EXPECT_EQ(check->inputLabel().text(), QStringLiteral("Microphone"));
    EXPECT_EQ(check->testButton().text(), QStringLiteral("Start microphone test"));
    EXPECT_TRUE(check->testButton().isEnabled());
    EXPECT_FALSE(check->audioDetected().isVisible());
    EXPECT_FALSE(check->waveform().active());
    saveScreenshot(QStringLiteral("microphone-check-idle"));

    check->testButton().click();
    EXPECT_EQ(check->testButton().text(), QStringLiteral("Starting…"));
    EXPECT_FALSE(check->testButton().isEnabled());
    // On a timeout the failure prints the session's own error, if it has one.
    ASSERT_TRUE(waitUntil([&] { return audio->recording(); }, 30s)) << audio->error().value_or(QString()).toStdString();
    EXPECT_EQ(check->testButton().text(), QStringLiteral("Stop test"));
    EXPECT_TRUE(check->testButton().isEnabled());
    EXPECT_TRUE(check->waveform().active());
    EXPECT_EQ(check->waveform().accessibleName(), QStringLiteral("Microphone input"));

    // With motion reduced the bars take their new heights at once, so they can be read right after
    // a level is published.
    motion->reduces = true;
    audio->recorder().publishInputLevel(0.5);
    EXPECT_TRUE(check->audioDetected().isVisible());
    EXPECT_EQ(check->waveform().accessibleDescription(), QStringLiteral("Audio detected"));
    saveScreenshot(QStringLiteral("microphone-check-heard"));
    // Silence changes the description back, but not the "Audio detected" label, which is checked
    // again after the stop.
    audio->recorder().publishInputLevel(0);
    EXPECT_EQ(check->waveform().accessibleDescription(), QStringLiteral("Quiet"));
    for (const double h : heights())
        EXPECT_DOUBLE_EQ(h, 5) << "a silent recording lies flat";

    // Stopping discards the take and brings back the resting arch.
    check->testButton().click();
    EXPECT_FALSE(audio->recording());
    EXPECT_FALSE(audio->busy());
    EXPECT_EQ(audio->result(), QString()) << "nothing is transcribed";
    EXPECT_EQ(check->testButton().text(), QStringLiteral("Start microphone test"));
    EXPECT_FALSE(check->waveform().active());
    EXPECT_EQ(check->waveform().accessibleName(), QStringLiteral("Voice to text"));
    EXPECT_EQ(check->waveform().accessibleDescription(), QString());
    EXPECT_TRUE(check->audioDetected().isVisible()) << "what was heard stays until the next start";
    // The take is deleted once the recorder has finished it, off the main thread.
    EXPECT_TRUE(waitUntil([&] { return QDir(takes.path()).entryList(QDir::Files).isEmpty(); }, 10s));

    check->testButton().click();
    EXPECT_FALSE(check->audioDetected().isVisible());
    // Ends the second recording without waiting for it to start.
    audio->cancel();
}

TEST_F(MicrophoneCheckTest, TheWaveformArchesAtRestAndGlidesUnlessMotionIsReduced)
{
    SetupWaveform& wave = check->waveform();
    const std::vector<double> rest = heights();
    // An assertion, since the reads of the first, last and middle bars below need the bars to be
    // there. Bar 22 is the middle one, with 22 on either side.
    ASSERT_EQ(rest.size(), 45u);
    EXPECT_NEAR(rest.front(), 10.4, 0.05);
    EXPECT_NEAR(rest.back(), 10.4, 0.05);
    EXPECT_DOUBLE_EQ(rest[22], 23);
    EXPECT_DOUBLE_EQ(SetupWaveform::targetHeight(22, 1.0, true), 115);
    EXPECT_DOUBLE_EQ(SetupWaveform::targetHeight(22, 0.0, true), 5);

    wave.setActive(true);
    wave.setLevel(1.0);
    EXPECT_TRUE(wave.isAnimating());
    // Waiting runs the event loop, which the glide needs in order to move.
    ASSERT_TRUE(waitUntil([&] { return !wave.isAnimating(); }, 30s));
    EXPECT_DOUBLE_EQ(heights()[22], 115);

    motion->reduces = true;
    wave.setLevel(0.5);
    EXPECT_FALSE(wave.isAnimating());
    // Halfway between the 5 of silence and the 115 of full level: 5 + 0.5 * 110 = 60.
    EXPECT_DOUBLE_EQ(heights()[22], 60);
}

TEST_F(MicrophoneCheckTest, TroubleshootingTogglesAndLinksOpenTheDesktopSettings)
{
    std::vector<bool> toggles;
    QObject::connect(check.get(), &MicrophoneCheckContent::troubleshootingChanged,
                     [&](bool open) { toggles.push_back(open); });
    EXPECT_FALSE(check->troubleshootingBox().isVisible());
    check->nothingMovesButton().click();
    EXPECT_TRUE(check->troubleshootingBox().isVisible());
    saveScreenshot(QStringLiteral("microphone-check-troubleshooting"));
    check->nothingMovesButton().click();
    EXPECT_FALSE(check->troubleshootingBox().isVisible());
    // Read before setTroubleshooting opens the box again, so the list holds just the two clicks.
    EXPECT_EQ(toggles, (std::vector<bool>{true, false}));

    check->setTroubleshooting(true);
    check->microphoneSettingsButton().click();
    check->changeButton().click();
    EXPECT_EQ(opened, (std::vector{platform::DesktopSettingsPage::microphone, platform::DesktopSettingsPage::soundInput}));
    EXPECT_FALSE(check->settingsHint().isVisible());

    // Where no settings tool serves the page, the check says what to do instead.
    settingsText = QStringLiteral("Choose your microphone as the input device in your desktop's sound settings.");
    check->changeButton().click();
    EXPECT_TRUE(check->settingsHint().isVisible());
    EXPECT_EQ(check->settingsHint().text(), settingsText);
}

TEST_F(MicrophoneCheckTest, ThePanelNamesTheMicrophoneShowsTheSessionsErrorAndCancelsWhenHidden)
{
    // Declared before the panel, which listens to it, and so destroyed after it.
    FakeAudioDeviceMonitor devices;
    DictationMicrophonePanel panel(ai, settings, devices, motion);
    panel.show();
    // The fake has no input name yet, so the panel falls back to a general one.
    EXPECT_EQ(panel.check().inputLabel().text(), QStringLiteral("System default microphone"));
    // The fake emits changed, and the open panel must take up the new name from that signal.
    devices.setInputName(QStringLiteral("USB Headset"));
    EXPECT_EQ(panel.check().inputLabel().text(), QStringLiteral("USB Headset"));
    EXPECT_FALSE(panel.errorRow().isVisible());

    // Stopped at once, the take is too short: the session's error shows below the check.
    panel.audio().startMicrophoneTest();
    ASSERT_TRUE(waitUntil([&] { return panel.audio().recording(); }, 30s));
    panel.audio().stopAndTranscribe(SetupAudioSession::onDeviceModelID());
    ASSERT_TRUE(waitUntil([&] { return panel.audio().error().has_value(); }, 60s));
    EXPECT_TRUE(panel.errorRow().isVisible());
    EXPECT_EQ(panel.errorText().text(), *panel.audio().error());

    panel.audio().startMicrophoneTest();
    // Hiding proves something only while a recording runs, so this waits for one. The new start
    // must also have cleared the earlier error.
    ASSERT_TRUE(waitUntil([&] { return panel.audio().recording(); }, 30s));
    EXPECT_FALSE(panel.errorRow().isVisible());
    panel.hide();
    EXPECT_FALSE(panel.audio().recording());
    EXPECT_FALSE(panel.audio().busy());
}
