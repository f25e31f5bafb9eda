/*
 * Drives two DictationBridge objects, one for each side, over the same shared storage. A
 * transcript goes from publishTranscript through three stored keys to the side that takes it; a
 * request goes the other way, as a nonce and a time that the opened side consumes. The tests look
 * at the raw keys with stored() and damage them with plant(), so both the stored format and the
 * bridge's answers are fixed. The last test holds the lock file to see what each call reports when
 * it cannot get in.
 */
#include "core/common/UuidText.h"
#include "core/dictation/DictationBridge.h"
#include "tests/dictation/SharedSuiteFixture.h"

#include <QLockFile>
#include <QUrlQuery>

#include <limits>

using namespace kestrelink;
using namespace kestrelink::test;
using CaptureMode = KeyboardSessionBridge::CaptureMode;

namespace {

class DictationBridgeTest : public SharedSuiteTest {
protected:
    DictationBridge app{appSide};
    DictationBridge keyboard{keyboardSide};
};

} // namespace

TEST_F(DictationBridgeTest, PublishedTranscriptIsTakenOnceByTheOtherSide)
{
    app.publishTranscript(QStringLiteral("  Hello world\n\t"), at());

    EXPECT_EQ(stored(DictationBridge::transcriptKey()), QStringLiteral("Hello world"));
    const QVariant timestamp = stored(DictationBridge::timestampKey());
    EXPECT_EQ(timestamp.metaType().id(), QMetaType::Double);
    EXPECT_EQ(timestamp.toDouble(), kNoonSince1970);
    EXPECT_EQ(stored(DictationBridge::pendingInsertKey()), true);

    EXPECT_EQ(keyboard.latestTranscript(), QStringLiteral("Hello world"));
    EXPECT_EQ(keyboard.latestTimestamp(), at());
    EXPECT_EQ(keyboard.pendingInsert(), (DictationBridge::PendingInsert{QStringLiteral("Hello world"), at()}));

    EXPECT_EQ(keyboard.takePendingInsert(), QStringLiteral("Hello world"));
    // Taking lowers the flag to an explicit false but removes the text and its time, so the two
    // kinds of key end up in different states.
    EXPECT_EQ(stored(DictationBridge::pendingInsertKey()), false);
    EXPECT_FALSE(stored(DictationBridge::transcriptKey()).isValid());
    EXPECT_FALSE(stored(DictationBridge::timestampKey()).isValid());
    EXPECT_EQ(app.takePendingInsert(), std::nullopt) << "a hand-off is taken once";
}

TEST_F(DictationBridgeTest, BlankTextClearsThePendingFlagAndKeepsTheOlderTranscript)
{
    app.publishTranscript(QStringLiteral("first"), at());
    // The text trims to nothing, so neither it nor at(10) is stored. The older transcript can
    // still be read, but with the flag down it is no longer offered for insertion.
    app.publishTranscript(QStringLiteral(" \n\t "), at(10));
    EXPECT_EQ(stored(DictationBridge::pendingInsertKey()), false);
    EXPECT_EQ(keyboard.latestTranscript(), QStringLiteral("first"));
    EXPECT_EQ(keyboard.latestTimestamp(), at());
    EXPECT_EQ(keyboard.pendingInsert(), std::nullopt);

    app.saveTranscript(QStringLiteral("  "), at(20));
    EXPECT_EQ(keyboard.latestTimestamp(), at());
    app.clearTranscript();
    EXPECT_EQ(keyboard.latestTranscript(), std::nullopt);
    EXPECT_EQ(keyboard.latestTimestamp(), std::nullopt);
}

TEST_F(DictationBridgeTest, OnlyTheExactPairReadIsConsumed)
{
    app.publishTranscript(QStringLiteral("text"), at());
    const auto read = keyboard.pendingInsert();
    ASSERT_TRUE(read.has_value());

    // The text matches and the date is one millisecond off, which is enough to refuse.
    EXPECT_FALSE(keyboard.consumePendingInsert(QStringLiteral("text"), at(0.001)));
    EXPECT_EQ(keyboard.pendingInsert(), read) << "another date changes nothing";

    // A newer dictation published after the keyboard's read is not consumed in its place.
    app.publishTranscript(QStringLiteral("newer"), at(1));
    EXPECT_FALSE(keyboard.consumePendingInsert(read->text, read->date));
    EXPECT_EQ(app.pendingInsert(), (DictationBridge::PendingInsert{QStringLiteral("newer"), at(1)}));
    EXPECT_TRUE(keyboard.consumePendingInsert(QStringLiteral("newer"), at(1)));
    EXPECT_EQ(app.pendingInsert(), std::nullopt);
}

TEST_F(DictationBridgeTest, RequestURLsCarryOneNonceInBothModes)
{
    // Both links come from one call and share one stored nonce, so whichever of them is opened can
    // consume the request.
    const auto [dictation, writing] = keyboard.requestURLs(at());
    const auto nonce = stored(DictationBridge::requestNonceKey()).toString();
    ASSERT_TRUE(parseUuidText(nonce).has_value());
    EXPECT_EQ(nonce, nonce.toUpper());
    EXPECT_EQ(stored(DictationBridge::requestAtKey()), kNoonSince1970);
    EXPECT_EQ(dictation.toString(), QStringLiteral("kestrelink://dictate?request=%1&mode=dictation").arg(nonce));
    EXPECT_EQ(writing.toString(), QStringLiteral("kestrelink://dictate?request=%1&mode=writing").arg(nonce));

    // A new request overwrites the stored nonce, so the two links made before it no longer match.
    const QUrl next = keyboard.requestURL(CaptureMode::writing, at(1));
    const QString nextNonce = QUrlQuery(next).queryItemValue(QStringLiteral("request"));
    EXPECT_NE(nextNonce, nonce);
    EXPECT_EQ(stored(DictationBridge::requestNonceKey()), nextNonce);
    EXPECT_TRUE(app.consumeRequest(nextNonce, 30, at(2))) << "the side that is opened consumes it";
}

TEST_F(DictationBridgeTest, ARequestIsConsumedOnceWhileFresh)
{
    // A well-formed UUID, so it is refused for not matching and not for its form.
    const QString wrong = uuidText(QUuid::createUuid());
    struct Case {
        const char* name;
        bool rightNonce;
        bool withNonce;
        double consumedAfter;
        bool expected;
        bool kept;
    };
    // The nonce decides whether the request survives, the age whether it is accepted. A wrong or
    // absent nonce leaves it stored for the right caller. The right nonce removes it even when the
    // answer is no: an age of 30 passes, while 30.5 and -1 fail and still use it up.
    const Case cases[] = {
        {"another nonce", false, true, 1, false, true},
        {"no nonce", false, false, 1, false, true},
        {"age exactly the maximum", true, true, 30, true, false},
        {"older than the maximum", true, true, 30.5, false, false},
        {"made in the future", true, true, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting a request again replaces what the previous case may have left stored.
        const QString nonce = keyboard.beginRequest(at()).value();
        const std::optional<QString> given = !c.withNonce ? std::nullopt : std::optional(c.rightNonce ? nonce : wrong);
        EXPECT_EQ(app.consumeRequest(given, 30, at(c.consumedAfter)), c.expected);
        EXPECT_EQ(stored(DictationBridge::requestNonceKey()).isValid(), c.kept);
        EXPECT_EQ(stored(DictationBridge::requestAtKey()).isValid(), c.kept);
        if (!c.kept)
            EXPECT_FALSE(app.consumeRequest(nonce, 30, at(c.consumedAfter))) << "a second consume";
    }

    keyboard.beginRequest(at());
    // No nonce is needed here, yet the same inclusive limit holds, and the first success removes
    // the request.
    EXPECT_TRUE(app.consumeAnyRequest(30, at(30)));
    EXPECT_FALSE(app.consumeAnyRequest(30, at(30)));
}

TEST_F(DictationBridgeTest, GarbageUnderAnyKeyReadsAsNone)
{
    const QString transcript = DictationBridge::transcriptKey();
    const QString timestamp = DictationBridge::timestampKey();
    const QString pending = DictationBridge::pendingInsertKey();
    const QString nonce = DictationBridge::requestNonceKey();
    const QString requestAt = DictationBridge::requestAtKey();
    // Some values have the wrong type although they would convert to a usable one: the digits as
    // text, true as a time, 1 as a flag. Others are doubles that give no usable date: 0.0004
    // seconds is 0.4 ms, which rounds to 0 and so counts like the plain 0.0 above it.
    const std::pair<QString, QVariant> cases[] = {
        {transcript, 42},
        {transcript, QByteArray("text")},
        {transcript, QString()},
        {timestamp, QStringLiteral("1714564800")},
        {timestamp, std::numeric_limits<double>::quiet_NaN()},
        {timestamp, std::numeric_limits<double>::infinity()},
        {timestamp, 0.0},
        {timestamp, -1.0},
        {timestamp, 1.7e-320}, // positive, yet the epoch once held to the millisecond
        {timestamp, 0.0004},
        {timestamp, 1e300},
        {timestamp, true},
        {pending, QStringLiteral("YES")},
        {pending, 1},
        {nonce, 5},
        {nonce, QString()},
        {requestAt, QStringLiteral("now")},
        {requestAt, std::numeric_limits<double>::quiet_NaN()},
        {requestAt, -1e300},
        {requestAt, 1.7e-320},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(qPrintable(key + QStringLiteral(" = ") + value.toString()));
        // Each round first stores a valid transcript and a valid request, then spoils a single
        // key, so a refusal can be traced to that key.
        app.publishTranscript(QStringLiteral("text"), at());
        const QString requested = keyboard.beginRequest(at()).value();
        plant(key, value);

        if (key == transcript || key == timestamp || key == pending) {
            EXPECT_EQ(keyboard.pendingInsert(), std::nullopt);
            EXPECT_EQ(keyboard.takePendingInsert(), std::nullopt);
        }
        if (key == transcript)
            EXPECT_EQ(keyboard.latestTranscript(), std::nullopt);
        if (key == timestamp)
            EXPECT_EQ(keyboard.latestTimestamp(), std::nullopt);
        if (key == nonce || key == requestAt) {
            EXPECT_FALSE(app.consumeRequest(requested, 30, at(1)));
            // The refused consume may already have removed the request, so it is made and spoiled
            // again before the call that takes no nonce.
            keyboard.beginRequest(at());
            plant(key, value);
            EXPECT_FALSE(app.consumeAnyRequest(30, at(1)));
            EXPECT_FALSE(stored(nonce).isValid()) << "a request is removed whatever it holds";
        }
    }
}

TEST_F(DictationBridgeTest, WhileTheSuiteStaysLockedNothingIsReportedDone)
{
    app.publishTranscript(QStringLiteral("text"), at());
    KeyboardSessionBridge(appSide).writeState({QUuid::createUuid(), KeyboardSessionBridge::Phase::recording,
                                               CaptureMode::dictation, at(), at(60), std::nullopt, std::nullopt, 0});
    const QString nonce = app.beginRequest(at()).value();

    // Another process holds the lock and does not let go.
    const SharedDefaults impatient(keyboardSide, std::chrono::milliseconds(20));
    // QLockFile does not let a second object lock the same path, even within one process, so this
    // one can play the other process. It is released after the blocked calls, which therefore have
    // to give up by themselves.
    QLockFile held(impatient.lockFilePath());
    ASSERT_TRUE(held.tryLock(0));
    DictationBridge blocked(impatient);
    EXPECT_EQ(blocked.takePendingInsert(), std::nullopt);
    EXPECT_FALSE(blocked.consumePendingInsert(QStringLiteral("text"), at()));
    EXPECT_FALSE(blocked.consumeRequest(nonce, 30, at()));
    // The request item has no value, so the link still opens the right mode but carries nothing
    // that could be consumed.
    EXPECT_EQ(blocked.requestURL(CaptureMode::dictation, at()).toString(),
              QStringLiteral("kestrelink://dictate?request&mode=dictation"))
        << "no nonce was stored";
    EXPECT_FALSE(KeyboardSessionBridge(impatient).sendCommand(KeyboardSessionBridge::Action::start, std::nullopt,
                                                              std::nullopt, std::nullopt, at(1)));
    held.unlock();

    // The refused calls changed nothing: the same text and the same nonce still work once the lock
    // is free.
    EXPECT_EQ(keyboard.pendingInsert(), (DictationBridge::PendingInsert{QStringLiteral("text"), at()}));
    EXPECT_TRUE(keyboard.consumeRequest(nonce, 30, at()));
}
