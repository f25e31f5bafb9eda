// The chat view over a real library, answers scripted; on the X11 display, so that a copied
// answer can be read back by another program.
#include "app/notes/ChatComposer.h"
#include "app/notes/ChatMessageText.h"
#include "app/notes/MeetingChatMessageList.h"
#include "app/notes/MeetingChatView.h"
#include "app/ui/AppResources.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/DarkControlsStyle.h"
#include "core/ai/AIServiceError.h"
#include "core/ai/TextStream.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewState.h"
#include "core/notes/MeetingChatController.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "platform/clipboard/X11Clipboard.h"
#include "tests/notes/NotesShots.h"
#include "tests/support/FocusIndicator.h"
#include "tests/support/IndexWriteHold.h"
#include "tests/support/TestHelpers.h"
#include "tests/library/LibraryFixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QClipboard>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Role = MeetingChatMessage::Role;
using State = MeetingChatMessage::State;

MeetingChatMessage message(Role role, const QString& text, State state = State::complete,
                           std::optional<QList<QUuid>> sources = std::nullopt, std::optional<QString> error = std::nullopt)
{
    MeetingChatMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = text;
    m.state = state;
    m.sourceMeetingIDs = std::move(sources);
    m.error = std::move(error);
    return m;
}

class MeetingChatViewTest : public test::XdgTest {
protected:
    MeetingChatViewTest()
    {
        initAppResources();
        controller.setStream([this](const QString&) {
            auto [stream, sink] = TextStream::create();
            sinks.push_back(sink);
            return std::move(stream);
        });
        // Each answer that starts gets its stream once its meetings are read, a turn or more
        // later: `settle` waits for it.
        QObject::connect(&controller, &MeetingChatController::liveChanged, [this](const QUuid& id) {
            const bool responding = controller.isResponding(id);
            if (responding && !std::exchange(responding_[id], true))
                ++answersStarted;
            else if (!responding)
                responding_[id] = false;
        });
        DarkAppearance::apply(&window);
        window.resize(720, 640);
    }

    QUuid add(const QString& title, const QString& transcript, double date = 800000000,
              LibraryEntry::Status status = LibraryEntry::Status::ready, LibraryEntry::Kind kind = LibraryEntry::Kind::meeting)
    {
        LibraryEntry entry;
        entry.id = QUuid::createUuid();
        entry.kind = kind;
        entry.status = status;
        entry.title = title;
        entry.date = date;
        entry.transcript = transcript;
        EXPECT_TRUE(store.upsert(entry));
        return entry.id;
    }

    void setChat(const QUuid& id, const QList<MeetingChatMessage>& messages)
    {
        LibraryEntry entry = *test::entryOf(store, id);
        entry.chatMessages = messages;
        ASSERT_TRUE(store.upsert(entry));
    }

    MeetingChatView* show(const QUuid& id)
    {
        delete view;
        MeetingChatView::Context context;
        context.state = &state;
        context.openMeeting = [this](const QUuid& opened) { openedMeetings.append(opened); };
        context.reviewNotes = [this] { ++reviews; };
        context.openProviderSettings = [this] { ++providerPages; };
        context.clipboard = clipboard;
        context.surface = surface;
        view = new MeetingChatView(new MeetingChatViewModel(controller, id), context, &window);
        view->setGeometry(0, 0, window.width(), window.height());
        window.show();
        view->show();
        settle();
        return view;
    }

    // Runs what the last step queued, and waits for the frame that shows the growing answer as
    // it stands: the view draws it at most once a frame, which a busy machine makes late. An
    // answer's paragraph views may follow over a few more turns.
    void settle()
    {
        EXPECT_TRUE(test::waitUntil([&] { return sinks.size() >= answersStarted; })) << "an answer never streamed";
        test::spinEventLoop(30ms);
        EXPECT_TRUE(test::waitUntil([&] { return showsLiveText(); })) << "the growing answer was never shown";
    }
    bool showsLiveText() const
    {
        if (!view || !view->isVisible())
            return true;
        for (const ChatMessageText* text : view->findChildren<ChatMessageText*>()) {
            if (text->isCatchingUp())
                return false;
        }
        const std::optional<MeetingChatRow> live = view->model().liveRow();
        if (!live || live->displayedText.isEmpty())
            return true;
        const MeetingChatMessageRow* row = view->messageList()->builtRow(live->message.id);
        return !row || (row->answerText() && row->answerText()->text() == live->displayedText);
    }
    void shot(const QString& name) { saveShot(window.grab(), u"chat-"_s + name); }

    QTemporaryDir folder;
    // Off unless a test holds the store's index writes back.
    test::IndexWriteHold writes;
    LibraryStore store{folder.path(), [this] { writes(); }};
    UserDefaults defaults{u"chat"_s, folder.path() + u"/settings"_s};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    MeetingChatController controller{store, nullptr, settings};
    std::vector<std::shared_ptr<TextStreamSink>> sinks;
    size_t answersStarted = 0;
    QHash<QUuid, bool> responding_;
    LibraryViewState state;
    QWidget window;
    MeetingChatView* view = nullptr;
    platform::Clipboard* clipboard = nullptr;
    QColor surface;
    QList<QUuid> openedMeetings;
    int reviews = 0;
    int providerPages = 0;
};

TEST_F(MeetingChatViewTest, EmptyStatesFollowTheEntry)
{
    const QUuid recording = add(u"Live"_s, QString(), 800000000, LibraryEntry::Status::recording);
    const QUuid saved = add(u"Saved"_s, QString(), 800000000, LibraryEntry::Status::saved);
    const QUuid ready = add(u"Ready"_s, u"[00:01] text"_s);
    const struct {
        const char* name;
        QUuid entry;
        MeetingChatScope scope;
        const char* title;
        const char* hint; // empty: none
        bool cards;
        const char* count; // empty: the recording label
        const char* placeholder;
    } cases[] = {
        {"recording", recording, MeetingChatScope::thisMeeting, "Stay in the conversation.", "", false, "",
         "Ask a question after transcription\u2026"},
        {"untranscribed", saved, MeetingChatScope::thisMeeting, "Make sense of your meeting.",
         "Transcribe this recording to start chatting", false, "1 meeting", "Ask anything about your meeting\u2026"},
        {"nothing-chosen", ready, MeetingChatScope::selectedMeetings, "Make sense of your meeting.",
         "Choose a meeting to start chatting", false, "0 meetings", "Ask anything about your meeting\u2026"},
        {"ready", ready, MeetingChatScope::thisMeeting, "Make sense of your meeting.", "", true, "1 meeting",
         "Ask anything about your meeting\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.entry);
        view->model().setScope(c.scope);
        settle();
        EXPECT_TRUE(view->showsEmptyState());
        EXPECT_EQ(view->emptyTitle()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(view->hintLabel()->isVisibleTo(view) ? view->hintLabel()->text() : QString(), QString::fromUtf8(c.hint));
        ASSERT_EQ(view->suggestionCards().size(), 3);
        for (MeetingChatSuggestionCard* card : view->suggestionCards())
            EXPECT_EQ(card->isEnabled(), c.cards);
        const bool recordingLabel = QString::fromUtf8(c.count).isEmpty();
        EXPECT_EQ(view->recordingLabel()->isVisibleTo(view), recordingLabel);
        if (!recordingLabel)
            EXPECT_EQ(view->contextCountLabel()->text(), QString::fromUtf8(c.count));
        EXPECT_EQ(view->placeholderLabel()->text(), QString::fromUtf8(c.placeholder));
        EXPECT_FALSE(view->actionButton()->isEnabled());
        EXPECT_EQ(view->chooseButton()->isVisibleTo(view), c.scope == MeetingChatScope::selectedMeetings);
        shot(u"empty-"_s + QString::fromUtf8(c.name));
    }
    // Narrow, the cards stand one under another.
    window.resize(380, 640);
    view->setGeometry(0, 0, 380, 640);
    settle();
    EXPECT_FALSE(view->suggestionCards()[0]->isTile());
    EXPECT_GT(view->suggestionCards()[1]->y(), view->suggestionCards()[0]->y());
    shot(u"empty-narrow"_s);
}

TEST_F(MeetingChatViewTest, ScopeAndChooserPickTheMeetingsAskedAbout)
{
    QList<QUuid> meetings;
    for (int i = 0; i < 30; ++i)
        meetings.append(add(u"Meeting %1"_s.arg(i), u"[00:01] text %1"_s.arg(i), 800000000 + i * 1000));
    add(u"A dictation"_s, u"spoken"_s, 900000000, LibraryEntry::Status::ready, LibraryEntry::Kind::dictation);
    show(meetings[0]);
    MeetingChatViewModel& model = view->model();

    model.setScope(MeetingChatScope::recentMeetings);
    QList<QUuid> newest(meetings.crbegin(), meetings.crbegin() + 20);
    EXPECT_EQ(model.contextMeetingIDs(), newest) << "the 20 newest meetings, no dictation";
    EXPECT_EQ(model.candidateMeetings().size(), 30);
    settle();
    EXPECT_EQ(view->scopeButton()->text(), u"Recent 20 meetings"_s);
    ASSERT_NE(view->scopeButton()->menu(), nullptr);
    EXPECT_EQ(view->scopeButton()->menu()->accessibleName(), u"Ask about"_s) << "the menu a screen reader opens has a name";
    EXPECT_EQ(view->contextCountLabel()->text(), u"20 meetings"_s);

    model.setScope(MeetingChatScope::selectedMeetings);
    settle();
    view->toggleChooser();
    settle();
    ASSERT_TRUE(view->chooser());
    const QList<QCheckBox*> toggles = view->chooserToggles();
    ASSERT_EQ(toggles.size(), 30);
    EXPECT_EQ(toggles[0]->text(), u"Meeting 29"_s) << "newest first";
    shot(u"chooser"_s);
    // Picked older then newer: asked about newest first.
    toggles[29]->click();
    toggles[0]->click();
    EXPECT_EQ(model.contextMeetingIDs(), (QList<QUuid>{meetings[29], meetings[0]}));
    for (int i = 1; i < 19; ++i)
        toggles[i]->click();
    ASSERT_EQ(model.chosen().size(), 20);
    toggles[25]->click();
    EXPECT_FALSE(toggles[25]->isChecked()) << "a 21st meeting stays off";
    EXPECT_EQ(model.chosen().size(), 20);
    EXPECT_EQ(view->chooseButton()->text(), u"Choose \u00b7 20"_s);
    toggles[1]->click();
    toggles[25]->click();
    EXPECT_TRUE(toggles[25]->isChecked());
    EXPECT_EQ(model.chosen().size(), 20);
    view->chooser()->close();
    settle();
    EXPECT_FALSE(view->chooser());

    // Chosen meetings that are gone stay chosen but are not asked about.
    ASSERT_TRUE(store.trash(meetings[29]));
    EXPECT_EQ(model.contextMeetingIDs().size(), 19);
    EXPECT_EQ(model.chosen().size(), 20);
}

TEST_F(MeetingChatViewTest, SendingStreamsAnAnswerWithStopAndTryAgain)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] We ship on Friday."_s);
    show(id);
    shot(u"ready"_s);

    // A blank draft is refused and stays.
    state.setQuestion(u"   \n"_s);
    settle();
    EXPECT_FALSE(view->actionButton()->isEnabled());
    view->composer()->setFocus();
    QTest::keyClick(view->composer(), Qt::Key_Return);
    EXPECT_EQ(state.question(), u"   \n"_s);
    EXPECT_TRUE(view->showsEmptyState());

    state.setQuestion(u"When do we ship?"_s);
    settle();
    EXPECT_EQ(view->composer()->toPlainText(), u"When do we ship?"_s);
    EXPECT_TRUE(view->actionButton()->isEnabled());
    QTest::mouseClick(view->actionButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(state.question(), QString()) << "the draft goes once the question is taken";
    EXPECT_EQ(view->composer()->toPlainText(), QString());
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_TRUE(view->actionButton()->isStop());
    EXPECT_EQ(view->actionButton()->accessibleName(), u"Stop response"_s);
    EXPECT_FALSE(view->scopeButton()->isEnabled());
    const QList<MeetingChatMessage> messages = *test::entryOf(store, id)->chatMessages;
    MeetingChatMessageRow* question = view->messageList()->builtRow(messages[0].id);
    MeetingChatMessageRow* answer = view->messageList()->builtRow(messages[1].id);
    ASSERT_TRUE(question && answer);
    EXPECT_EQ(question->questionText()->text(), u"When do we ship?"_s);
    EXPECT_EQ(question->questionText()->textFormat(), Qt::PlainText);
    EXPECT_GT(question->questionText()->mapTo(view, QPoint()).x(), view->width() / 3) << "the question sits on the right";
    EXPECT_TRUE(answer->labels().contains(u"Thinking\u2026"_s));
    shot(u"thinking"_s);

    sinks[0]->yield(u"We ship on **Friday**"_s);
    settle();
    answer = view->messageList()->builtRow(messages[1].id);
    ASSERT_TRUE(answer && answer->answerText());
    EXPECT_EQ(answer->answerText()->text(), u"We ship on **Friday**"_s);
    EXPECT_FALSE(answer->labels().contains(u"Thinking\u2026"_s));
    EXPECT_FALSE(answer->copyButton()) << "no actions while the answer runs";
    shot(u"streaming"_s);

    QTest::mouseClick(view->actionButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(controller.isResponding(id));
    EXPECT_FALSE(view->actionButton()->isStop());
    answer = view->messageList()->builtRow(messages[1].id);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->labels().contains(u"Response stopped"_s));
    ASSERT_TRUE(answer->tryAgainButton());
    ASSERT_TRUE(answer->copyButton());
    EXPECT_FALSE(answer->reviewButton()) << "only complete answers become notes";
    shot(u"stopped"_s);

    QTest::mouseClick(answer->tryAgainButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(controller.isResponding(id));
    sinks[1]->yield(u"Friday."_s);
    sinks[1]->finish();
    settle();
    EXPECT_EQ(test::entryOf(store, id)->chatMessages->size(), 2);
    EXPECT_EQ(test::entryOf(store, id)->chatMessages->last().state, State::complete);

    // A suggestion card fills the composer and sends.
    setChat(id, {});
    settle();
    ASSERT_TRUE(view->showsEmptyState());
    MeetingChatSuggestionCard* card = view->suggestionCards()[1];
    EXPECT_TRUE(card->isTile());
    QTest::mouseClick(card, Qt::LeftButton);
    settle();
    EXPECT_EQ(test::entryOf(store, id)->chatMessages->first().text, u"What do I need to do next?"_s);
    EXPECT_EQ(state.question(), QString());
}

TEST_F(MeetingChatViewTest, RowsShowTheirPartsAndActions)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
    const QUuid second = add(u"Planning"_s, u"[00:01] text"_s);
    const QUuid third = add(u"Retro & review"_s, u"[00:01] text"_s);
    const QList<QUuid> three{id, second, third};
    const QList<MeetingChatMessage> messages = {
        message(Role::user, u"Compare"_s, State::complete, three),
        message(Role::assistant, u"Across [M1] and [M3]"_s, State::complete, three),
        message(Role::user, u"Again"_s, State::complete, QList<QUuid>{id}),
        message(Role::assistant, u"Half"_s, State::failed, QList<QUuid>{id}, u"The server failed."_s),
        message(Role::user, u"Once more"_s, State::complete, QList<QUuid>{id}),
        message(Role::assistant, QString(), State::stopped, QList<QUuid>{id}),
    };
    setChat(id, messages);
    show(id);
    MeetingChatViewModel& model = view->model();

    const QList<MeetingChatRow> rows = model.rows();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0].speaker, u"You"_s);
    EXPECT_TRUE(rows[0].question && !rows[0].actions && rows[0].chips.isEmpty());
    EXPECT_EQ(rows[1].speaker, u"Kestrelink"_s);
    ASSERT_EQ(rows[1].chips.size(), 3);
    EXPECT_EQ(rows[1].chips[2].title, u"Retro & review"_s);
    EXPECT_TRUE(rows[1].copy && rows[1].reviewAsNotes && rows[1].reviewAsNotesEnabled && !rows[1].tryAgain);
    EXPECT_TRUE(rows[3].copy && !rows[3].reviewAsNotes && !rows[3].tryAgain) << "a failed answer with a newer question";
    EXPECT_TRUE(rows[3].chips.isEmpty()) << "one meeting has no chips";
    EXPECT_TRUE(rows[5].stoppedNote && rows[5].tryAgain && !rows[5].copy && !rows[5].answer);

    // A deleted meeting loses its chip; the others keep their numbers.
    ASSERT_TRUE(store.trash(second));
    settle();
    MeetingChatMessageRow* answer = view->messageList()->builtRow(messages[1].id);
    ASSERT_TRUE(answer);
    QStringList chips;
    for (QAbstractButton* chip : answer->chipButtons())
        chips << chip->text();
    EXPECT_EQ(chips, (QStringList{u"[M1] Sync"_s, u"[M3] Retro && review"_s})) << "an ampersand shows as itself";
    QTest::mouseClick(answer->chipButtons()[1], Qt::LeftButton);
    EXPECT_EQ(openedMeetings, QList<QUuid>{third});
    MeetingChatMessageRow* failed = view->messageList()->builtRow(messages[3].id);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->labels().contains(u"The server failed."_s));
    shot(u"rows"_s);

    // Review as notes: kept at once without waiting for the disk, the notes tab once saved;
    // disabled while a proposal waits.
    writes.hold();
    QTest::mouseClick(answer->reviewButton(), Qt::LeftButton);
    EXPECT_EQ(test::entryOf(store, id)->proposedNotes, u"Across [M1] and [M3]"_s);
    EXPECT_TRUE(test::waitUntil([&] { return writes.isHoldingWrite(); }, 30s));
    EXPECT_EQ(reviews, 0) << "the tab waits for the save";
    writes.release();
    EXPECT_TRUE(test::waitUntil([&] { return reviews == 1; }, 30s));
    EXPECT_FALSE(writes.gaveUp()) << "nothing waited for the held write";
    answer = view->messageList()->builtRow(messages[1].id);
    ASSERT_TRUE(answer && answer->reviewButton());
    EXPECT_FALSE(answer->reviewButton()->isEnabled());

    // A library that cannot save: no tab switch; its error is the window's to show, once.
    LibraryEntry cleared = *test::entryOf(store, id);
    cleared.proposedNotes.reset();
    ASSERT_TRUE(store.upsert(cleared));
    ASSERT_TRUE(QFile::remove(folder.filePath(u"library.json"_s)));
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"library.json"_s));
    settle();
    answer = view->messageList()->builtRow(messages[1].id);
    ASSERT_TRUE(answer && answer->reviewButton() && answer->reviewButton()->isEnabled());
    QTest::mouseClick(answer->reviewButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return store.storageError().has_value(); }, 30s));
    settle();
    EXPECT_EQ(reviews, 1);
    EXPECT_TRUE(store.storageError()->startsWith(u"Could not save the library: "_s));
    EXPECT_FALSE(view->refusalLabel()->isVisibleTo(view)) << "the chat does not say it a second time";
}

// An answer that failed for want of a usable key says so in plain words and leads to the AI
// Provider page, in the chat as in the assistant; other failures only offer to try again.
TEST_F(MeetingChatViewTest, AnAnswerThatFailedForItsKeyLeadsToTheProviderPage)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] We ship on Friday."_s);
    const struct {
        const char* name;
        AIServiceError error;
        bool toProviderPage;
    } cases[] = {
        {"refused key", AIServiceError::invalidAPIKey(u"invalid x-api-key"_s), true},
        {"no key", AIServiceError::noAPIKey(), true},
        {"no network", AIServiceError::networkError({u"network"_s, -1003, u"Couldn't reach api.anthropic.com."_s}), false},
        {"rate limited", AIServiceError::rateLimited(20), false},
    };
    show(id);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setChat(id, {});
        settle();
        state.setQuestion(u"When do we ship?"_s);
        view->send();
        settle();
        sinks.back()->fail(c.error);
        settle();
        const MeetingChatMessage failed = test::entryOf(store, id)->chatMessages->last();
        ASSERT_EQ(failed.state, State::failed);
        MeetingChatMessageRow* row = view->messageList()->builtRow(failed.id);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->labels().contains(c.error.errorDescription()));
        EXPECT_FALSE(row->labels().contains(u"invalid x-api-key"_s)) << "the provider's own words";
        ASSERT_TRUE(row->tryAgainButton());
        ASSERT_EQ(row->providerSettingsButton() != nullptr, c.toProviderPage);
        if (!c.toProviderPage)
            continue;
        EXPECT_EQ(row->providerSettingsButton()->text(), u"Open AI Provider Settings"_s);
        const int before = providerPages;
        QTest::mouseClick(row->providerSettingsButton(), Qt::LeftButton);
        EXPECT_EQ(providerPages, before + 1);
    }
    // Read from the library again, a stored key failure still leads there.
    show(id);
    MeetingChatMessageRow* row = view->messageList()->builtRow(test::entryOf(store, id)->chatMessages->last().id);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->providerSettingsButton()) << "the last case was no key failure";
    setChat(id, {message(Role::user, u"Q"_s), message(Role::assistant, QString(), State::failed, std::nullopt,
                                                        AIServiceError::refusedKeyText())});
    settle();
    row = view->messageList()->builtRow(test::entryOf(store, id)->chatMessages->last().id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->providerSettingsButton());
}

TEST_F(MeetingChatViewTest, TheListFollowsTheAnswerUntilScrolledUpAndBuildsRowsNearView)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
    QList<MeetingChatMessage> history;
    for (int i = 0; i < 150; ++i) {
        history << message(Role::user, u"Question %1"_s.arg(i), State::complete, QList<QUuid>{id});
        history << message(Role::assistant, u"Answer %1 with a few words."_s.arg(i), State::complete, QList<QUuid>{id});
    }
    setChat(id, history);
    show(id);
    MeetingChatMessageList* list = view->messageList();
    QScrollBar* bar = list->verticalScrollBar();
    EXPECT_LT(list->builtRowCount(), 60) << "only rows near the end are built";
    EXPECT_TRUE(list->builtRow(history.last().id));
    EXPECT_FALSE(list->builtRow(history.first().id));
    EXPECT_EQ(bar->value(), bar->maximum()) << "opened at the end";

    state.setQuestion(u"And now?"_s);
    view->send();
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    for (int i = 0; i < 5; ++i) {
        sinks[0]->yield(u"\n\nMore text, paragraph %1."_s.arg(i));
        settle();
        EXPECT_EQ(bar->value(), bar->maximum()) << "following";
    }
    bar->setValue(bar->maximum() / 2);
    settle();
    EXPECT_FALSE(list->isFollowing());
    const int scrolled = bar->value();
    sinks[0]->yield(u"\n\nStill more."_s);
    settle();
    EXPECT_EQ(bar->value(), scrolled) << "scrolled up, the list stays put";
    EXPECT_TRUE(list->builtRowCount() > 20);
    bar->setValue(bar->maximum());
    settle();
    EXPECT_TRUE(list->isFollowing());
    sinks[0]->yield(u"\n\nThe end."_s);
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A row that grows is laid out, and the list scrolled to follow it, in the turn that shows the
// new text: the window is then drawn once for both.
TEST_F(MeetingChatViewTest, AGrowingRowIsFollowedInTheTurnThatShowsIt)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
    show(id);
    state.setQuestion(u"What happened?"_s);
    view->send();
    settle();
    QString answer = u"It started."_s;
    for (int i = 0; i < 20; ++i)
        answer += u"\n\nThen paragraph %1 came, long enough to take a line of its own."_s.arg(i);
    sinks[0]->yield(answer);
    settle();
    MeetingChatMessageList* list = view->messageList();
    QScrollBar* bar = list->verticalScrollBar();
    std::optional<MeetingChatRow> row = view->model().liveRow();
    ASSERT_TRUE(row);
    const int before = bar->maximum();
    ASSERT_GT(before, 0) << "the answer is longer than the list";
    ASSERT_EQ(bar->value(), before);
    row->displayedText += u"\n\n"_s + u"A last paragraph of many words that wraps over several lines. "_s.repeated(12);
    list->updateRow(*row);
    // No event has run since.
    EXPECT_GT(bar->maximum(), before);
    EXPECT_EQ(bar->value(), bar->maximum());
    ChatMessageText* text = list->builtRow(row->message.id)->answerText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->height(), text->heightForWidth(text->width())) << "the answer is laid out to its new height";
}

// Counts the drawings of each paragraph of the answers.
class ParagraphDrawings : public QObject {
public:
    explicit ParagraphDrawings(QWidget* chat) : m_chat(chat) { qApp->installEventFilter(this); }
    ~ParagraphDrawings() override { qApp->removeEventFilter(this); }
    QHash<const QObject*, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->parent() && qobject_cast<ChatNativeText*>(watched->parent())
            && m_chat->isAncestorOf(static_cast<QWidget*>(watched)))
            ++counts[watched->parent()];
        return false;
    }

private:
    QWidget* m_chat;
};

// Following a growing answer on an opaque surface moves what the window shows up and draws only
// what changed: the growing paragraph and what came into view. What the window then shows is
// what drawing it whole shows.
TEST_F(MeetingChatViewTest, AFollowedAnswerIsMovedUpNotDrawnAgainAndLooksAsDrawnWhole)
{
    surface = window.palette().color(QPalette::Window);
    const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
    show(id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    state.setQuestion(u"What happened?"_s);
    view->send();
    settle();
    QString answer = u"It started."_s;
    for (int i = 0; i < 30; ++i)
        answer += u"\n\nThen paragraph %1 came, long enough to take a line of its own."_s.arg(i);
    answer += u"\n\n```\nlet shipped = true\n"_s;
    sinks[0]->yield(answer);
    settle();
    test::spinEventLoop(50ms);
    MeetingChatMessageList* list = view->messageList();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the answer is longer than the list";
    ASSERT_TRUE(list->isFollowing());
    const QUuid growing = view->model().liveRow()->message.id;

    const auto onScreen = [&] {
        const QRect area(list->viewport()->mapTo(&window, QPoint()), list->viewport()->size());
        return window.screen()->grabWindow(window.winId(), area.x(), area.y(), area.width(), area.height()).toImage();
    };
    const auto drawnWhole = [&] { return list->viewport()->grab().toImage(); };
    const QList<QString> steps{u"if shipped {\n"_s, u"  tell(everyone)\n}\n```\n\nAfter the code, a line of prose."_s,
                               u" More words for the same paragraph, enough of them to wrap it onto a line of its own."_s, u"\n\n- one\n- two\n- three"_s,
                               u"\n\n| Owner | Task |\n|---|---|\n| Ana | Slides |"_s};
    for (const QString& step : steps) {
        ParagraphDrawings drawings(list);
        const int value = bar->value();
        ChatMessageText* text = list->builtRow(growing)->answerText();
        ASSERT_TRUE(text);
        const QList<ChatNativeText*> before = text->paragraphViews();
        sinks[0]->yield(step);
        settle();
        test::spinEventLoop(50ms);
        EXPECT_GT(bar->value(), value) << "the list follows the answer: " << step.toStdString();
        EXPECT_EQ(bar->value(), bar->maximum());
        // What was shown before stays as it was drawn, but for the paragraphs at the end.
        int drawnAgain = 0;
        for (qsizetype i = 0; i + 2 < before.size(); ++i)
            drawnAgain += drawings.counts.value(before[i]);
        EXPECT_EQ(drawnAgain, 0) << step.toStdString();
        // Text the move left behind, or a paragraph kept drawn at its old place, would show here.
        const QImage shown = onScreen();
        const QImage whole = drawnWhole();
        ASSERT_EQ(shown.size(), whole.size());
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), whole.convertToFormat(QImage::Format_RGB32))
            << "the window shows what drawing the list whole shows: " << step.toStdString();
    }
}

TEST_F(MeetingChatViewTest, AnAnswerKeepsItsWidthWhenTheListStartsToScroll)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
    show(id);
    state.setQuestion(u"What happened?"_s);
    view->send();
    settle();
    sinks[0]->yield(u"It started."_s);
    settle();
    MeetingChatMessageList* list = view->messageList();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_EQ(bar->maximum(), 0) << "the short answer fits";
    EXPECT_FALSE(bar->isEnabled()) << "nothing to scroll: no handle to take";
    const std::optional<MeetingChatRow> row = view->model().liveRow();
    ASSERT_TRUE(row);
    ChatMessageText* text = list->builtRow(row->message.id)->answerText();
    ASSERT_TRUE(text);
    const int width = text->width();

    QString more;
    for (int i = 0; i < 30; ++i)
        more += u"\n\nThen paragraph %1 came, long enough to take a line of its own."_s.arg(i);
    sinks[0]->yield(more);
    settle();
    ASSERT_GT(bar->maximum(), 0) << "the answer is longer than the list";
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_EQ(list->builtRow(row->message.id)->answerText(), text);
    EXPECT_EQ(text->width(), width) << "every paragraph would be laid out again at a narrower width";
}

// Runs xclip on the clipboard while the event loop keeps serving our own copy to it.
QString clipboardAs(const QString& target)
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s, u"-t"_s, target});
    if (!xclip.waitForStarted(10000) || !test::waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 15s))
        return {};
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

TEST_F(MeetingChatViewTest, CopyPutsTheRenderedAnswerOnTheClipboard)
{
    platform::X11Clipboard x11;
    ASSERT_TRUE(x11.isConnected());
    clipboard = &x11;
    struct Case {
        QString answer;
        QString plain;
        QStringList inHtml;
        QStringList notInHtml = {};
        // How many preformatted blocks the HTML holds: one for each code block.
        qsizetype preformatted = 0;
    };
    const QList<Case> cases = {
        // Lists paste as lists: the markers are the list's, not text.
        {u"**Decided**\n\n- ship it\n- [the plan](https://example.com/plan)\n  1. review\n\nOwner: Ana  \nDue: Friday"_s,
         u"Decided\n\u2022\tship it\n\u2022\tthe plan <https://example.com/plan>\n1.\treview\nOwner: Ana\nDue: Friday"_s,
         {u"font-weight"_s, u"<ul"_s, u"<li"_s, u"ship it</span></li>"_s, u"<ol"_s, u"review"_s},
         {u"\u2022"_s, u"1.\t"_s}},
        // A code block pastes as one preformatted block, its empty line kept.
        {u"Run:\n\n```\nmake\n\nmake install\n```"_s, u"Run:\nmake\n\nmake install"_s,
         {u"make<br /><br />make install</span></pre>"_s}, {}, 1},
        // Paragraphs, a list and a code block: the rendered text's lines as plain text; in the
        // HTML paragraphs, a list and one preformatted block whose lines break inside it.
        {u"Steps:\n\n1. build\n2. test\n\n```sh\nmake\nmake check\n```\n\nThen ship."_s,
         u"Steps:\n1.\tbuild\n2.\ttest\nmake\nmake check\nThen ship."_s,
         {u"<ol"_s, u"build</span></li>"_s, u"make<br />make check</span></pre>"_s, u"Then ship."_s},
         {u"```"_s},
         1},
        // A bare address is the link and its text at once: it appears once.
        {u"Slides at https://example.com/slides and www.example.com, or mail ana@example.com."_s,
         u"Slides at https://example.com/slides and www.example.com, or mail ana@example.com."_s,
         {u"href=\"https://example.com/slides\""_s, u"mailto:ana@example.com"_s}},
        // A link whose text is not its address keeps the address in the plain text.
        {u"See [the plan](https://example.com/plan) and [**our** notes](https://example.com/notes)."_s,
         u"See the plan <https://example.com/plan> and our notes <https://example.com/notes>."_s,
         {u"href=\"https://example.com/plan\""_s, u"href=\"https://example.com/notes\""_s}},
        // One that reads as its address is not doubled.
        {u"Mail [ana@example.com](mailto:ana@example.com) or <https://example.com>"_s,
         u"Mail ana@example.com or https://example.com"_s, {u"mailto:ana@example.com"_s}},
    };
    const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
    QList<MeetingChatMessage> messages;
    for (const Case& c : cases)
        messages << message(Role::user, u"Summary?"_s) << message(Role::assistant, c.answer);
    setChat(id, messages);
    show(id);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        view->messageList()->scrollToBottom();
        MeetingChatMessageRow* answer = view->messageList()->builtRow(messages[2 * i + 1].id);
        ASSERT_TRUE(answer && answer->copyButton()) << i;
        QTest::mouseClick(answer->copyButton(), Qt::LeftButton);
        // The button says it worked, as the notes' Copy does ...
        EXPECT_EQ(answer->copyButton()->text(), u"Copied"_s);
        const QString plain = clipboardAs(u"UTF8_STRING"_s);
        EXPECT_EQ(plain, c.plain) << "a line break inside a paragraph pastes as a line feed: " << plain.toStdString();
        const QString html = clipboardAs(u"text/html"_s);
        for (const QString& part : c.inHtml)
            EXPECT_TRUE(html.contains(part)) << part.toStdString() << " missing from " << html.toStdString();
        for (const QString& part : c.notInHtml)
            EXPECT_FALSE(html.contains(part)) << part.toStdString() << " in " << html.toStdString();
        EXPECT_EQ(html.count(u"<pre"_s), c.preformatted) << html.toStdString();
        EXPECT_FALSE(html.contains(u"color:"_s)) << "the chat's colours stay behind: " << html.toStdString();
        EXPECT_FALSE(html.contains(u"line-height"_s)) << "web pages read it as a multiple: " << html.toStdString();
        // ... and goes back to Copy a moment later.
        EXPECT_TRUE(test::waitUntil([&] { return answer->copyButton()->text() == u"Copy"_s; }, 10s));
    }
}

// The place of `position` in a paragraph's view, where a click puts the caret.
QPoint placeOf(ChatNativeText* view, int position)
{
    QTextCursor cursor(view->document());
    cursor.setPosition(position);
    const QRect caret = view->cursorRect(cursor);
    return {caret.left(), caret.center().y()};
}

// Keys go where the keyboard focus is, as they do from a keyboard.
void press(QKeySequence keys)
{
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    QTest::keySequence(focused, keys);
}

class ChatSelectionTest : public MeetingChatViewTest {
protected:
    // Shows one answer of `text` and gives its window the keyboard; its paragraph views.
    QList<ChatNativeText*> showAnswer(const QString& text)
    {
        const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
        const MeetingChatMessage answer = message(Role::assistant, text);
        setChat(id, {message(Role::user, u"How do we ship?"_s), answer});
        show(id);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        MeetingChatMessageRow* row = view->messageList()->builtRow(answer.id);
        if (!row || !row->answerText())
            return {};
        answerText = row->answerText();
        return answerText->paragraphViews();
    }
    // What Ctrl+C in the focused answer puts on the clipboard.
    QString copied()
    {
        QGuiApplication::clipboard()->clear();
        press(QKeySequence::Copy);
        return clipboardAs(u"UTF8_STRING"_s);
    }
    // The paragraph views that show a part of the selection.
    static QList<ChatNativeText*> showingSelection(const QList<ChatNativeText*>& views)
    {
        QList<ChatNativeText*> showing;
        for (ChatNativeText* view : views) {
            const QList<QTextEdit::ExtraSelection> shown = view->extraSelections();
            if (view->textCursor().hasSelection() || std::any_of(shown.cbegin(), shown.cend(), [](const auto& part) {
                    return part.cursor.hasSelection();
                }))
                showing << view;
        }
        return showing;
    }

    ChatMessageText* answerText = nullptr;
};

// A drag from a paragraph over a list into a code block selects all it passes, each view showing
// its part, and Ctrl+C copies it as plain text: paragraphs one to a line, list items with their
// markers, the code's lines as they are. A middle click pastes the same.
TEST_F(ChatSelectionTest, ADragSelectsAcrossParagraphsAListAndCodeAndCopiesThemAsPlainText)
{
    const QList<ChatNativeText*> views = showAnswer(
        u"Intro line.\n\nFirst paragraph of the answer.\n\n- one\n- two\n\n```\nmake\nmake check\n```\n\nLast line."_s);
    ASSERT_EQ(views.size(), 6) << "a paragraph, two list items, the code block and a paragraph each have a view";
    ASSERT_EQ(views[4]->toPlainText(), u"make\nmake check"_s);

    QWidget* pressed = views[1]->viewport();
    const auto seenFrom = [pressed](ChatNativeText* view, QPoint point) {
        return pressed->mapFromGlobal(view->viewport()->mapToGlobal(point));
    };
    const QPoint from = placeOf(views[1], int(u"First "_s.size()));
    const QPoint to = seenFrom(views[4], placeOf(views[4], int(u"make\nmake ch"_s.size())));
    // The view pressed in gets the moves and the release, wherever the pointer goes: over the
    // list on the way, then into the code, as a hand moves.
    QTest::mousePress(pressed, Qt::LeftButton, {}, from);
    QTest::mouseMove(pressed, from + QPoint(12, 0));
    QTest::mouseMove(pressed, seenFrom(views[2], placeOf(views[2], 2)));
    QTest::mouseMove(pressed, to);
    QTest::mouseRelease(pressed, Qt::LeftButton, {}, to);

    const QString expected = u"paragraph of the answer.\n\u2022\tone\n\u2022\ttwo\nmake\nmake ch"_s;
    EXPECT_EQ(showingSelection(views), views.mid(1, 4)) << "each view the drag passed shows its part";
    EXPECT_EQ(copied().toStdString(), expected.toStdString());
    QProcess primary;
    primary.start(u"xclip"_s, {u"-selection"_s, u"primary"_s, u"-o"_s});
    ASSERT_TRUE(primary.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return primary.state() == QProcess::NotRunning; }, 15s));
    EXPECT_EQ(primary.readAllStandardOutput().toStdString(), expected.toStdString()) << "what a middle click pastes";

    // A click elsewhere drops it.
    QTest::mouseClick(views[5]->viewport(), Qt::LeftButton, {}, placeOf(views[5], 2));
    EXPECT_TRUE(showingSelection(views).isEmpty());
}

// Dragged past the bottom of the list, the list scrolls on, and the selection runs on into the
// paragraphs that were out of sight.
TEST_F(ChatSelectionTest, ADragPastTheListsEdgeScrollsItAndSelectsOn)
{
    QString text = u"Start here."_s;
    for (int i = 0; i < 40; ++i)
        text += u"\n\nParagraph %1 of a long answer."_s.arg(i);
    const QList<ChatNativeText*> views = showAnswer(text);
    ASSERT_EQ(views.size(), 41);
    QScrollBar* bar = view->messageList()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the answer is longer than the list";
    bar->setValue(0);
    test::spinEventLoop(30ms);

    QWidget* pressed = views[1]->viewport();
    QWidget* list = view->messageList()->viewport();
    QTest::mousePress(pressed, Qt::LeftButton, {}, placeOf(views[1], 0));
    const QPoint below = pressed->mapFromGlobal(list->mapToGlobal(QPoint(list->width() / 2, list->height() + 30)));
    QTest::mouseMove(pressed, below);
    EXPECT_TRUE(test::waitUntil([&] { return bar->value() == bar->maximum(); }, 15s))
        << "the list scrolls on while the pointer stays below it: " << bar->value() << " of " << bar->maximum();
    QTest::mouseRelease(pressed, Qt::LeftButton, {}, below);
    const QString selected = copied();
    EXPECT_TRUE(selected.startsWith(u"Paragraph 0 of a long answer.\nParagraph 1 of"_s)) << selected.toStdString();
    EXPECT_TRUE(selected.contains(u"\nParagraph 38 of a long answer.\nParagraph 39"_s)) << selected.toStdString();
}

// Stands in for the desktop's browser and mail program.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    OpenedLinks()
    {
        for (const QString& scheme : {u"https"_s, u"mailto"_s})
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~OpenedLinks() override
    {
        for (const QString& scheme : {u"https"_s, u"mailto"_s})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// Tab goes through an answer's links, in every paragraph, before it leaves the answer: each is
// selected in turn, and Return opens the one reached as a click does.
TEST_F(ChatSelectionTest, TabReachesAnAnswersLinksAndReturnOpensTheOneReached)
{
    OpenedLinks links;
    const QList<ChatNativeText*> views =
        showAnswer(u"Read [the plan](https://example.com/plan) first.\n\nThen [mail Ana](mailto:ana@example.com)."_s);
    ASSERT_EQ(views.size(), 2);
    answerText->setFocus(Qt::TabFocusReason);
    press(QKeySequence(Qt::Key_Tab));
    EXPECT_EQ(QApplication::focusWidget(), answerText);
    EXPECT_EQ(copied().toStdString(), "the plan");
    press(QKeySequence(Qt::Key_Return));
    EXPECT_EQ(links.opened, QList<QUrl>{QUrl(u"https://example.com/plan"_s)});
    press(QKeySequence(Qt::Key_Tab));
    EXPECT_EQ(copied().toStdString(), "mail Ana");
    press(QKeySequence(Qt::Key_Backtab));
    EXPECT_EQ(copied().toStdString(), "the plan") << "Shift+Tab goes back";
    press(QKeySequence(Qt::Key_Tab));
    press(QKeySequence(Qt::Key_Tab));
    EXPECT_NE(QApplication::focusWidget(), answerText) << "past its last link, Tab leaves the answer";
    EXPECT_TRUE(showingSelection(views).isEmpty()) << "and leaves no link selected";
    QTest::mouseClick(views[1]->viewport(), Qt::LeftButton, {}, placeOf(views[1], int(u"Then ma"_s.size())));
    EXPECT_EQ(links.opened.size(), 2) << "a click opens a link";
    EXPECT_EQ(links.opened.value(1), QUrl(u"mailto:ana@example.com"_s));
}

// Ctrl+A in an answer selects all of it, and only it.
TEST_F(ChatSelectionTest, SelectAllInAnAnswerSelectsTheWholeAnswer)
{
    const QList<ChatNativeText*> views =
        showAnswer(u"## Plan\n\nWe ship **Friday**.\n\n1. build\n2. test\n\n```sh\nmake\n```\n\nThen [tell](https://example.com) everyone."_s);
    ASSERT_EQ(views.size(), 6);
    QTest::mouseClick(views[1]->viewport(), Qt::LeftButton, {}, placeOf(views[1], 3));
    press(QKeySequence::SelectAll);
    EXPECT_EQ(showingSelection(views), views);
    EXPECT_EQ(copied().toStdString(), "Plan\nWe ship Friday.\n1.\tbuild\n2.\ttest\nmake\nThen tell everyone.");
}

// Shift with the arrows, Home and End moves the selection's end over the breaks between
// paragraphs as over any other character; Up and Down go to the line above or below, in the
// next paragraph too.
TEST_F(ChatSelectionTest, ShiftWithTheArrowsExtendsTheSelectionAcrossParagraphs)
{
    const QList<ChatNativeText*> views = showAnswer(u"Alpha beta.\n\nGamma delta.\n\nEpsilon"_s);
    ASSERT_EQ(views.size(), 3);
    QTest::mouseClick(views[0]->viewport(), Qt::LeftButton, {}, placeOf(views[0], int(u"Alpha "_s.size())));
    struct Step {
        QKeySequence keys;
        QString selected;
    };
    const QList<Step> steps = {
        {QKeySequence::SelectEndOfLine, u"beta."_s},
        {QKeySequence::SelectNextChar, u"beta.\n"_s},
        {QKeySequence::SelectNextLine, u"beta.\nGamma delta.\n"_s},
        {QKeySequence::SelectNextChar, u"beta.\nGamma delta.\nE"_s},
        {QKeySequence::SelectStartOfLine, u"beta.\nGamma delta.\n"_s},
        {QKeySequence::SelectPreviousLine, u"beta.\n"_s},
        {QKeySequence::SelectPreviousChar, u"beta."_s},
        // Up from the first line: to the start.
        {QKeySequence::SelectPreviousLine, u"Alpha "_s},
        {QKeySequence::SelectEndOfDocument, u"beta.\nGamma delta.\nEpsilon"_s},
        {QKeySequence::SelectPreviousWord, u"beta.\nGamma delta.\n"_s},
        {QKeySequence::SelectPreviousWord, u"beta.\nGamma delta."_s},
    };
    for (const Step& step : steps) {
        press(step.keys);
        EXPECT_EQ(copied().toStdString(), step.selected.toStdString()) << step.keys.toString().toStdString();
    }
    // Without Shift, Right leaves the caret at the selection's end; Shift+Left then selects back.
    press(QKeySequence::MoveToNextChar);
    press(QKeySequence::SelectPreviousChar);
    EXPECT_EQ(copied().toStdString(), ".");
}

// Every stop Tab reaches in the chat shows that it has the focus, under a light desktop theme
// and a dark one, has a name, and is in view while it has the focus: the answers, their sources
// and actions, and the composer's controls. The scroll areas take no focus.
TEST_F(MeetingChatViewTest, EveryTabStopShowsItsFocusHasANameAndIsInView)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
    const QUuid other = add(u"Planning"_s, u"[00:01] text"_s);
    QString answer = u"See [the plan](https://example.com/plan) from [M1] and [M2]."_s;
    for (int i = 0; i < 14; ++i)
        answer += u"\n\nParagraph %1 of a long answer, long enough to take a line of its own."_s.arg(i);
    const QList<QUuid> sources{id, other};
    const QList<MeetingChatMessage> messages = {
        message(Role::user, u"What was decided?"_s, State::complete, sources),
        message(Role::assistant, answer, State::complete, sources),
        message(Role::user, u"And then?"_s, State::complete, sources),
        message(Role::assistant, answer, State::complete, sources),
    };
    setChat(id, messages);
    // First in the window's order, out of its sight: Tab goes from it through the chat and
    // back to it.
    auto* before = new QToolButton(&window);
    before->setText(u"Before"_s);
    before->setGeometry(-100, -100, 40, 20);
    const QPalette desktop = QApplication::palette();
    const QString style = QApplication::style()->name();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark desktop" : "light desktop");
        // The desktop's theme, then the program's own style over it, as the program starts.
        QApplication::setStyle(u"Fusion"_s);
        QPalette palette = QApplication::style()->standardPalette();
        palette.setColor(QPalette::Window, dark ? QColor(36, 36, 36) : QColor(246, 245, 244));
        palette.setColor(QPalette::Button, dark ? QColor(48, 48, 48) : QColor(240, 240, 240));
        palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
        QApplication::setPalette(palette);
        DarkControlsStyle::applyToApplication();
        show(id);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // With its button to choose the meetings.
        view->model().setScope(MeetingChatScope::selectedMeetings);
        settle();
        QWidget* viewport = view->messageList()->viewport();
        before->setFocus(Qt::TabFocusReason);
        QList<QWidget*> stops;
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            test::spinEventLoop(10ms);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            if (focused == before)
                break;
            const std::string name =
                std::string(focused->metaObject()->className()) + " " + focused->accessibleName().toStdString();
            // The part of it in sight.
            QRect visible = focused->rect();
            if (viewport->isAncestorOf(focused)) {
                visible = QRect(focused->mapTo(viewport, QPoint()), focused->size()).intersected(viewport->rect());
                // An answer's caret, a button whole.
                const QRect caret = focused->inputMethodQuery(Qt::ImCursorRectangle).toRect();
                const QRect place = qobject_cast<ChatMessageText*>(focused) ? caret : focused->rect();
                EXPECT_TRUE(viewport->rect().contains(QRect(focused->mapTo(viewport, place.topLeft()), place.size())))
                    << name << " is out of view";
                visible.moveTopLeft(focused->mapFrom(viewport, visible.topLeft()));
            }
            if (stops.contains(focused))
                continue;
            stops.append(focused);
            EXPECT_FALSE(qobject_cast<QScrollArea*>(focused)) << name;
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focused);
            ASSERT_TRUE(node);
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << name << " has no name";
            // Seen with the focus and without it, where Tab left it.
            const QRect area = QRect(focused->mapTo(&window, visible.topLeft()), visible.size())
                                   .adjusted(-16, -16, 16, 16)
                                   .intersected(window.rect());
            const QImage withFocus = window.grab(area).toImage();
            before->setFocus(Qt::OtherFocusReason);
            test::spinEventLoop(10ms);
            const QImage without = window.grab(area).toImage();
            focused->setFocus(Qt::ActiveWindowFocusReason);
            const int pixels = test::focusIndicatorPixels(without, withFocus);
            EXPECT_GE(pixels, test::outlineLength(visible.size()))
                << name << ": the focus shows on " << pixels << " pixels";
        }
        ASSERT_EQ(QApplication::focusWidget(), before) << "Tab comes round";
        // In the order they are read: each answer, its sources and actions, top to bottom, then
        // the composer's controls.
        QList<QWidget*> read;
        for (const MeetingChatMessage& sent : messages) {
            MeetingChatMessageRow* row = view->messageList()->builtRow(sent.id);
            ASSERT_TRUE(row);
            if (row->answerText()) {
                read << row->answerText();
                for (QAbstractButton* chip : row->chipButtons())
                    read << chip;
                read << row->copyButton() << row->reviewButton();
            }
        }
        read << view->composer() << view->scopeButton() << view->chooseButton();
        EXPECT_EQ(stops, read);
        // The page keys scroll the list from an answer, which takes the focus in its place.
        QScrollBar* bar = view->messageList()->verticalScrollBar();
        read.first()->setFocus(Qt::TabFocusReason);
        const int top = bar->value();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        EXPECT_GT(bar->value(), top);

        // The meetings to choose from: each a stop, named and shown focused; their scroll area
        // takes none.
        view->chooseButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->chooseButton(), Qt::Key_Space);
        ASSERT_TRUE(test::waitUntil([&] { return view->chooser() && view->chooser()->isVisible(); }));
        QWidget* chooser = view->chooser();
        const QList<QCheckBox*> toggles = view->chooserToggles();
        ASSERT_EQ(toggles.size(), 2);
        QList<QWidget*> chosen;
        for (int i = 0; i < 4; ++i) {
            // Keys go to the open popup, to its focused control once it has one.
            QWidget* target = QApplication::focusWidget();
            QTest::keyClick(target && chooser->isAncestorOf(target) ? target : chooser, Qt::Key_Tab);
            test::spinEventLoop(10ms);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused && chooser->isAncestorOf(focused));
            if (chosen.contains(focused))
                break;
            chosen << focused;
            const std::string name = std::string(focused->metaObject()->className()) + " " + focused->accessibleName().toStdString();
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focused);
            ASSERT_TRUE(node);
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << name << " has no name";
            const QRect area = QRect(focused->mapTo(chooser, QPoint()), focused->size()).adjusted(-8, -8, 8, 8).intersected(chooser->rect());
            const QImage withFocus = chooser->grab(area).toImage();
            focused->clearFocus();
            test::spinEventLoop(10ms);
            const QImage without = chooser->grab(area).toImage();
            focused->setFocus(Qt::TabFocusReason);
            const int pixels = test::focusIndicatorPixels(without, withFocus);
            EXPECT_GE(pixels, test::outlineLength(focused->size())) << name << ": the focus shows on " << pixels << " pixels";
        }
        EXPECT_EQ(chosen, (QList<QWidget*>{toggles[0], toggles[1]}));
        chooser->close();
        settle();
    }
    QApplication::setStyle(style);
    QApplication::setPalette(desktop);
}

// A growing answer is shown in place: the views of its finished paragraphs stay, and when it
// ends its row gains its actions around the same text views. A hidden chat does nothing until
// it shows again.
TEST_F(MeetingChatViewTest, AStreamingAnswerKeepsItsFinishedParagraphs)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] We ship on Friday."_s);
    show(id);
    state.setQuestion(u"What was decided?"_s);
    view->send();
    settle();
    const QUuid answerID = test::entryOf(store, id)->chatMessages->last().id;
    sinks[0]->yield(u"## Decisions\n\nWe ship on **Friday**."_s);
    settle();
    MeetingChatMessageRow* row = view->messageList()->builtRow(answerID);
    ASSERT_TRUE(row && row->answerText());
    ChatMessageText* text = row->answerText();
    const QList<ChatNativeText*> first = text->paragraphViews();
    ASSERT_EQ(first.size(), 2);
    QTextDocument* heading = first[0]->document();

    // Fragments that arrive together show together, once.
    for (const QString& fragment : {u"\n\n- Ana"_s, u" owns the deck"_s, u"\n- Ben books"_s, u" the room"_s})
        sinks[0]->yield(fragment);
    settle();
    EXPECT_EQ(view->messageList()->builtRow(answerID), row) << "the row is not built anew for more text";
    EXPECT_EQ(row->answerText(), text);
    QList<ChatNativeText*> views = text->paragraphViews();
    ASSERT_EQ(views.size(), 4);
    EXPECT_EQ(views[0], first[0]);
    EXPECT_EQ(views[0]->document(), heading) << "a finished paragraph keeps its laid-out text";
    EXPECT_EQ(views[1], first[1]);
    EXPECT_EQ(views[2]->document()->toPlainText(), u"\u2022\tAna owns the deck"_s);
    EXPECT_EQ(views[3]->document()->toPlainText(), u"\u2022\tBen books the room"_s);

    // A change to the library while the answer grows leaves its row and views as they are.
    add(u"Another meeting"_s, u"[00:01] Elsewhere."_s);
    sinks[0]->yield(u" Ana presents."_s);
    settle();
    EXPECT_EQ(view->messageList()->builtRow(answerID), row);
    EXPECT_EQ(text->paragraphViews().mid(0, 3), views.mid(0, 3));
    EXPECT_EQ(text->paragraphViews().last()->toPlainText(), u"\u2022\tBen books the room Ana presents."_s);

    // Hidden, the chat waits; shown again, it catches up.
    view->hide();
    sinks[0]->yield(u"\n\nDone."_s);
    settle();
    EXPECT_EQ(text->paragraphViews().size(), 4);
    view->show();
    settle();
    EXPECT_EQ(text->paragraphViews().size(), 5);

    sinks[0]->finish();
    settle();
    MeetingChatMessageRow* ended = view->messageList()->builtRow(answerID);
    ASSERT_TRUE(ended && ended->copyButton());
    EXPECT_EQ(ended, row) << "an ended answer gains its actions in the row it grew in";
    EXPECT_TRUE(ended->copyButton()->isVisible());
    ASSERT_TRUE(ended->reviewButton());
    EXPECT_TRUE(ended->reviewButton()->isVisible());
    EXPECT_GE(ended->copyButton()->mapTo(ended, QPoint(0, 0)).y(),
              text->mapTo(ended, QPoint(0, text->height())).y())
        << "the actions sit below the answer";
    EXPECT_EQ(ended->answerText(), text) << "the ended answer keeps its text views";
    EXPECT_EQ(text->paragraphViews().first(), first[0]);
    EXPECT_EQ(text->text(), test::entryOf(store, id)->chatMessages->last().text);

    // Stopped instead, the row says so under the text it had; asked again, it is the row of
    // a new answer.
    state.setQuestion(u"And the budget?"_s);
    view->send();
    settle();
    const QUuid secondID = test::entryOf(store, id)->chatMessages->last().id;
    sinks.back()->yield(u"The budget grows"_s);
    settle();
    MeetingChatMessageRow* growing = view->messageList()->builtRow(secondID);
    ASSERT_TRUE(growing);
    EXPECT_FALSE(growing->copyButton());
    view->model().stop();
    settle();
    MeetingChatMessageRow* stopped = view->messageList()->builtRow(secondID);
    ASSERT_TRUE(stopped && stopped->copyButton());
    EXPECT_EQ(stopped, growing);
    EXPECT_TRUE(stopped->labels().contains(u"Response stopped"_s));
    EXPECT_FALSE(stopped->reviewButton()) << "only a complete answer can be reviewed as notes";
}

// A question's bubble is as wide as its text, up to the row less the 60 px kept free on the
// leading side; only there does it wrap.
TEST_F(MeetingChatViewTest, AQuestionTakesTheWidthOfItsTextBeforeItWraps)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] text"_s);
    const QString longQuestion = u"What exactly did we decide about the launch, the budget, the hiring plan and "
                                 "the office move, and who owns each of those next steps?"_s.repeated(2);
    const QList<MeetingChatMessage> messages = {message(Role::user, u"When do we ship?"_s),
                                                message(Role::assistant, u"Friday."_s),
                                                message(Role::user, longQuestion)};
    setChat(id, messages);
    show(id);
    MeetingChatMessageRow* shortRow = view->messageList()->builtRow(messages[0].id);
    MeetingChatMessageRow* longRow = view->messageList()->builtRow(messages[2].id);
    ASSERT_TRUE(shortRow && shortRow->questionText() && longRow && longRow->questionText());

    QLabel* shortText = shortRow->questionText();
    const int oneLine = shortText->heightForWidth(QWIDGETSIZE_MAX);
    EXPECT_EQ(shortText->height(), oneLine) << "a short question is not wrapped";
    EXPECT_LT(shortText->parentWidget()->width(), shortRow->width() / 2) << "nor is its bubble wider than its text";

    QLabel* longText = longRow->questionText();
    QWidget* bubble = longText->parentWidget();
    EXPECT_EQ(bubble->geometry().left(), 60) << "the long one takes the whole room";
    EXPECT_EQ(bubble->geometry().right(), longRow->width() - 1);
    EXPECT_GT(longText->height(), oneLine) << "and wraps there";
    EXPECT_EQ(longText->height(), longText->heightForWidth(longText->width()));
}

// Long answers as models write them, each 10,000 characters and more, ending in a line the
// test looks for.
QString longAnswer(int shape)
{
    QString text;
    for (int i = 1; text.size() < 10000; ++i) {
        switch (shape) {
        case 0:
            text += u"Paragraph %1 says what the meeting settled and why, in words enough to wrap over "
                    "several lines at the width of the chat, and then some more of them.\n\n"_s.arg(i);
            break;
        case 1:
            text += u"- Item %1 links to [the plan](https://example.com/plan/%1) and to "
                    "[notes](https://example.com/notes/%1), with a few words after them\n"_s.arg(i);
            if (i % 8 == 0)
                text += u"\n### Section %1\n\n"_s.arg(i);
            break;
        default:
            if (text.isEmpty())
                text += u"The code:\n\n```\n"_s;
            text += u"let value%1 = compute(%1) // a line of code %1\n"_s.arg(i);
            break;
        }
    }
    if (shape == 2)
        text += u"```\n"_s;
    return text + u"\nEnd of answer."_s;
}

// The list lays its rows out one under another, no taller than they are, and the last one
// ends inside the viewport while the list follows.
void expectLaidOutToTheEnd(MeetingChatMessageList* list, const QUuid& last, const std::string& where)
{
    QWidget* content = list->widget();
    QLayout* column = content->layout();
    int rows = 0;
    int count = 0;
    for (int i = 0; i < column->count(); ++i) {
        if (QWidget* holder = column->itemAt(i)->widget(); holder && holder->isVisible()) {
            rows += holder->height();
            ++count;
        }
    }
    const int laidOut = rows + (count - 1) * column->spacing() + 16;
    QScrollBar* bar = list->verticalScrollBar();
    if (laidOut > list->viewport()->height())
        EXPECT_EQ(content->height(), laidOut) << where;
    // The rows' column hints the width it is shown at: a hint at any other width would measure
    // every answer in the chat at that width again, at every change of the list.
    EXPECT_EQ(content->sizeHint().width(), content->width()) << where;
    MeetingChatMessageRow* row = list->builtRow(last);
    ASSERT_TRUE(row) << where;
    QWidget* end = row;
    if (ChatMessageText* text = row->answerText()) {
        ASSERT_FALSE(text->paragraphViews().isEmpty()) << where;
        end = text->paragraphViews().last();
        // The answer is as high as its paragraphs, once its row is laid out, and they stand one
        // under the other, each as high as its text at the answer's width.
        const auto placed = [text] {
            if (text->height() != text->heightForWidth(text->width()))
                return false;
            int below = 0;
            for (const ChatNativeText* view : text->paragraphViews()) {
                if (view->width() != text->width() || view->height() != view->heightForWidth(view->width())
                    || view->y() < below)
                    return false;
                below = view->geometry().bottom() + 1;
            }
            return below <= text->height();
        };
        test::waitUntil(placed, 30s);
        EXPECT_TRUE(placed()) << where;
    }
    const QRect place(end->mapTo(list->viewport(), QPoint(0, 0)), end->size());
    EXPECT_EQ(bar->value(), bar->maximum()) << where;
    EXPECT_GE(place.top(), -place.height() + 1) << where;
    EXPECT_GT(place.bottom(), 0) << where;
    EXPECT_LE(place.bottom(), list->viewport()->height()) << where;
}

// Long answers streamed in small pieces stay on screen, as do the questions asked after them
// and their failed answers; also when the window is resized while the answer streams.
TEST_F(MeetingChatViewTest, LongStreamedAnswersAndLaterMessagesStayInView)
{
    const QUuid id = add(u"Sync"_s, u"[00:01] We ship on Friday."_s);
    show(id);
    MeetingChatMessageList* list = view->messageList();
    for (int shape = 0; shape < 3; ++shape) {
        const std::string name = "shape " + std::to_string(shape);
        state.setQuestion(u"What did we decide, part %1?"_s.arg(shape));
        view->send();
        settle();
        const QUuid answerID = test::entryOf(store, id)->chatMessages->last().id;
        const QString answer = longAnswer(shape);
        ASSERT_GE(answer.size(), 10000);
        for (qsizetype sent = 0, piece = 0; sent < answer.size(); sent += 12, ++piece) {
            sinks.back()->yield(answer.mid(sent, 12));
            test::spinEventLoop(2ms);
            if (piece == 300)
                window.resize(shape == 1 ? 560 : 900, 640), view->resize(window.size());
            if (piece % 80 == 79) {
                settle();
                expectLaidOutToTheEnd(list, answerID, name + " at " + std::to_string(sent));
            }
        }
        sinks.back()->finish();
        settle();
        expectLaidOutToTheEnd(list, answerID, name + " ended");
        MeetingChatMessageRow* ended = list->builtRow(answerID);
        ASSERT_TRUE(ended && ended->answerText());
        EXPECT_EQ(ended->answerText()->paragraphViews().last()->toPlainText(), u"End of answer."_s) << name;

        // Questions after it, with failed answers, are shown too.
        for (const AIServiceError& error : {AIServiceError::invalidAPIKey(u"Invalid key"_s), AIServiceError::rateLimited(std::nullopt),
                                          AIServiceError::serverError(529)}) {
            state.setQuestion(u"And then?"_s);
            view->send();
            settle();
            const QList<MeetingChatMessage> messages = *test::entryOf(store, id)->chatMessages;
            const QUuid question = messages[messages.size() - 2].id;
            sinks.back()->yield(u"Half an"_s);
            settle();
            sinks.back()->fail(error);
            settle();
            ASSERT_TRUE(list->builtRow(question)) << name;
            expectLaidOutToTheEnd(list, test::entryOf(store, id)->chatMessages->last().id, name + " failed answer");
        }
        window.resize(720, 640);
        view->resize(window.size());
        settle();
    }
    shot(u"long-answers"_s);
}

TEST(ChatComposerTest, ReturnSendsShiftReturnBreaksTheLineAndPreEditIsLeftAlone)
{
    initAppResources();
    QWidget window;
    window.resize(400, 300);
    auto* composer = new ChatComposer(&window);
    composer->setGeometry(0, 0, 300, 200);
    window.show();
    composer->setFocus();
    int sent = 0;
    QObject::connect(composer, &ChatComposer::sendRequested, [&] { ++sent; });
    QStringList drafts;
    QObject::connect(composer, &ChatComposer::draftEdited, [&](const QString& draft) { drafts << draft; });

    QTest::keyClick(composer, Qt::Key_Return);
    EXPECT_EQ(sent, 1) << "an empty draft still asks; the controller refuses it";
    QTest::keyClicks(composer, u"Hi"_s);
    QTest::keyClick(composer, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(composer, u"there"_s);
    EXPECT_EQ(composer->toPlainText(), u"Hi\nthere"_s);
    EXPECT_EQ(drafts.last(), u"Hi\nthere"_s);
    QTest::keyClick(composer, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(sent, 2) << "keypad Enter sends too";
    EXPECT_EQ(composer->toPlainText(), u"Hi\nthere"_s) << "sending inserts nothing";

    QInputMethodEvent compose(u"ni"_s, {});
    QApplication::sendEvent(composer, &compose);
    QTest::keyClick(composer, Qt::Key_Return);
    EXPECT_EQ(sent, 2) << "Return during a composition is the input method's";
    QInputMethodEvent commit;
    commit.setCommitString(u"\u4f60"_s);
    QApplication::sendEvent(composer, &commit);
    QTest::keyClick(composer, Qt::Key_Return);
    EXPECT_EQ(sent, 3);

    // From 24 px empty to six lines, then it scrolls.
    composer->setDraft(QString());
    EXPECT_EQ(composer->heightForText(300), 24);
    const int lines = int(std::ceil(QFontMetricsF(composer->font()).lineSpacing()));
    composer->setDraft(u"a\nb\nc"_s);
    EXPECT_GT(composer->heightForText(300), 24);
    EXPECT_LT(composer->heightForText(300), lines * 6 + 4);
    composer->setDraft(u"1\n2\n3\n4\n5\n6\n7\n8\n9"_s);
    EXPECT_EQ(composer->heightForText(300), lines * 6 + 4);
    EXPECT_EQ(composer->accessibleName(), u"Message"_s);
}

} // namespace
} // namespace kestrelink

#include "MeetingChatViewTest.moc"
