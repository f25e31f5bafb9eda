// Answers of work off the main thread handed to the main thread.
#include "core/common/FutureDelivery.h"
#include "tests/support/TestHelpers.h"

#include <QFutureInterface>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;

// A future that its producer finishes in the two steps a finishing thread takes: the state
// first, then the continuations attached by then. The main thread that asks for the answer
// between the two steps is what a busy machine brings about now and then.
class SteppedFuture : public QFutureInterface<int> {
public:
    SteppedFuture() { reportStarted(); }
    void finishState() { QFutureInterfaceBase::reportFinished(); }
    void runContinuations() { QFutureInterfaceBase::runContinuation(); }
};

struct Delivery {
    const char* name;
    // Asks for the answer of `future`; what arrives goes to `arrived` (none: ended without one).
    std::function<void(QObject* receiver, QFuture<int> future, std::vector<std::optional<int>>& arrived)> ask;
    // What a future cancelled before its end hands over.
    std::vector<std::optional<int>> cancelled;
};

const std::vector<Delivery>& deliveries()
{
    static const std::vector<Delivery> all{
        {"deliverTo",
         [](QObject* receiver, QFuture<int> future, std::vector<std::optional<int>>& arrived) {
             deliverTo(receiver, std::move(future), [&arrived](int value) { arrived.emplace_back(value); });
         },
         {}},
        {"deliverLater",
         [](QObject* receiver, QFuture<int> future, std::vector<std::optional<int>>& arrived) {
             deliverLater(receiver, std::move(future), [&arrived](std::optional<int> value) { arrived.push_back(value); });
         },
         {std::nullopt}},
    };
    return all;
}

TEST(FutureDelivery, AnAnswerFinishedWhileItIsAskedForArrivesOnce)
{
    for (const Delivery& d : deliveries()) {
        SCOPED_TRACE(d.name);
        QObject receiver;
        std::vector<std::optional<int>> arrived;
        SteppedFuture producer;
        producer.reportResult(7);
        producer.finishState();
        d.ask(&receiver, producer.future(), arrived);
        producer.runContinuations();
        EXPECT_TRUE(arrived.empty()) << "handed over inside the producer's finish";
        test::spinEventLoop(20ms);
        EXPECT_EQ(arrived, std::vector<std::optional<int>>{7});
    }
}

TEST(FutureDelivery, OnlyALivingReceiverHearsAndACancelledFutureBringsNoValue)
{
    for (const Delivery& d : deliveries()) {
        SCOPED_TRACE(d.name);
        std::vector<std::optional<int>> arrived;
        {
            auto receiver = std::make_unique<QObject>();
            SteppedFuture producer;
            d.ask(receiver.get(), producer.future(), arrived);
            receiver.reset();
            producer.reportResult(1);
            producer.reportFinished();
            test::spinEventLoop(20ms);
            EXPECT_TRUE(arrived.empty()) << "an answer reached a receiver that was gone";
        }
        QObject receiver;
        SteppedFuture producer;
        d.ask(&receiver, producer.future(), arrived);
        producer.reportResult(2);
        producer.cancelAndFinish();
        test::spinEventLoop(20ms);
        EXPECT_EQ(arrived, d.cancelled);
    }
}

TEST(FutureDelivery, AnAnswerAskedForOnAnotherThreadArrivesOnceThereOrNotAtAllWhenItsContextIsGone)
{
    QThread network;
    network.start();
    auto* context = new QObject;
    context->moveToThread(&network);

    std::atomic<int> arrivals = 0;
    std::atomic<bool> onContextThread = false;
    SteppedFuture producer;
    producer.reportResult(7);
    producer.finishState();
    whenEndedOn(context, producer.future(), [&](const QFuture<int>& done) {
        onContextThread = QThread::currentThread() == &network;
        if (!done.isCanceled() && done.resultCount() > 0 && done.result() == 7)
            ++arrivals;
    });
    producer.runContinuations();
    EXPECT_TRUE(test::waitUntil([&] { return arrivals > 0; }, 5s));
    test::spinEventLoop(20ms);
    EXPECT_EQ(arrivals, 1);
    EXPECT_TRUE(onContextThread);

    SteppedFuture unanswered;
    whenEndedOn(context, unanswered.future(), [&](const QFuture<int>&) { ++arrivals; });
    QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    unanswered.reportResult(1);
    unanswered.reportFinished();
    network.quit();
    network.wait();
    EXPECT_EQ(arrivals, 1) << "an answer reached a context that was gone";
}

} // namespace
} // namespace kestrelink
