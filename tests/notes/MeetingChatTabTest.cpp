// The Chat tab of a library window as the shell fills it: the real controller and view, the
// answers from a scripted AI layer.
#include "app/library/QuestionBox.h"
#include "app/notes/ChatMessageText.h"
#include "app/notes/MeetingChatMessageList.h"
#include "app/notes/MeetingChatView.h"
#include "app/shell/MeetingChatSlot.h"
#include "core/ai/AITextStreamer.h"
#include "tests/library/EntryDetailFixture.h"
#include "tests/library/LibraryViewFixtures.h"
#include "tests/library/LibraryFixtures.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Answers with streams the test feeds by hand.
class ScriptedStreamer : public AITextStreamer {
public:
    // Keeps the prompt and the call's settings and hands out an open stream. Nothing is answered
    // until the test uses the matching sink, and an image attachment is ignored.
    std::unique_ptr<TextStream> stream(const QString& prompt, const std::optional<AIImageAttachment>&,
                                       AICallProfile profile, AIProvider provider, const QString& model) override
    {
        auto [stream, sink] = TextStream::create();
        prompts << prompt;
        requests.push_back({profile, provider, model});
        sinks.push_back(sink);
        return std::move(stream);
    }

    struct Request {
        AICallProfile profile;
        AIProvider provider;
        QString model;
    };
    // The three lists grow together in stream(), so one index picks the prompt, the settings and
    // the sink of the same question.
    QStringList prompts;
    std::vector<Request> requests;
    std::vector<std::shared_ptr<TextStreamSink>> sinks;
};

class MeetingChatTab : public test::EntryDetailTest {
protected:
    // Looked up anew at each call, since the chat view is replaced when the user leaves the
    // meeting and comes back. Null when the column has no view of this type.
    MeetingChatView* chatView() const { return qobject_cast<MeetingChatView*>(column->chatView()); }
    // Runs what the last step queued, and waits for the frame that shows the growing answer as
    // it stands: the view draws it at most once a frame, which a busy machine makes late.
    void settle() const
    {
        // The queue runs first, so that the condition below judges the model after the last step
        // and not before it.
        test::spinEventLoop(30ms);
        EXPECT_TRUE(test::waitUntil([&] {
            // The last settle() of the test comes after the window is closed, so the column is
            // checked before its view is asked for.
            const MeetingChatView* chat = column ? chatView() : nullptr;
            if (!chat || !chat->isVisible())
                return true;
            // With no growing answer, or one still without text, there is no frame to wait for and
            // the wait ends at once.
            const std::optional<MeetingChatRow> live = chat->model().liveRow();
            if (!live || live->displayedText.isEmpty())
                return true;
            const MeetingChatMessageRow* row = chat->messageList()->builtRow(live->message.id);
            // A row the list has not built counts as settled, because nothing of it is on screen.
            // A built row must show exactly the text the model wants displayed.
            return !row || (row->answerText() && row->answerText()->text() == live->displayedText);
        })) << "the growing answer was never shown";
    }
};

// Walks one window through a question over several meetings, a jump to a source, a question from
// the transcript, and closing in mid-answer. The steps build on each other's chat and selection.
TEST_F(MeetingChatTab, AnswersAcrossMeetingsAndOpensTheirSources)
{
    const LibraryEntry older = test::entryOn(LibraryEntry::Kind::meeting, u"Budget review"_s, 800000000.0,
                                             u"[00:01] The budget holds."_s);
    const LibraryEntry newer = test::entryOn(LibraryEntry::Kind::meeting, u"Launch plan"_s, 800090000.0,
                                             u"[00:01] We launch in May."_s);
    openStore({older, newer});
    settings.setSelectedProvider(AIProvider::openai);
    settings.setSelectedModel(u"gpt-test"_s);
    // The slot below captures this by reference, so it has to outlive the chat; the window is
    // closed inside the test while the streamer still exists.
    ScriptedStreamer streamer;
    EntryDetailSlots slots;
    slots.makeChat = [&](LibraryStore& library, QObject* owner) {
        return meetingChatSlot(library, owner, streamer, settings, nullptr);
    };
    showDetail(slots);
    select(older);
    view->state().setTab(EntryTab::chat);
    settle();
    MeetingChatView* chat = chatView();
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->showsEmptyState());

    // The scope belongs to the chat view's model and the question to the window's state, so both
    // have to be set before the click that sends them.
    chat->model().setScope(MeetingChatScope::recentMeetings);
    view->state().setQuestion(u"Does the budget fit the launch?"_s);
    settle();
    QTest::mouseClick(chat->actionButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(streamer.prompts.size(), 1);
    // Sending empties the question field, which the window shares between the chat and the
    // transcript's question box.
    EXPECT_EQ(view->state().question(), QString());
    EXPECT_EQ(streamer.requests[0].profile, AICallProfile::quick);
    EXPECT_EQ(streamer.requests[0].provider, AIProvider::openai);
    EXPECT_EQ(streamer.requests[0].model, u"gpt-test"_s);
    // The older meeting is the one that is open, yet the newer one comes first, so the numbering
    // follows the dates and not the selection.
    EXPECT_LT(streamer.prompts[0].indexOf(u"SOURCE [M1]: Launch plan"_s),
              streamer.prompts[0].indexOf(u"SOURCE [M2]: Budget review"_s))
        << "the newest meeting is [M1]";

    streamer.sinks[0]->yield(u"It fits [M1], [M2]."_s);
    streamer.sinks[0]->finish();
    settle();
    // Read from the store, which shows that the answer was saved to the meeting it was asked in,
    // and gives the id to find its row by.
    const MeetingChatMessage answer = test::entryOf(*store, older.id)->chatMessages->last();
    EXPECT_EQ(answer.state, MeetingChatMessage::State::complete);
    MeetingChatMessageRow* row = chat->messageList()->builtRow(answer.id);
    ASSERT_TRUE(row);
    // One chip for each source cited in the answer, labelled with the citation and the title of
    // its meeting.
    ASSERT_EQ(row->chipButtons().size(), 2);
    EXPECT_EQ(row->chipButtons()[0]->text(), u"[M1] Launch plan"_s);

    // A source chip opens its meeting; coming back starts the chat view afresh.
    QTest::mouseClick(row->chipButtons()[0], Qt::LeftButton);
    settle();
    EXPECT_EQ(view->state().selection(), newer.id);
    select(older);
    view->state().setTab(EntryTab::chat);
    settle();
    // The view found earlier may be gone after the change of selection, so the checks ask for the
    // current one and no longer use chat or row.
    ASSERT_TRUE(chatView());
    // The wider scope chosen before was not kept with the meeting, while the messages were, so the
    // chat is not empty.
    EXPECT_EQ(chatView()->model().scope(), MeetingChatScope::thisMeeting);
    EXPECT_FALSE(chatView()->showsEmptyState());

    // The question box of the transcript asks about this meeting alone, in the Chat tab.
    view->state().setTab(EntryTab::transcript);
    settle();
    view->state().setQuestion(u"And the owner?"_s);
    // Emits the signal of the question box directly, standing in for the user pressing its button.
    Q_EMIT column->questionBox()->submitted();
    settle();
    EXPECT_EQ(view->state().tab(), EntryTab::chat);
    ASSERT_EQ(streamer.prompts.size(), 2);
    // The only source is the open meeting, now [M1], although it was [M2] in the first question:
    // numbers are given out anew for each prompt.
    EXPECT_TRUE(streamer.prompts[1].contains(u"SOURCE [M1]: Budget review"_s));
    EXPECT_FALSE(streamer.prompts[1].contains(u"SOURCE [M2]"_s));
    EXPECT_EQ(view->state().question(), QString());
    // This answer is deliberately left unfinished, so the screenshot shows it growing and the
    // window is closed while it runs.
    streamer.sinks[1]->yield(u"Ana"_s);
    settle();
    test::saveShot(view.get(), "chat-tab");

    // Closing the window mid-answer stops the answer with what arrived.
    view.reset();
    // Checked before the event loop runs again, so closing the window must cancel the stream by
    // itself.
    EXPECT_TRUE(streamer.sinks[1]->isCancelled());
    settle();
    // The store outlives the window, so the stopped answer can still be read from it.
    const MeetingChatMessage stopped = test::entryOf(*store, older.id)->chatMessages->last();
    EXPECT_EQ(stopped.state, MeetingChatMessage::State::stopped);
    EXPECT_EQ(stopped.text, u"Ana"_s);
}

} // namespace
} // namespace kestrelink
