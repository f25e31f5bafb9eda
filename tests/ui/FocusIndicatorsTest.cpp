// Every control the program draws itself, or styles past its style's own focus mark, shows the
// keyboard focus: its focused look differs from its unfocused one by a clear mark, under a light
// desktop theme and a dark one alike (the program draws its windows dark over either).
#include "app/assistant/AssistantCommandRow.h"
#include "app/hotkeys/HotkeyField.h"
#include "app/library/EntryStatusCard.h"
#include "app/library/LibraryAudioPlayerView.h"
#include "app/library/LibraryControls.h"
#include "app/notes/MeetingChatView.h"
#include "app/settings/ChoiceRow.h"
#include "app/settings/ToggleSwitch.h"
#include "app/setup/SetupStyle.h"
#include "app/shell/AppIconPicker.h"
#include "app/ui/AppResources.h"
#include "app/ui/CaptionButton.h"
#include "app/ui/CloseHoverButton.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/DarkControlsStyle.h"
#include "app/ui/FocusRing.h"
#include "app/ui/IslandButton.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SettingsForm.h"
#include "app/ui/SymbolButton.h"
#include "core/library/LibraryViewState.h"
#include "core/notes/MeetingChatViewModel.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/library/ScriptedPlayback.h"
#include "tests/support/FocusIndicator.h"
#include "tests/support/TabWalk.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Keeps what the controls of a case need for as long as the case runs.
struct Backing {
    // Members go in reverse order, so the recorder, which is built on the store, is destroyed
    // before it.
    InMemoryShortcutStore store;
    std::unique_ptr<ShortcutRecorder> recorder;
    QTemporaryDir folder;
    LibraryViewState state;
    ScriptedPlaybackEngine engine;
    // What the control needs once on screen.
    std::function<void()> whenShown;
};

// A control to check, under the name that a failure reports. make puts it in the host's layout and
// returns the widget that is to take the focus, which may be just a part of what was added.
struct Case {
    const char* name;
    std::function<QWidget*(QWidget& host, Backing& backing)> make;
};

// Builds a whole player for the cases that check one of its parts. The host must already have a
// layout. The player works on the state and the engine in backing, so backing has to outlive the
// host that owns the player.
LibraryAudioPlayerView* playerIn(QWidget& host, Backing& backing)
{
    const QString file = QDir(backing.folder.path()).filePath(QStringLiteral("microphone.m4a"));
    // The temporary QFile creates an empty file and closes it at the end of the statement, so the
    // path given to the player exists.
    QFile(file).open(QIODevice::WriteOnly);
    auto* player = new LibraryAudioPlayerView({file}, backing.state, backing.engine, &host,
                                              [] { return std::make_unique<ManualPlaybackClock>(); });
    host.layout()->addWidget(player);
    return player;
}

// Adding to the layout makes the host the control's parent, so the controls made without one are
// deleted with the host. The control comes back as a plain QWidget, the type that make returns.
template <typename Control>
QWidget* added(QWidget& host, Control* control)
{
    host.layout()->addWidget(control);
    return control;
}

// Built before main runs, when no widget may exist yet. That is why the table holds functions: the
// widgets are made when the test calls them, after the QApplication is there.
const Case cases[] = {
    {"a text button styled by a style sheet",
     [](QWidget& host, Backing&) {
         auto* button = new QPushButton(QStringLiteral("Choose meetings"));
         button->setFlat(true);
         button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px 0; }"));
         // The style sheet takes the border away, and with it the style's own way of marking the
         // button, so the ring has to be put on separately.
         FocusRing::showOn(*button, 6);
         return added(host, button);
     }},
    {"a caption button",
     [](QWidget& host, Backing&) {
         return added(host, new CaptionButton(QStringLiteral("Try again"), panelFont(11), 1));
     }},
    {"a model choice row",
     [](QWidget& host, Backing&) {
         auto* row = new ChoiceRow(QStringLiteral("Sonnet 4.6"));
         row->content()->addWidget(new QLabel(QStringLiteral("Sonnet 4.6"), row));
         // Called once the content is in place; the radio alone in the next case calls it with no
         // content added.
         row->finishContent();
         return added(host, row);
     }},
    {"a provider's radio alone",
     [](QWidget& host, Backing&) {
         auto* row = new ChoiceRow(QStringLiteral("Use Claude"));
         row->finishContent();
         return added(host, row);
     }},
    {"the player's speed button",
     [](QWidget& host, Backing& backing) -> QWidget* { return playerIn(host, backing)->speedButton(); }},
    {"the player's position slider",
     [](QWidget& host, Backing& backing) -> QWidget* {
         LibraryAudioPlayerView* player = playerIn(host, backing);
         // Loaded once shown: then the position can be moved.
         backing.whenShown = [&backing] {
             if (waitUntil([&] { return backing.engine.isLoading(); }))
                 backing.engine.finish(30);
         };
         return player->slider();
     }},
    {"the shortcut field",
     [](QWidget& host, Backing& backing) {
         // The field takes the recorder by reference, so the recorder is kept in backing and not
         // in this function, which returns before the field is shown.
         backing.recorder = std::make_unique<ShortcutRecorder>(backing.store, RegisteredHotkey::assistant);
         return added(host, new HotkeyField(*backing.recorder));
     }},
    {"a quick action of the assistant",
     [](QWidget& host, Backing&) {
         const QuickAction action(QUuid::createUuid(), QStringLiteral("Fix grammar"), QStringLiteral("checkmark"),
                                  QStringLiteral("Fix the grammar."), ButtonColor::presets().first());
         return added(host, new AssistantCommandRow(action, 1, true, [] {}));
     }},
    {"the assistant's close button",
     [](QWidget& host, Backing&) { return added(host, new CloseHoverButton([] {})); }},
    {"a quiet island button",
     [](QWidget& host, Backing&) { return added(host, new IslandButton(IslandButton::Style::quiet, QStringLiteral("Copy"))); }},
    {"a prominent island button",
     [](QWidget& host, Backing&) {
         return added(host, new IslandButton(IslandButton::Style::prominent, QStringLiteral("Insert")));
     }},
    {"a symbol button",
     [](QWidget& host, Backing&) {
         auto* button = new SymbolButton(QStringLiteral("gobackward.15"), 20, Qt::white);
         button->setFixedSize(28, 28);
         return added(host, button);
     }},
    {"a switch", [](QWidget& host, Backing&) { return added(host, new ToggleSwitch(QStringLiteral("Launch at login"))); }},
    {"a setup card",
     [](QWidget& host, Backing&) {
         auto* card = new SetupCard(QStringLiteral("Claude"), 14, 16);
         card->content()->addWidget(new QLabel(QStringLiteral("Claude"), card));
         card->finishContent();
         return added(host, card);
     }},
    {"setup's Continue",
     [](QWidget& host, Backing&) {
         return added(host, new SetupPrimaryButton(QStringLiteral("Continue"), 16, QMargins(16, 18, 16, 18), 14));
     }},
    {"a library segment", [](QWidget& host, Backing&) { return added(host, new SegmentButton(QStringLiteral("Meetings"))); }},
    {"a library option card",
     [](QWidget& host, Backing&) {
         return added(host, new OptionCard(QStringLiteral("mic"), QStringLiteral("Microphone only")));
     }},
    {"a recording's view tab", [](QWidget& host, Backing&) { return added(host, new TabCapsuleButton(QStringLiteral("Notes"))); }},
    {"a meeting action",
     [](QWidget& host, Backing&) {
         return added(host, new MeetingActionButton(QStringLiteral("Record"), QStringLiteral("record.circle"), true));
     }},
    {"a chat suggestion card",
     [](QWidget& host, Backing&) {
         return added(host, new MeetingChatSuggestionCard(MeetingChatSuggestion::all().first(), QColor(191, 90, 242)));
     }},
    {"the chat's send button",
     [](QWidget& host, Backing&) {
         auto* button = new MeetingChatActionButton(QColor(191, 90, 242));
         button->setMode(false, true);
         return added(host, button);
     }},
    {"a failed recording's error text",
     [](QWidget& host, Backing&) -> QWidget* {
         auto* card = new EntryStatusCard;
         StatusCard failed;
         failed.title = QStringLiteral("Transcription failed");
         failed.errorLabel = QStringLiteral("The model could not be loaded.");
         card->setCard(failed);
         host.layout()->addWidget(card);
         // The whole card goes into the host, but the label is what takes the focus, so the
         // pictures are taken of it alone.
         return card->errorLabel();
     }},
    {"an app icon tile",
     [](QWidget& host, Backing&) { return added(host, new AppIconTile(allCases<AppIconStyle>().front())); }},
};

// The parameter chooses the desktop theme: true for dark, false for light.
class FocusIndicatorsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        initAppResources();
        m_theme.emplace(GetParam());
    }
    void TearDown() override { m_theme.reset(); }

    // Optional, so that the theme can begin in SetUp after the resources are ready and end in
    // TearDown. The windows of a test are local to its body and are gone by then.
    std::optional<DesktopTheme> m_theme;
};

} // namespace

// Takes one picture of the control while another widget has the focus and one while the control
// has it, then compares the two. A missing mark fails only its own case and the loop goes on; a
// failed wait ends the test for the remaining controls too.
TEST_P(FocusIndicatorsTest, EveryOwnDrawnControlShowsItsFocus)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the host and so destroyed after it: the controls in the host refer to
        // the stores, recorder and engine kept here.
        Backing backing;
        QWidget host;
        // The window gets the program's own palette whichever desktop theme is on, as the marks
        // have to show on that ground.
        host.setPalette(SettingsForm::palette());
        host.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&host);
        layout->setContentsMargins(16, 16, 16, 16);
        // Somewhere else for the focus to rest. Without it the control could be the only widget to
        // take the focus, and there would be no unfocused picture to compare with.
        auto* before = new QToolButton(&host);
        before->setText(QStringLiteral("Before"));
        layout->addWidget(before);
        QWidget* control = c.make(host, backing);
        host.resize(std::max(320, host.sizeHint().width()), std::max(90, host.sizeHint().height()));
        host.show();
        // A widget has the keyboard focus only while its window is active, so the hasFocus waits
        // below depend on this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 30000));
        if (backing.whenShown)
            backing.whenShown();
        // A disabled or hidden widget can't take the focus. The player's slider gets here only
        // after whenShown has finished the loading.
        ASSERT_TRUE(waitUntil([&] { return control->isEnabled() && control->isVisible(); }));

        // The Tab reason makes this keyboard focus, the kind the mark is for; a control may treat
        // focus from a click differently.
        before->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return before->hasFocus(); }));
        // Both pictures are taken after the focus has settled and at the same size and place, so
        // the focus is the intended difference between them.
        const QImage unfocused = shownInWindow(control);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); }));
        const QImage focused = shownInWindow(control);
        const FocusShown shown = focusShown(control, focused, unfocused);
        EXPECT_TRUE(shown.clear()) << "the focus shows on " << shown.pixels << " pixels of " << shown.needed;
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopThemes, FocusIndicatorsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // GoogleTest appends this to the test's name, so it must be unique
                             // and hold letters and digits only.
                             return std::string(info.param ? "Dark" : "Light");
                         });

// While the field says why a key was refused it still listens, and it still wears the ring
// that says so: the ring's blue lies all round its edge.
TEST_P(FocusIndicatorsTest, AShortcutFieldKeepsItsRingWhileARefusalShows)
{
    InMemoryShortcutStore store;
    ShortcutRecorder recorder(store, RegisteredHotkey::assistant, nullptr, std::chrono::minutes(1));
    QWidget host;
    host.setPalette(SettingsForm::palette());
    host.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* field = new HotkeyField(recorder);
    layout->addWidget(field);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, 30000));
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // Space starts the recording from the keyboard; the refused key below goes to the recorder
    // directly, not through the field.
    QTest::keyClick(field, Qt::Key_Space);
    ASSERT_TRUE(recorder.isRecording());
    ASSERT_EQ(recorder.handleKeyPress(40u, CarbonModifier::option), ShortcutRecorder::KeyOutcome::refused);
    // With no text the field would not be showing a refusal, and the picture would prove nothing
    // about the ring.
    ASSERT_FALSE(recorder.rejectionText().isEmpty());

    // RGB32 has no alpha, so the colours compared below are opaque ones.
    const QImage shown = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The ring's colour depends on the surface it lies on, so it is asked for this field and not
    // written down here.
    const QColor ring = FocusRing::color(FocusRing::surfaceOf(*field));
    int ringPixels = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            // The differences of the three channels are added up, which lets smoothed edges pass.
            // A pixel off by 7 in each gives 21 and counts; one off by 8 in each gives 24 and
            // doesn't.
            if (std::abs(pixel.red() - ring.red()) + std::abs(pixel.green() - ring.green()) +
                    std::abs(pixel.blue() - ring.blue()) < 24)
                ++ringPixels;
        }
    }
    // Asks for at least as many ring pixels as the field's outline is long. The count is a total:
    // it doesn't look at where the pixels lie.
    EXPECT_GE(ringPixels, outlineLength(field->size())) << "over \"" << recorder.rejectionText().toStdString() << "\"";
    recorder.endRecording();
}
