// The library window with the keyboard alone, filled as the shell fills it: the list, a meeting's
// detail with each of its tabs (the transcript, the notes workspace with its editors and options,
// and the chat) and its player, and the settings sidebar with a page. Tab goes round the window
// from the list, and every stop shows its focus under a light desktop theme and a dark one and
// reads by a name. Then a transcript's one stop and its keys, and the Notes tab's reading order.
#include "app/library/LibraryAudioPlayerView.h"
#include "app/library/LibraryControls.h"
#include "app/library/QuestionBox.h"
#include "app/library/SettingsSidebar.h"
#include "app/library/TranscriptView.h"
#include "app/notes/ChatComposer.h"
#include "app/notes/ChatMessageText.h"
#include "app/notes/MeetingChatMessageList.h"
#include "app/notes/MeetingNotesDocument.h"
#include "app/notes/MeetingNotesWorkspace.h"
#include "app/notes/NotesTextEditor.h"
#include "app/notes/SummaryOptionsPopover.h"
#include "app/setup/VoiceProgressCard.h"
#include "app/shell/AboutPane.h"
#include "app/shell/MeetingChatSlot.h"
#include "app/shell/MeetingNotesSlot.h"
#include "core/ai/AITextStreamer.h"
#include "core/progress/VoiceProgressStore.h"
#include "tests/library/EntryDetailFixture.h"
#include "tests/library/ScriptedPlayback.h"
#include "tests/support/ButtonKeys.h"
#include "tests/support/TabWalk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace Qt::StringLiterals;

// A chat that is asked nothing in these passes.
class SilentStreamer : public AITextStreamer {
public:
    std::unique_ptr<TextStream> stream(const QString&, const std::optional<AIImageAttachment>&, AICallProfile,
                                       AIProvider, const QString&) override
    {
        auto [stream, sink] = TextStream::create();
        sinks.push_back(sink);
        return std::move(stream);
    }
    std::vector<std::shared_ptr<TextStreamSink>> sinks;
};

class LibraryWindowKeys : public test::EntryDetailTest {};

class LibraryTabWalk : public test::EntryDetailTest, public ::testing::WithParamInterface<bool> {
protected:
    test::DesktopTheme theme{GetParam()};
    SilentStreamer streamer;
    test::ScriptedPlaybackEngine engine;
};

LibraryEntry meetingWithEverything()
{
    QString transcript;
    for (int i = 0; i < 6; ++i)
        transcript += u"[00:%1] Passage %2 of the meeting.\n"_s.arg(i * 10, 2, 10, QLatin1Char('0')).arg(i);
    LibraryEntry entry = test::entryOn(LibraryEntry::Kind::meeting, u"Planning"_s, 800000000.0, transcript);
    entry.notes = u"# Action items\n- [ ] Send the deck\n- [ ] Book the room"_s;
    entry.audioFiles = {u"microphone.m4a"_s};
    MeetingChatMessage question;
    question.id = QUuid::createUuid();
    question.role = MeetingChatMessage::Role::user;
    question.text = u"Who sends the deck?"_s;
    question.date = 800000100.0;
    MeetingChatMessage answer;
    answer.id = QUuid::createUuid();
    answer.role = MeetingChatMessage::Role::assistant;
    answer.text = u"Ana sends it.\n\nThe room is booked by Ben."_s;
    answer.date = 800000110.0;
    entry.chatMessages = QList<MeetingChatMessage>{question, answer};
    return entry;
}

TEST_P(LibraryTabWalk, EveryStopOfTheWindowShowsItsFocusAndHasAName)
{
    const LibraryEntry entry = meetingWithEverything();
    const LibraryEntry other = test::entryOn(LibraryEntry::Kind::meeting, u"Standup"_s, 799000000.0, u"[00:00] Hi."_s);
    openStore({entry, other});
    addAudio(entry, u"microphone.m4a"_s);

    EntryDetailSlots slots;
    slots.notes = meetingNotesSlot(&defaults, &settings);
    slots.makeChat = [this](LibraryStore& library, QObject* owner) {
        return meetingChatSlot(library, owner, streamer, settings, nullptr);
    };
    slots.makePlayer = [this](const EntryPlayerContext& context) -> QWidget* {
        return new LibraryAudioPlayerView(context.sources, *context.state, engine, nullptr,
                                          [] { return std::make_unique<test::ManualPlaybackClock>(); });
    };
    LibraryViewSlots window;
    window.settingsPages[SettingsPane::about] = [] { return new AboutPane(nullptr, nullptr); };
    VoiceProgressStore progress(xdg.dataHome());
    window.makeVoiceProgressCard = [&progress](std::function<void()> open) {
        return new VoiceProgressCard(progress, std::move(open));
    };
    showDetail(slots, window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
    select(entry);
    ASSERT_TRUE(test::waitUntil([&] { return engine.isLoading(); }));
    engine.finish(60);

    const auto walkFrom = [](QWidget* first, const std::vector<test::TabStopException>& exceptions) {
        first->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return first->hasFocus(); }));
        const test::TabPass pass = test::walkTabStops();
        for (const std::string& failure : test::stopsThatFail(pass, exceptions))
            ADD_FAILURE() << failure;
    };
    for (const QString& tab : {EntryTab::transcript, EntryTab::notes, EntryTab::chat}) {
        SCOPED_TRACE("the " + tab.toStdString() + " tab");
        view->state().setTab(tab);
        QApplication::processEvents();
        ASSERT_EQ(view->state().tab(), tab);
        walkFrom(list(), {});
    }

    // The notes as Markdown while they are edited, and the user's own notes: Tab is text there,
    // and Ctrl+Tab goes on.
    view->state().setTab(EntryTab::notes);
    QApplication::processEvents();
    auto* workspace = qobject_cast<MeetingNotesWorkspace*>(column->notesWorkspace());
    ASSERT_NE(workspace, nullptr);
    const struct {
        const char* name;
        QAbstractButton* shows;
        QWidget* editor;
    } editors[] = {
        {"the notes' editor", workspace->editButton(), workspace->notesEditor()},
        {"the user's own notes", workspace->personalTab(), workspace->personalEditor()},
    };
    for (const auto& editor : editors) {
        SCOPED_TRACE(editor.name);
        editor.shows->click();
        ASSERT_TRUE(test::waitUntil([&] { return editor.editor->isVisible(); }));
        walkFrom(list(), {});
    }

    {
        SCOPED_TRACE("the summary options");
        workspace->model().openOptions(true);
        SummaryOptionsPopover* options = workspace->optionsPopover();
        ASSERT_TRUE(test::waitUntil([&] { return options->isVisible() && options->isActiveWindow(); }));
        walkFrom(options->templatePicker(), {});
        workspace->model().setShowOptions(false);
    }

    SCOPED_TRACE("the settings");
    navigation.setShowingSettings(true);
    QApplication::processEvents();
    walkFrom(view->settingsSidebar()->backButton(), std::vector<test::TabStopException>{});
}

// A transcript is one Tab stop however many passages it has. Up and Down move from passage to
// passage (held at either end), the passage the keys are at wears a ring round its time, and
// Return, or Enter on the keypad, plays from that time as a click on it does; a passage with
// no time plays nothing.
TEST_F(LibraryWindowKeys, ATranscriptIsOneStopWhoseArrowsMoveAndReturnPlays)
{
    LibraryEntry entry = test::entryOn(LibraryEntry::Kind::meeting, u"Passages"_s, 800000000.0,
                                       u"Before.\n[00:00] first\n[00:10] second\n[00:20] third"_s);
    entry.audioFiles = {u"speech.wav"_s};
    openStore({entry});
    addAudio(entry);
    test::DetailSlotDoubles doubles;
    showDetail(doubles.slots(false, false, true));
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
    select(entry);
    TranscriptView* transcript = column->transcriptView();
    ASSERT_TRUE(transcript->isVisible());
    ASSERT_EQ(transcript->passages().size(), 4);
    ASSERT_TRUE(transcript->isPlaybackEnabled());

    // One stop: Tab leaves it, and Shift+Tab from the next stop comes straight back.
    transcript->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return transcript->hasFocus(); }));
    EXPECT_EQ(transcript->keyboardPassage(), 1) << "the keys start at the passage playing";
    QTest::keyClick(transcript, Qt::Key_Tab);
    QWidget* after = QApplication::focusWidget();
    ASSERT_NE(after, transcript) << "Tab stays in the transcript";
    QTest::keyClick(after, Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), transcript) << test::nameOf(QApplication::focusWidget());

    // The ring goes where the keys go: round the time of the passage they reach.
    const auto timeArea = [&](qsizetype passage) {
        const QRect time = transcript->playButtonRect(passage).adjusted(-8, -6, 8, 6);
        return transcript->viewport()->grab(time).toImage();
    };
    const QImage secondBefore = timeArea(2);
    QTest::keyClick(transcript, Qt::Key_Down);
    ASSERT_EQ(transcript->keyboardPassage(), 2);
    const QImage secondAfter = timeArea(2);
    EXPECT_GE(test::focusIndicatorPixels(secondBefore, secondAfter),
              test::outlineLength(transcript->playButtonRect(2).size()))
        << "no ring round the time the keys reached";

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qsizetype passage;
        std::optional<double> plays; // what Return or Enter then asks of the player
    } moves[] = {
        {Qt::Key_Return, Qt::NoModifier, 2, 10.0},      {Qt::Key_Down, Qt::NoModifier, 3, std::nullopt},
        {Qt::Key_Enter, Qt::KeypadModifier, 3, 20.0},   {Qt::Key_Down, Qt::NoModifier, 3, std::nullopt},
        {Qt::Key_Up, Qt::NoModifier, 2, std::nullopt},  {Qt::Key_Up, Qt::NoModifier, 1, std::nullopt},
        {Qt::Key_Return, Qt::NoModifier, 1, 0.0},       {Qt::Key_Up, Qt::NoModifier, 0, std::nullopt},
        {Qt::Key_Return, Qt::NoModifier, 0, std::nullopt}, {Qt::Key_Up, Qt::NoModifier, 0, std::nullopt},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(QKeySequence(move.key).toString().toStdString() + " to passage " + std::to_string(move.passage));
        view->state().setRequestedSeek(std::nullopt);
        QTest::keyClick(transcript, move.key, move.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), transcript);
        EXPECT_EQ(transcript->keyboardPassage(), move.passage);
        EXPECT_EQ(view->state().requestedSeek(), move.plays);
    }
}

// In the Notes tab Tab reads as the eye does: from the recording's tab to the workspace's tabs,
// Edit and Ask AI, through the notes, and only then to "Ask about this meeting…" at the bottom
// and the player under it.
TEST_F(LibraryWindowKeys, TheNotesTabIsReadTopToBottom)
{
    const LibraryEntry entry = meetingWithEverything();
    openStore({entry});
    addAudio(entry, u"microphone.m4a"_s);
    test::DetailSlotDoubles doubles;
    EntryDetailSlots slots = doubles.slots(false, true, true);
    slots.notes = meetingNotesSlot(&defaults, &settings);
    showDetail(slots);
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 30000));
    view->state().setTab(EntryTab::transcript);
    select(entry);
    // The workspace is made when its tab first shows, after the question box and the player.
    view->state().setTab(EntryTab::notes);
    QApplication::processEvents();
    auto* workspace = qobject_cast<MeetingNotesWorkspace*>(column->notesWorkspace());
    ASSERT_NE(workspace, nullptr);
    QAbstractButton* notesTab = nullptr;
    for (QAbstractButton* tab : column->tabBar()->findChildren<QAbstractButton*>()) {
        if (tab->isChecked())
            notesTab = tab;
    }
    ASSERT_NE(notesTab, nullptr);

    notesTab->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitUntil([&] { return notesTab->hasFocus(); }));
    QList<QWidget*> order{notesTab};
    for (int press = 0; press < 40 && order.last() != column->questionBox()->field(); ++press) {
        QTest::keyClick(order.last(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    ASSERT_EQ(order.last(), column->questionBox()->field()) << "Tab never reached the question";
    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order[1], workspace->summaryTab()) << "after the recording's tab comes " << test::nameOf(order[1]);
    for (QWidget* control : {static_cast<QWidget*>(workspace->editButton()), static_cast<QWidget*>(workspace->askButton())})
        EXPECT_TRUE(order.contains(control)) << test::nameOf(control) << " comes after the question";
    for (QCheckBox* task : workspace->document()->taskBoxes())
        EXPECT_TRUE(order.contains(task)) << test::nameOf(task) << " comes after the question";
    QTest::keyClick(order.last(), Qt::Key_Tab);
    EXPECT_FALSE(workspace->isAncestorOf(QApplication::focusWidget()))
        << "after the question Tab goes back up to " << test::nameOf(QApplication::focusWidget());
}

INSTANTIATE_TEST_SUITE_P(DesktopThemes, LibraryTabWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Dark" : "Light");
                         });

} // namespace
} // namespace kestrelink
