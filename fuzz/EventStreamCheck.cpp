/*
 * Checks that the event stream reader gives the same result however its input is cut. The body is
 * read whole as the reference, then a byte at a time and in pieces of drawn sizes, and the
 * recorded items and checkpoint counts are compared. Two more readings stop at a drawn event or
 * checkpoint and must give no more than the reference did, then stay quiet. Last, the reference's
 * unframed lines and events go through the parsers, each JSON event a second time in another
 * spelling. The draws are seeded from a hash of the body.
 */
#include "fuzz/EventStreamCheck.h"

#include "core/ai/ServerSentEventReader.h"
#include "fuzz/FuzzInput.h"

#include <QStringList>

namespace kestrelink::fuzz {

namespace {

constexpr qsizetype bytesPerCheckpoint = 256;

// Keeps what the reader reports and can ask it to stop. Each count is raised before it is
// compared, so the event that stops the reading is itself recorded.
struct Recorder : ServerSentEventReader::Listener {
    QStringList events;
    // Events and lines outside any event, in the order they came.
    QStringList items;
    qsizetype checkpoints = 0;
    // Events delivered during finish(), which the expected checkpoint count leaves out.
    qsizetype eventsAtFinish = 0;
    bool finishing = false;
    // 1-based: the event or checkpoint whose answer stops the reading; 0 never stops.
    qsizetype stopAtEvent = 0;
    qsizetype refuseCheckpoint = 0;

    bool checkpoint() override { return ++checkpoints != refuseCheckpoint; }
    bool event(const QString& data) override
    {
        events.append(data);
        items.append(QStringLiteral("event ") + data);
        if (finishing)
            ++eventsAtFinish;
        return events.size() != stopAtEvent;
    }
    bool unframedLine(const QByteArray& line) override
    {
        items.append(QStringLiteral("line ") + QString::fromUtf8(line));
        return true;
    }
};

struct Reading {
    bool stopped = false;
    // Tested only by read, and only after a stop; a reading that ran to its end keeps it true.
    bool quietAfterStop = true;
};

// Feeds the body in pieces of the given sizes (the last piece takes what is left), then ends it.
Reading read(QByteArrayView body, Recorder& recorder, Choices* cuts)
{
    ServerSentEventReader reader(recorder);
    Reading reading;
    qsizetype position = 0;
    while (position < body.size() && !reading.stopped) {
        const qsizetype left = body.size() - position;
        // Drawing 0 from 0 to 3 allows a piece of up to 600 bytes, long enough to span more than
        // one checkpoint interval; otherwise 40 is the limit. A piece is at least one byte, so the
        // loop advances. Without cuts the whole body is one piece.
        const qsizetype piece = cuts ? std::min(left, cuts->between(1, cuts->between(0, 3) == 0 ? 600 : 40)) : left;
        reading.stopped = !reader.feed(body.data() + position, piece);
        position += piece;
    }
    if (!reading.stopped) {
        recorder.finishing = true;
        reading.stopped = !reader.finish();
        recorder.finishing = false;
    }
    if (reading.stopped) {
        const QStringList before = recorder.events;
        const qsizetype checkpoints = recorder.checkpoints;
        // A complete event of 9 bytes is offered, so a reader that went on would show it as a new
        // event or checkpoint. Both calls must report the stop again.
        reading.quietAfterStop = !reader.feed("data: x\n\n", 9) && !reader.finish() && recorder.events == before
            && recorder.checkpoints == checkpoints;
    }
    return reading;
}

// Puts a cut at every position, inside line endings and multi-byte characters too.
Reading readByteByByte(QByteArrayView body, Recorder& recorder)
{
    ServerSentEventReader reader(recorder);
    Reading reading;
    for (qsizetype i = 0; i < body.size() && !reading.stopped; ++i)
        reading.stopped = !reader.feed(body.data() + i, 1);
    if (!reading.stopped) {
        recorder.finishing = true;
        reading.stopped = !reader.finish();
    }
    return reading;
}

QString describe(const StreamDelta& delta)
{
    static const char* const kinds[] = {"text", "completed", "failure", "refusal", "ignored"};
    // The kind is used as an index into the names, so their number must match the value of ignored
    // plus one.
    static_assert(std::size(kinds) == int(StreamDelta::Kind::ignored) + 1);
    return QString::fromLatin1(kinds[int(delta.kind)]) + QLatin1Char(' ')
        + (delta.payload ? QLatin1Char('"') + *delta.payload + QLatin1Char('"') : QStringLiteral("(none)"));
}

} // namespace

void checkEventStream(QByteArrayView body, EventParser parse, Check& check, UnframedParser parseUnframed)
{
    Recorder whole;
    const Reading wholeReading = read(body, whole, nullptr);
    // This recorder keeps both stop numbers at 0 and answers true throughout, so a stop could only
    // come from the reader itself.
    check.require(!wholeReading.stopped, QStringLiteral("the reading stopped though no listener asked"));
    // A body of 600 bytes with three events, one of them delivered by finish(), must give 600 /
    // 256 = 2 plus 3 - 1 = 2, so 4 checkpoints.
    check.require(whole.checkpoints == body.size() / bytesPerCheckpoint + whole.events.size() - whole.eventsAtFinish,
                  QStringLiteral("%1 checkpoints for %2 bytes and %3 events ended by an empty line")
                      .arg(whole.checkpoints)
                      .arg(body.size())
                      .arg(whole.events.size() - whole.eventsAtFinish));

    Recorder bytes;
    readByteByByte(body, bytes);
    check.require(bytes.items == whole.items, QStringLiteral("a byte at a time gives other events or lines"));
    check.require(bytes.checkpoints == whole.checkpoints, QStringLiteral("a byte at a time gives other checkpoints"));

    Choices choices(stableHash(body));
    Recorder cut;
    read(body, cut, &choices);
    check.require(cut.items == whole.items, QStringLiteral("cut pieces give other events or lines"));
    check.require(cut.checkpoints == whole.checkpoints, QStringLiteral("cut pieces give other checkpoints"));

    // A listener that stops at some event gets exactly the events up to it, then nothing.
    Recorder stopping;
    // The upper bound is one past the last event, so the draw also covers a listener that never
    // stops; with no events it is 1 and the reading must run to its end.
    stopping.stopAtEvent = choices.between(1, whole.events.size() + 1);
    Choices stoppingCuts(choices.next());
    const Reading stopped = read(body, stopping, &stoppingCuts);
    check.require(stopping.events == whole.events.first(std::min(stopping.stopAtEvent, whole.events.size())),
                  QStringLiteral("stopping at event %1 gives other events").arg(stopping.stopAtEvent));
    check.require(stopped.stopped == (stopping.stopAtEvent <= whole.events.size()),
                  QStringLiteral("stopping at event %1 is not reported").arg(stopping.stopAtEvent));
    check.require(stopped.quietAfterStop, QStringLiteral("the reader went on after its listener stopped it"));

    Recorder refusing;
    refusing.refuseCheckpoint = choices.between(1, whole.checkpoints + 1);
    Choices refusingCuts(choices.next());
    const Reading refused = read(body, refusing, &refusingCuts);
    // How many events come before the refused checkpoint is not worked out here, so they only have
    // to be the first ones of the reference.
    check.require(refusing.events == whole.events.first(std::min(refusing.events.size(), whole.events.size())),
                  QStringLiteral("a refused checkpoint gives other events"));
    check.require(refused.stopped == (refusing.refuseCheckpoint <= whole.checkpoints),
                  QStringLiteral("refusing checkpoint %1 is not reported").arg(refusing.refuseCheckpoint));
    check.require(refused.quietAfterStop, QStringLiteral("the reader went on after a refused checkpoint"));

    // Lines outside any event gather as the transport gathers them, and whatever error they
    // come to mean must read as a sentence.
    if (parseUnframed) {
        QByteArray unframed;
        for (const QString& item : whole.items) {
            if (!item.startsWith(QLatin1StringView("line ")))
                continue;
            // The 5 drops the "line " prefix the recorder added. The parser is asked after each
            // line, so for lines a and b it sees "a\n" and then "a\nb\n", and an error found in a
            // partial text is judged too.
            unframed += item.sliced(5).toUtf8() + '\n';
            if (const auto error = parseUnframed(unframed)) {
                check.require(!error->errorDescription().trimmed().isEmpty(), QStringLiteral("an unframed error that reads as nothing"));
                if (error->kind() == AIServiceError::Kind::apiError)
                    check.require(!error->message().trimmed().isEmpty(), QStringLiteral("an unframed error that says nothing"));
            }
        }
    }

    for (const QString& event : whole.events) {
        const StreamDelta delta = parse(event);
        // Only completed and ignored may come without a payload.
        check.require(delta.kind == StreamDelta::Kind::completed || delta.kind == StreamDelta::Kind::ignored
                          || delta.payload.has_value(),
                      QStringLiteral("a text, refusal or failure without its payload"));
        if (delta.kind == StreamDelta::Kind::failure && delta.payload)
            check.require(!delta.payload->trimmed().isEmpty(), QStringLiteral("a failure that says nothing"));
        // The same JSON spelled another way must read the same, a byte order mark in a string
        // too: Qt writes it unescaped, and the parsers keep it either way.
        const auto document = jsonDocument(event.toUtf8());
        // An event that is no JSON document has no other spelling to compare.
        if (!document || document->isNull())
            continue;
        // Indented output changes the white space between tokens but not the values.
        const QString respelled = QString::fromUtf8(document->toJson(QJsonDocument::Indented));
        const StreamDelta again = parse(respelled);
        check.require(again == delta, QStringLiteral("event %1 reads as %2, spelled as %3 as %4")
                                          .arg(event, describe(delta), respelled, describe(again)));
    }
}

} // namespace kestrelink::fuzz
