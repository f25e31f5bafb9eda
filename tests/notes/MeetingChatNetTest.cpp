// One chat answer through the real AI layer, from a fake Claude peer on 127.0.0.1.
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/notes/MeetingChatController.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/providers/ProviderFixture.h"
#include "tests/library/LibraryFixtures.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace kestrelink {
namespace {

using namespace Qt::StringLiterals;

// Builds one server-sent event carrying a piece of answer text. The JSON classes do the escaping,
// so quotes and line breaks in the text cannot break the event.
QByteArray textDelta(const QString& text)
{
    const QJsonObject event{{u"type"_s, u"content_block_delta"_s},
                            {u"index"_s, 0},
                            {u"delta"_s, QJsonObject{{u"type"_s, u"text_delta"_s}, {u"text"_s, text}}}};
    // Compact output keeps the JSON on the single data line, and the empty line after it is what
    // ends the event.
    return "event: content_block_delta\ndata: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

class MeetingChatNetTest : public test::ProviderTest {
protected:
    test::TempXdg xdg;
};

TEST_F(MeetingChatNetTest, AnAnswerAcrossTwoMeetingsStreamsFromTheProvider)
{
    QTemporaryDir folder;
    LibraryStore store(folder.path());
    UserDefaults defaults(u"chat"_s, folder.path() + u"/settings"_s);
    NotificationCenter notifications;
    SettingsManager settings(defaults, notifications);
    settings.setSelectedProvider(AIProvider::claude);
    settings.setSelectedModel(u"claude-sonnet-5"_s);
    QList<QUuid> ids;
    // The ids are collected in the order of the titles, which fixes Budget review as [M1] and
    // Launch plan as [M2] in the prompt.
    for (const QString& title : {u"Budget review"_s, u"Launch plan"_s}) {
        LibraryEntry entry;
        entry.id = QUuid::createUuid();
        entry.kind = LibraryEntry::Kind::meeting;
        entry.title = title;
        entry.transcript = u"[00:05] We talked about "_s + title;
        ASSERT_TRUE(store.upsert(entry));
        ids.append(entry.id);
    }

    // Queued before the question is asked, so the reply is ready when the request comes in. The
    // text is split in front of a space, so the pieces must be joined exactly as they arrive.
    server.enqueue(test::ScriptedResponse::eventStream(
        {textDelta(u"Both meetings [M1]"_s), textDelta(u" and [M2] agree."_s),
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"}));
    // No stream function is set here, so the answer has to come through the manager that is passed
    // in.
    MeetingChatController controller(store, &manager(), settings);
    ASSERT_TRUE(controller.send(u"Do they agree?"_s, ids[0], false, ids));
    // The whole exchange crosses a real local connection, hence the generous limit; the wait ends
    // as soon as the answer does.
    ASSERT_TRUE(test::waitUntil([&] { return !controller.isResponding(ids[0]); }, std::chrono::seconds(30)));

    const MeetingChatMessage answer = test::entryOf(store, ids[0])->chatMessages->last();
    EXPECT_EQ(answer.state, MeetingChatMessage::State::complete);
    EXPECT_EQ(answer.text, u"Both meetings [M1] and [M2] agree."_s);
    EXPECT_EQ(answer.sourceMeetingIDs, ids);

    // Reads back what was really sent: the model chosen in the settings, and the whole prompt as
    // the content of the first message.
    const QJsonObject body = bodyOf(onlyRequest());
    EXPECT_EQ(body.value(u"model"_s).toString(), u"claude-sonnet-5"_s);
    const QString prompt = body.value(u"messages"_s).toArray().at(0).toObject().value(u"content"_s).toString();
    EXPECT_TRUE(prompt.contains(u"SOURCE [M1]: Budget review ("_s));
    EXPECT_TRUE(prompt.contains(u"SOURCE [M2]: Launch plan ("_s));
    EXPECT_TRUE(prompt.contains(u"[{\"role\":\"user\",\"text\":\"Do they agree?\"}]"_s));
    EXPECT_TRUE(prompt.endsWith(MeetingChatController::citationRule));
}

} // namespace
} // namespace kestrelink
