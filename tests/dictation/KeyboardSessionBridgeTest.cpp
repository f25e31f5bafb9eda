/*
 * Plays both ends of the exchange between app and keyboard: the app writes a session state that
 * the keyboard reads, and the keyboard leaves a command that the app takes. Both bridges work on
 * the same two stored keys, with one record under each. A command goes out only while the stored
 * state is live, so tests that send one write a state first. Times are passed in as offsets in
 * seconds from a fixed noon, which lets the age limits be checked without waiting. Other records
 * are planted raw, to show how foreign or broken data is read.
 */
#include "core/dictation/KeyboardSessionBridge.h"
#include "tests/dictation/SharedSuiteFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <limits>

using namespace kestrelink;
using namespace kestrelink::test;
using Bridge = KeyboardSessionBridge;
using Action = Bridge::Action;
using CaptureMode = Bridge::CaptureMode;

namespace {

QSet<QString> members(const QJsonObject& object)
{
    // The list is kept in a variable because both iterators must come from the same one; two calls
    // of keys() would give two separate lists.
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

class KeyboardSessionBridgeTest : public SharedSuiteTest {
protected:
    // A recording session that wrote its state `age` seconds before `now`.
    static Bridge::State session(const QDateTime& now, double age = 1)
    {
        Bridge::State state;
        // The id is fixed, so separate calls describe the same session. Tests rely on this when
        // they take only the id from a fresh session(at()).
        state.id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        state.phase = Bridge::Phase::recording;
        // Fractions survive as milliseconds: an age of 3.9 puts the time 3900 ms back. A negative
        // age puts it in the future.
        state.updatedAt = now.addMSecs(-qint64(age * 1000));
        // Expiry counts from now and not from updatedAt, so a larger age does not bring it closer
        // and the two limits can be tested apart.
        state.expiresAt = now.addSecs(60);
        return state;
    }

    static Bridge::Command command(const QUuid& sessionID, Action action, const QDateTime& createdAt)
    {
        // Builds a record for planting directly. That goes past the checks in sendCommand, so a
        // test can give it a foreign session or a time of its choice.
        Bridge::Command result;
        result.id = QUuid::createUuid();
        result.sessionID = sessionID;
        result.action = action;
        result.createdAt = createdAt;
        return result;
    }

    static QuickAction quickAction(const QString& name, const QString& prompt)
    {
        return QuickAction(QUuid::createUuid(), name, QStringLiteral("sparkles"), prompt, true);
    }

    QJsonObject storedJson(const QString& key) const
    {
        const QVariant value = stored(key);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. Data that is
        // not a JSON object gives an empty object, and the callers' member checks then fail.
        EXPECT_EQ(value.metaType().id(), QMetaType::QByteArray) << "a record is stored as data";
        return QJsonDocument::fromJson(value.toByteArray()).object();
    }


    // One bridge for each side of the shared suite, so what one writes has to pass through storage
    // before the other sees it.
    Bridge app{appSide};
    Bridge keyboard{keyboardSide};
};

} // namespace

TEST_F(KeyboardSessionBridgeTest, StateTravelsAsJsonWithOptionalMembersLeftOut)
{
    EXPECT_EQ(app.stateKey(), QStringLiteral("keyboardVoiceSession.v1.state"));
    EXPECT_EQ(app.commandKey(), QStringLiteral("keyboardVoiceSession.v1.command"));

    // Age 0 puts updatedAt exactly at noon. That offset and the values 0.25 and 2.5 have exact
    // binary forms, so the doubles below can be compared for equality.
    Bridge::State state = session(at(), 0);
    state.mode = CaptureMode::writing;
    state.level = 0.25;
    app.writeState(state);
    EXPECT_EQ(keyboard.readState(), state);

    const QJsonObject json = storedJson(app.stateKey());
    // The whole set is compared, so an unset message or recordingStartedAt written as null would
    // fail here just like a missing member.
    EXPECT_EQ(members(json), (QSet<QString>{"id", "phase", "mode", "updatedAt", "expiresAt", "level"}));
    // Ids are written in upper case although this one was parsed from lower-case text.
    EXPECT_EQ(json.value("id"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(json.value("phase"), QStringLiteral("recording"));
    EXPECT_EQ(json.value("mode"), QStringLiteral("writing"));
    EXPECT_EQ(json.value("updatedAt").toDouble(), kNoonSince2001);
    EXPECT_EQ(json.value("expiresAt").toDouble(), kNoonSince2001 + 60);
    EXPECT_EQ(json.value("level").toDouble(), 0.25);

    state.recordingStartedAt = at(-2.5);
    state.message = QStringLiteral("Listening…");
    state.level = 0;
    app.writeState(state);
    EXPECT_EQ(keyboard.readState(), state);
    const QJsonObject full = storedJson(app.stateKey());
    EXPECT_EQ(full.value("recordingStartedAt").toDouble(), kNoonSince2001 - 2.5);
    EXPECT_EQ(full.value("message"), QStringLiteral("Listening…"));
    EXPECT_TRUE(full.value("level").isDouble()) << "the level is always written";

    // A text that starts with a byte order mark crosses whole, whichever way it was written.
    state.message = QStringLiteral("\uFEFFListening");
    app.writeState(state);
    EXPECT_EQ(keyboard.readState(), state);
    QJsonObject marked = storedJson(app.stateKey());
    // Qt writes the mark as raw UTF-8 when it serialises the parsed object again, so this record
    // differs from the bridge's own only in how the mark is spelt.
    plant(app.stateKey(), QJsonDocument(marked).toJson(QJsonDocument::Compact));
    EXPECT_EQ(keyboard.readState(), state) << "an unescaped mark another writer left";

    // Written by the other side: a lower-case id, no mode and no level.
    plant(app.stateKey(), QJsonDocument(QJsonObject{{"id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
                                                     {"phase", "failed"},
                                                     {"updatedAt", kNoonSince2001},
                                                     {"expiresAt", kNoonSince2001 + 1}})
                              .toJson());
    const auto decoded = app.readState();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->id, state.id);
    EXPECT_EQ(decoded->phase, Bridge::Phase::failed);
    // A missing mode means dictation and a missing level means 0. A mode that is present but
    // unknown is treated differently: it makes the whole record unreadable, as the garbage test
    // shows.
    EXPECT_EQ(decoded->mode, CaptureMode::dictation);
    EXPECT_EQ(decoded->level, 0);
    EXPECT_EQ(decoded->updatedAt, at());

    // A level with no JSON form cannot be written: the stale state goes instead.
    state.level = std::numeric_limits<double>::quiet_NaN();
    app.writeState(state);
    EXPECT_FALSE(stored(app.stateKey()).isValid());
    // The failed write has already emptied the key, so a state must be stored again for clear() to
    // have something to remove.
    app.writeState(session(at()));
    app.clear();
    EXPECT_FALSE(stored(app.stateKey()).isValid());
}

TEST_F(KeyboardSessionBridgeTest, AStateIsLiveForLessThanFourSecondsUntilItExpires)
{
    struct Case {
        const char* name;
        double age;
        double expiresIn;
        bool live;
    };
    // Both limits exclude their end: at exactly 4.0 s, or at the very moment of expiry, the
    // session is no longer live. The first three rows keep expiry 60 s away so that the age alone
    // decides; the last two keep the age at 1 s so that expiry decides.
    const Case cases[] = {
        {"3.9 s old", 3.9, 60, true},
        {"4.0 s old", 4.0, 60, false},
        {"written in the future", -0.5, 60, false},
        {"expiring now", 1, 0, false},
        {"expired", 1, -0.5, false},
    };
    for (const Case& c : cases) {
        Bridge::State state = session(at(), c.age);
        state.expiresAt = at(c.expiresIn);
        EXPECT_EQ(state.isLive(at()), c.live) << c.name;
    }
}

TEST_F(KeyboardSessionBridgeTest, ACommandIsTakenByTheSessionOnce)
{
    const Bridge::State state = session(at());
    app.writeState(state);
    // Needs the state written above: sendCommand is given no session id and takes it from the
    // stored state, which is why sessionID below equals the state's id.
    ASSERT_TRUE(keyboard.sendCommand(Action::finishAndTranslate, CaptureMode::writing, TranslateLanguage::german,
                                     std::nullopt, at()));

    const QJsonObject json = storedJson(app.commandKey());
    EXPECT_EQ(members(json), (QSet<QString>{"id", "sessionID", "action", "mode", "translationLanguage", "createdAt"}));
    EXPECT_EQ(json.value("action"), QStringLiteral("finishAndTranslate"));
    EXPECT_EQ(json.value("translationLanguage"), QStringLiteral("de"));
    EXPECT_EQ(json.value("sessionID"), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // This id is generated, so it can only be compared with its own upper-case form.
    EXPECT_EQ(json.value("id").toString(), json.value("id").toString().toUpper());
    EXPECT_EQ(json.value("createdAt").toDouble(), kNoonSince2001);

    const auto taken = app.takeCommand(state.id, std::nullopt, at(1));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->action, Action::finishAndTranslate);
    EXPECT_EQ(taken->mode, CaptureMode::writing);
    EXPECT_EQ(taken->translationLanguage, TranslateLanguage::german);
    EXPECT_EQ(taken->quickAction, std::nullopt);
    EXPECT_EQ(taken->createdAt, at());
    // Taking a command removes it. The second call therefore finds nothing, even though it is not
    // told which command was handled last.
    EXPECT_FALSE(stored(app.commandKey()).isValid());
    EXPECT_EQ(app.takeCommand(state.id, std::nullopt, at(1)), std::nullopt);

    // Commands written in turn: one that arrives between the session's read and its removal
    // stays for the next call.
    ASSERT_TRUE(keyboard.sendCommand(Action::start, std::nullopt, std::nullopt, std::nullopt, at()));
    // Does by hand the two steps of a take, a read and a removal that depends on what was read, to
    // get a second send in between.
    const auto read = SharedDefaults(appSide).read().data(app.commandKey());
    ASSERT_TRUE(read.has_value());
    // This send goes through because a waiting start does not block. A waiting finish would have
    // refused it.
    ASSERT_TRUE(keyboard.sendCommand(Action::end, std::nullopt, std::nullopt, std::nullopt, at()));
    // The stored bytes are no longer those that were read, so nothing is removed. An unconditional
    // removal would lose the end command.
    EXPECT_EQ(SharedDefaults(appSide).removeIfEqual(app.commandKey(), *read), SharedDefaults::Removal::keptOther);
    const auto newer = app.takeCommand(state.id, std::nullopt, at());
    ASSERT_TRUE(newer.has_value());
    EXPECT_EQ(newer->action, Action::end);
}

TEST_F(KeyboardSessionBridgeTest, TakeCommandLeavesWhatIsNotItsToTake)
{
    const QUuid sessionID = session(at()).id;
    const Bridge::Command waiting = command(sessionID, Action::finish, at(-1));
    struct Case {
        const char* name;
        QUuid sessionID;
        std::optional<QUuid> lastHandled;
        double now;
    };
    // The command is dated one second before noon, so its age is the row's now plus one: 4 makes
    // it 5 s old and too old, and -1.5 puts it half a second in the future.
    const Case cases[] = {
        {"another session", QUuid::createUuid(), std::nullopt, 0},
        {"handled already", sessionID, waiting.id, 0},
        {"5 s old", sessionID, std::nullopt, 4},
        {"dated in the future", sessionID, std::nullopt, -1.5},
    };
    // Planted once for all rows: a refused take must leave the record in place, and the next row
    // depends on finding it.
    plant(app.commandKey(), *waiting.encode());
    for (const Case& c : cases) {
        EXPECT_EQ(app.takeCommand(c.sessionID, c.lastHandled, at(c.now)), std::nullopt) << c.name;
        EXPECT_TRUE(stored(app.commandKey()).isValid()) << c.name;
    }
    // At 3.9 the command is 4.9 s old and just inside the limit. A last handled id that belongs to
    // some other command does not stop the take.
    const auto taken = app.takeCommand(sessionID, QUuid::createUuid(), at(3.9));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->id, waiting.id);
}

TEST_F(KeyboardSessionBridgeTest, AWaitingFinishBlocksTheNextCommandForFiveSeconds)
{
    const QUuid sessionID = session(at()).id;
    struct Case {
        const char* name;
        Action waitingAction;
        bool sameSession;
        double waitingAge;
        bool sent;
    };
    // Three things must hold for a waiting command to block: it is one of the finish actions, it
    // belongs to the current session, and its age is from 0 to under 5 s. Each row that sends
    // breaks one of them.
    const Case cases[] = {
        {"finish 2 s old", Action::finish, true, 2, false},
        {"finishWithAction 4.9 s old", Action::finishWithAction, true, 4.9, false},
        {"finishAndTranslate 0 s old", Action::finishAndTranslate, true, 0, false},
        {"finish 5 s old", Action::finish, true, 5, true},
        {"start 1 s old", Action::start, true, 1, true},
        {"end 1 s old", Action::end, true, 1, true},
        {"finish of another session", Action::finish, false, 1, true},
        {"finish dated in the future", Action::finish, true, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.writeState(session(at()));
        const Bridge::Command waiting =
            command(c.sameSession ? sessionID : QUuid::createUuid(), c.waitingAction, at(-c.waitingAge));
        // Planted and not sent, since sendCommand would use the stored session's id and could
        // itself be blocked by the finish an earlier row left.
        plant(app.commandKey(), *waiting.encode());

        EXPECT_EQ(keyboard.sendCommand(Action::end, std::nullopt, std::nullopt, std::nullopt, at()), c.sent);
        // Decoded straight from storage, because takeCommand would refuse the other session's
        // command and remove the one it accepts.
        const auto now = Bridge::Command::decode(stored(app.commandKey()).toByteArray());
        ASSERT_TRUE(now.has_value());
        // The id tells old from new even in the row where an end is waiting and another end is
        // sent.
        EXPECT_EQ(now->id == waiting.id, !c.sent);
        if (c.sent)
            EXPECT_EQ(now->action, Action::end);
    }

    // The last row's state is still stored and live, so only the unreadable command could hold
    // this send back.
    plant(app.commandKey(), QByteArray("{not json"));
    EXPECT_TRUE(keyboard.sendCommand(Action::finish, std::nullopt, std::nullopt, std::nullopt, at()))
        << "data that does not decode blocks nothing";
}

TEST_F(KeyboardSessionBridgeTest, CommandsNeedALiveSessionAndFinishWithActionAUsableQuickAction)
{
    EXPECT_FALSE(keyboard.sendCommand(Action::start, std::nullopt, std::nullopt, std::nullopt, at()))
        << "no session";
    // An age of 4 s is the first that no longer counts as live, so this send is refused although a
    // readable, unexpired state is stored.
    app.writeState(session(at(), 4));
    EXPECT_FALSE(keyboard.sendCommand(Action::start, std::nullopt, std::nullopt, std::nullopt, at()))
        << "a session that stopped writing its state";
    EXPECT_FALSE(stored(app.commandKey()).isValid());

    app.writeState(session(at()));
    // The session is live again, so these refusals come from the quick action alone: it must be
    // there, and its name and prompt must each hold more than blanks.
    const std::pair<const char*, std::optional<QuickAction>> unusable[] = {
        {"no quick action", std::nullopt},
        {"blank prompt", quickAction(QStringLiteral("Shorter"), QStringLiteral(" \n "))},
        {"blank name", quickAction(QStringLiteral("\t"), QStringLiteral("Make it shorter"))},
    };
    for (const auto& [name, action] : unusable) {
        EXPECT_FALSE(keyboard.sendCommand(Action::finishWithAction, std::nullopt, std::nullopt, action, at())) << name;
        EXPECT_FALSE(stored(app.commandKey()).isValid()) << name;
    }

    // A command with no JSON form is not sent, and not reported as sent.
    QuickAction unencodable = quickAction(QStringLiteral("Shorter"), QStringLiteral("Make it shorter"));
    // The name and prompt stay usable, so it is the encoding that fails, on a number deep inside
    // the quick action.
    unencodable.buttonColor.red = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(keyboard.sendCommand(Action::finishWithAction, std::nullopt, std::nullopt, unencodable, at()));
    EXPECT_FALSE(stored(app.commandKey()).isValid());

    const QuickAction usable = quickAction(QStringLiteral("Shorter"), QStringLiteral("Make it shorter"));
    ASSERT_TRUE(keyboard.sendCommand(Action::finishWithAction, std::nullopt, std::nullopt, usable, at()));
    EXPECT_EQ(members(storedJson(app.commandKey())),
              (QSet<QString>{"id", "sessionID", "action", "quickAction", "createdAt"}));
    const auto taken = app.takeCommand(session(at()).id, std::nullopt, at());
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->quickAction, usable);
    // A command without a mode keeps it absent, whereas a state without one reads as dictation.
    EXPECT_EQ(taken->mode, std::nullopt);
}

TEST_F(KeyboardSessionBridgeTest, GarbageRecordsReadAsNone)
{
    // The rows start from a valid record and spoil one member each, so every such row is refused
    // for its own reason and not for a second fault.
    const QJsonObject state = QJsonDocument::fromJson(*session(at()).encode()).object();
    // The object is passed by value, which leaves the valid record intact for the next row. An
    // undefined value stands for removing the member.
    auto with = [](QJsonObject object, const char* key, const QJsonValue& value) {
        if (value.isUndefined())
            object.remove(QLatin1String(key));
        else
            object.insert(QLatin1String(key), value);
        return QJsonDocument(object).toJson();
    };
    // The first row holds valid JSON but as text. A record counts only when it is stored as bytes.
    const std::pair<const char*, QVariant> states[] = {
        {"JSON as text", QString::fromUtf8(QJsonDocument(state).toJson())},
        {"not JSON", QByteArray("\xff\xfe{")},
        {"an array", QByteArray("[]")},
        {"no id", with(state, "id", QJsonValue::Undefined)},
        {"id not a UUID", with(state, "id", "session-1")},
        {"unknown phase", with(state, "phase", "paused")},
        {"mode a number", with(state, "mode", 1)},
        {"unknown mode", with(state, "mode", "typing")},
        {"updatedAt a text", with(state, "updatedAt", "2024-05-01")},
        {"expiresAt out of range", with(state, "expiresAt", 1e300)},
        {"no expiresAt", with(state, "expiresAt", QJsonValue::Undefined)},
        {"level a text", with(state, "level", "loud")},
        {"message a number", with(state, "message", 3)},
        {"recordingStartedAt a text", with(state, "recordingStartedAt", "soon")},
    };
    for (const auto& [name, value] : states) {
        plant(app.stateKey(), value);
        EXPECT_EQ(keyboard.readState(), std::nullopt) << name;
        // An unreadable state counts as no session, so sending is refused as well.
        EXPECT_FALSE(keyboard.sendCommand(Action::start, std::nullopt, std::nullopt, std::nullopt, at())) << name;
    }

    const QUuid sessionID = session(at()).id;
    Bridge::Command sample = command(sessionID, Action::finishWithAction, at());
    sample.quickAction = quickAction(QStringLiteral("Formal"), QStringLiteral("Rewrite formally"));
    const QJsonObject valid = QJsonDocument::fromJson(*sample.encode()).object();
    // One bad member rejects the whole command, even inside the nested quick action; it is not
    // taken with that part left out.
    const std::pair<const char*, QVariant> commands[] = {
        {"unknown action", with(valid, "action", "pause")},
        {"no sessionID", with(valid, "sessionID", QJsonValue::Undefined)},
        {"unknown language", with(valid, "translationLanguage", "xx")},
        {"quick action without prompt",
         with(valid, "quickAction", QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                {"name", "Formal"}})},
        {"createdAt a text", with(valid, "createdAt", "now")},
        {"an integer", 7},
    };
    for (const auto& [name, value] : commands) {
        plant(app.commandKey(), value);
        EXPECT_EQ(app.takeCommand(sessionID, std::nullopt, at()), std::nullopt) << name;
    }
    // A known code in the same member is accepted, so xx above is refused for its value and not
    // because a language is present.
    plant(app.commandKey(), with(valid, "translationLanguage", "sr-Cyrl"));
    // The stored state is still the last garbage row, so a take goes by the session id it is given
    // and not by the stored state.
    const auto read = app.takeCommand(sessionID, std::nullopt, at());
    ASSERT_TRUE(read.has_value()) << "the sample itself decodes";
    EXPECT_EQ(read->translationLanguage, TranslateLanguage::serbianCyrillic);
    EXPECT_EQ(read->quickAction, sample.quickAction);
}

TEST(KeyboardCaptureModeTest, TitlesAndRawValues)
{
    EXPECT_EQ(allCases<CaptureMode>(), (QList<CaptureMode>{CaptureMode::dictation, CaptureMode::writing}));
    EXPECT_EQ(title(CaptureMode::dictation), QStringLiteral("Dictate"));
    EXPECT_EQ(title(CaptureMode::writing), QStringLiteral("Help me write"));
    // The raw value is what the state record carries as its mode, and it is matched with its case.
    EXPECT_EQ(fromRawValue<CaptureMode>(QStringLiteral("writing")), CaptureMode::writing);
    EXPECT_EQ(fromRawValue<CaptureMode>(QStringLiteral("Writing")), std::nullopt);
}
