/*
 * Checks a text stream whose sink pushes fragments in, possibly from another thread, while the
 * stream hands them out as Qt signals. Each test connects lambdas that write to local variables,
 * feeds the sink, then pumps the event loop with waitUntil until a condition holds. The assertions
 * then compare what arrived, in which order, and how the stream ended.
 */
#include "core/ai/TextStream.h"
#include "tests/support/TestHelpers.h"

#include <QThread>

#include <atomic>
#include <thread>

using namespace kestrelink;
using namespace kestrelink::test;

TEST(TextStream, DeliversInOrderOnItsOwnThreadThenExactlyOneEnd)
{
    auto [stream, sink] = TextStream::create();
    QStringList received;
    int finished = 0;
    int failed = 0;
    bool offThread = false;
    // No context object is given, so the lambda runs in whichever thread emits the signal. That is
    // what makes the thread check meaningful.
    QObject::connect(stream.get(), &TextStream::fragmentReceived, [&](const QString& fragment) {
        received.append(fragment);
        offThread |= QThread::currentThread() != stream->thread();
    });
    QObject::connect(stream.get(), &TextStream::finished, [&] { ++finished; });
    QObject::connect(stream.get(), &TextStream::failed, [&](const AIServiceError&) { ++failed; });

    std::thread producer([sink = sink] {
        for (int i = 0; i < 5000; ++i)
            sink->yield(QString::number(i));
        sink->finish();
        // The stream has already finished here, so neither this failure nor the text after it may
        // reach the listeners.
        sink->fail(AIServiceError::noAPIKey());
        sink->yield(QStringLiteral("late"));
    });
    producer.join();
    ASSERT_TRUE(waitUntil([&] { return finished + failed > 0; }));
    // The wait above returns at the first end signal. Pumping a little longer gives a second end
    // or a late fragment time to show up before the counts are checked.
    spinEventLoop(std::chrono::milliseconds(50));

    ASSERT_EQ(received.size(), 5000);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(received[i], QString::number(i));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(failed, 0) << "nothing after the end";
    EXPECT_FALSE(offThread);
    EXPECT_TRUE(stream->isEnded());
}

TEST(TextStream, CancellingStopsDeliveryAndTellsTheProducerOnce)
{
    auto [stream, sink] = TextStream::create();
    std::atomic<int> cancelled{0};
    sink->setCancelHandler([&] { ++cancelled; });
    QStringList received;
    int ends = 0;
    // Cancels from inside the slot: "a" makes the size 1, "b" makes it 2, and "c" must then be
    // withheld although the producer yields it too.
    QObject::connect(stream.get(), &TextStream::fragmentReceived, [&, s = stream.get()](const QString& fragment) {
        received.append(fragment);
        if (received.size() == 2)
            s->cancel();
    });
    QObject::connect(stream.get(), &TextStream::finished, [&] { ++ends; });
    QObject::connect(stream.get(), &TextStream::failed, [&](const AIServiceError&) { ++ends; });
    for (const char* text : {"a", "b", "c"})
        sink->yield(QString::fromLatin1(text));
    sink->finish();
    ASSERT_TRUE(waitUntil([&] { return cancelled.load() == 1; }));
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(received, (QStringList{"a", "b"}));
    EXPECT_EQ(ends, 0) << "a cancelled stream ends quietly";
    EXPECT_TRUE(sink->isCancelled());
    // Destroying a stream that is already cancelled must not call the handler a second time.
    stream.reset();
    EXPECT_EQ(cancelled.load(), 1);

    // Dropping a stream cancels it; a handler set afterwards runs at once.
    auto [dropped, droppedSink] = TextStream::create();
    dropped.reset();
    bool late = false;
    droppedSink->setCancelHandler([&] { late = true; });
    EXPECT_TRUE(late);
    droppedSink->yield(QStringLiteral("nobody listens")); // must not crash
}

// A consumer that redraws per fragment gets what waited together as one fragment; the end
// still comes after it, and later fragments come on their own.
TEST(TextStream, AJoiningStreamDeliversItsBacklogAsOneFragment)
{
    auto [stream, sink] = TextStream::create();
    stream->setJoinsBacklog(true);
    QStringList received;
    int finished = 0;
    QObject::connect(stream.get(), &TextStream::fragmentReceived, [&](const QString& fragment) { received.append(fragment); });
    QObject::connect(stream.get(), &TextStream::finished, [&] {
        // Checked inside the slot, because a check after the wait could not tell whether the end
        // overtook the text.
        EXPECT_EQ(received.size(), 2) << "the end follows the text";
        ++finished;
    });
    // All hundred digits are yielded before the loop is pumped, so they arrive as one string, 0 to
    // 9 ten times over.
    for (int i = 0; i < 100; ++i)
        sink->yield(QString::number(i % 10));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    sink->yield(QStringLiteral("x"));
    sink->yield(QStringLiteral("y"));
    sink->finish();
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    EXPECT_EQ(received, (QStringList{QStringLiteral("0123456789").repeated(10), QStringLiteral("xy")}));
}

TEST(TextStream, AFailingStreamFailsOnceTheLoopRuns)
{
    auto stream = TextStream::failing(AIServiceError::modelUnavailable(QStringLiteral("Qwen can't read images.")));
    std::optional<AIServiceError> error;
    // The slot is connected after the failing stream is created, so the failure has to wait for
    // the event loop or it would be missed.
    QObject::connect(stream.get(), &TextStream::failed, [&](const AIServiceError& e) { error = e; });
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->errorDescription(), QStringLiteral("Qwen can't read images."));
}
