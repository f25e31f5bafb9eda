#include "core/ai/ServerSentEventReader.h"

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {

// Records what the reader hands over; "checkpoint" marks where progress was reported.
class Recorder : public ServerSentEventReader::Listener {
public:
    bool checkpoint() override
    {
        ++checkpoints;
        return true;
    }
    bool event(const QString& data) override
    {
        events.append(data);
        return stopAfter < 0 || events.size() < stopAfter;
    }
    bool unframedLine(const QByteArray& line) override
    {
        events.append(QStringLiteral("unframed:") + QString::fromUtf8(line));
        return true;
    }

    QStringList events;
    int checkpoints = 0;
    qsizetype stopAfter = -1;
};

QStringList readInPieces(const QByteArray& body, const QList<qsizetype>& cuts, int* checkpoints = nullptr)
{
    Recorder recorder;
    ServerSentEventReader reader(recorder);
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        reader.feed(body.constData() + from, cut - from);
        from = cut;
    }
    reader.feed(body.constData() + from, body.size() - from);
    reader.finish();
    if (checkpoints)
        *checkpoints = recorder.checkpoints;
    return recorder.events;
}

} // namespace

TEST(ServerSentEventReader, AnyCutOfTheBodyGivesTheSameEvents)
{
    // Multi-byte characters (2, 3 and 4 bytes), CRLF and LF, comments, a multi-line event and
    // a last event without a line feed.
    const QByteArray body = QByteArray("data: h\xc3\xa9llo\r\n\r\n: keep\nevent: x\ndata: \xe6\x97\xa5\xe6\x9c\xac\n"
                                       "data:\xf0\x9f\x98\x80 b \t\n\ndata: last");
    const QStringList expected = {QStringLiteral("h\u00e9llo"), QStringLiteral("\u65e5\u672c\n\U0001F600 b"),
                                  QStringLiteral("last")};
    ASSERT_EQ(readInPieces(body, {}), expected);
    for (qsizetype first = 1; first < body.size(); ++first) {
        SCOPED_TRACE(first);
        EXPECT_EQ(readInPieces(body, {first}), expected);
        for (qsizetype second = first + 1; second < body.size(); second += 3)
            ASSERT_EQ(readInPieces(body, {first, second}), expected) << "second cut " << second;
    }
}

TEST(ServerSentEventReader, ProgressIsReportedEvery256BytesWhateverThePieces)
{
    // Only comments: 1,000 bytes give checkpoints at the 256th, 512th and 768th byte.
    QByteArray comments;
    while (comments.size() < 1000)
        comments += ": ping\n";
    comments.truncate(1000);
    int checkpoints = 0;
    readInPieces(comments, {}, &checkpoints);
    EXPECT_EQ(checkpoints, 3);
    readInPieces(comments, {1, 255, 256, 257, 600, 999}, &checkpoints);
    EXPECT_EQ(checkpoints, 3);
    readInPieces(comments.left(255), {}, &checkpoints);
    EXPECT_EQ(checkpoints, 0) << "255 bytes are below the first block";

    // Each event closed by an empty line is preceded by a checkpoint; the final event of a
    // body without its empty line is not.
    readInPieces("data: a\n\ndata: b\n\ndata: c", {}, &checkpoints);
    EXPECT_EQ(checkpoints, 2);
}

TEST(ServerSentEventReader, LinesOutsideTheFormatAreHandedOverWhole)
{
    // A provider's bare JSON error after the events; the format's own fields, with or
    // without a value, stay silent.
    const QByteArray body = "id: 7\nretry: 10\nevent\ndata: a\n\n{\r\n  \"error\": {\"code\": 503}\n}";
    const QStringList expected = {QStringLiteral("a"), QStringLiteral("unframed:{"),
                                  QStringLiteral("unframed:  \"error\": {\"code\": 503}"), QStringLiteral("unframed:}")};
    for (qsizetype cut = 0; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(readInPieces(body, cut == 0 ? QList<qsizetype>{} : QList<qsizetype>{cut}), expected);
    }
}

TEST(ServerSentEventReader, StoppingTheReadingDropsTheRest)
{
    Recorder recorder;
    recorder.stopAfter = 1;
    ServerSentEventReader reader(recorder);
    const QByteArray body = "data: a\n\ndata: b\n\n";
    EXPECT_FALSE(reader.feed(body.constData(), body.size()));
    EXPECT_FALSE(reader.finish());
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("a")});
}
