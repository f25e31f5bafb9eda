/*
 * Exercises the queue that runs transcription parts in a limited window and the retry gate that
 * spaces out attempts. ScriptedJobs holds each part on its worker until the test releases a result
 * or the run is cancelled, which lets a test choose the order in which parts finish.
 * ManualRetryClock and ScriptedProvider do the same for the gate: one supplies the time, the other
 * the answers and a record of when each attempt began. Queue callbacks arrive while the test waits
 * through the helpers, so a test has to keep waiting for them to be heard.
 */
#include "core/meetings/MeetingTranscriptionQueue.h"
#include "core/meetings/MeetingTranscriptionRetry.h"
#include "core/net/NetworkError.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

using namespace kestrelink;
using namespace std::chrono_literals;

namespace {

using JobResult = std::expected<QString, MeetingFailure>;

// Part jobs that run until the test releases them, recording how many run at once.
class ScriptedJobs {
public:
    // The returned job captures this object, so it must outlive every job made from it. The token
    // should be the one given to the queue, otherwise a cancelled queue would wait for a job that
    // does not notice.
    MeetingTranscriptionQueue::Job job(std::shared_ptr<RunCancellation> cancellation)
    {
        return [this, cancellation](int index) -> JobResult {
            std::unique_lock lock(m_mutex);
            started.push_back(index);
            peak = std::max(peak, ++running);
            m_changed.notify_all();
            // Cancelling the token does not notify m_changed, so the wait is timed and the token
            // is polled every millisecond. The wait gives up the mutex, which lets other jobs
            // start and the test release results.
            while (!m_results.contains(index) && !cancellation->isCancelled())
                m_changed.wait_for(lock, 1ms);
            --running;
            // A released result wins over a cancellation; only a job without one counts as
            // cancelled.
            if (!m_results.contains(index)) {
                ++cancelled;
                return std::unexpected(MeetingFailure::cancellation());
            }
            return m_results.at(index);
        };
    }
    // A result may be released before its part starts: it stays in the map, and the job then
    // returns without waiting. The first result for an index stands, since emplace does not
    // replace an entry.
    void release(int index, const JobResult& result)
    {
        std::lock_guard lock(m_mutex);
        m_results.emplace(index, result);
        m_changed.notify_all();
    }
    bool waitForStarted(size_t count)
    {
        return test::waitUntil([&] {
            std::lock_guard lock(m_mutex);
            return started.size() >= count;
        });
    }
    // Returns a copy taken under the lock, as workers may still be appending to the original.
    std::vector<int> startedSoFar()
    {
        std::lock_guard lock(m_mutex);
        return started;
    }

    // Highest value that running has reached, updated under m_mutex as each job starts.
    int peak = 0;
    int running = 0;
    int cancelled = 0;

private:
    std::vector<int> started;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, JobResult> m_results;
};

class TranscriptionQueueTest : public ::testing::Test {
protected:
    // Starts the fixture's queue with callbacks that record what they hear. Completions and the
    // finish are kept apart, so a test can check both the order of the parts and the final
    // outcome.
    void run(const QList<int>& indices, int limit)
    {
        queue.run(indices, limit, jobs.job(cancellation),
                  [this](int index, const QString& text) -> MeetingTranscriptionQueue::Outcome {
                      // Recorded before the scripted failure is returned, so a part that could not
                      // be saved still appears in completed.
                      completed.append({index, text});
                      if (completionFailure)
                          return std::unexpected(*completionFailure);
                      return {};
                  },
                  [this](const MeetingTranscriptionQueue::Outcome& outcome) {
                      ++finishedCount;
                      result = outcome;
                      // Sampled inside the callback to show whether jobs were still running when
                      // the run was told of its end.
                      runningAtFinish = jobs.running;
                  });
    }
    // Looks only at finishedCount, so a test that runs the queue a second time must reset it
    // first.
    bool waitForFinish() { return test::waitUntil([&] { return finishedCount > 0; }); }

    // Declared ahead of queue, whose initializer takes it. The jobs poll the same token, so
    // cancelling it reaches both.
    std::shared_ptr<RunCancellation> cancellation = std::make_shared<RunCancellation>();
    MeetingTranscriptionQueue queue{cancellation};
    ScriptedJobs jobs;
    QList<std::pair<int, QString>> completed;
    std::optional<MeetingFailure> completionFailure;
    int finishedCount = 0;
    // Starts at a value that no finish can produce, so a 0 proves that the callback took the
    // sample.
    int runningAtFinish = -1;
    MeetingTranscriptionQueue::Outcome result;
};

// Three parts run at once; each finished part is recorded in the order parts finish and makes
// room for the next index.
TEST_F(TranscriptionQueueTest, WindowOfThreeOverTenParts)
{
    run({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
    ASSERT_TRUE(jobs.waitForStarted(3));
    // Gives a wrongly started fourth part time to show up before the list is read.
    test::spinEventLoop(20ms);
    std::vector<int> first = jobs.startedSoFar();
    // Workers may begin in any order, so only the set of started parts is compared.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2})) << "no fourth part before one ends";
    for (int index : {2, 0, 1, 3, 5, 4, 6, 9, 8, 7}) {
        // Parts start in index order, so index + 1 starts mean that this part is under way; for
        // index 5 that is six starts.
        ASSERT_TRUE(jobs.waitForStarted(size_t(std::min(10, index + 1))));
        jobs.release(index, QStringLiteral("t%1").arg(index));
        // Waiting until this part is recorded before releasing the next one makes the finishing
        // order certain. Two parts released together could be recorded either way round.
        ASSERT_TRUE(test::waitUntil([&] {
            return std::any_of(completed.begin(), completed.end(), [&](const auto& c) { return c.first == index; });
        }));
    }
    ASSERT_TRUE(waitForFinish());
    EXPECT_TRUE(result);
    EXPECT_EQ(jobs.peak, 3);
    QList<int> order;
    for (const auto& [index, text] : completed) {
        order.append(index);
        EXPECT_EQ(text, QStringLiteral("t%1").arg(index));
    }
    EXPECT_EQ(order, (QList<int>{2, 0, 1, 3, 5, 4, 6, 9, 8, 7}));
}

// A window below one still runs one part at a time; no parts end the run at once.
TEST_F(TranscriptionQueueTest, WindowBelowOneRunsOnePart)
{
    run({}, 3);
    // The finish is reported from within run itself, as nothing has waited since the call.
    EXPECT_EQ(finishedCount, 1) << "nothing to wait for";
    EXPECT_TRUE(result);

    finishedCount = 0;
    run({7, 8}, 0);
    ASSERT_TRUE(jobs.waitForStarted(1));
    test::spinEventLoop(20ms);
    EXPECT_EQ(jobs.startedSoFar(), std::vector<int>{7});
    // Both results are released at once. The one for part 8 waits in the map until part 7 ends and
    // makes room.
    jobs.release(7, QStringLiteral("a"));
    jobs.release(8, QStringLiteral("b"));
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(jobs.peak, 1);
    EXPECT_EQ(completed.size(), 2);
}

// After a failure nothing new starts, the parts under way still finish and are recorded, and
// the run ends with the failure that came first once they have.
TEST_F(TranscriptionQueueTest, FailureLetsRunningPartsFinish)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, JobResult>> releases;
        QString error;
    };
    const MeetingFailure five{QStringLiteral("part five failed")};
    const MeetingFailure six{QStringLiteral("part six failed")};
    // In the second case part 6 fails before part 5, so the message of part 6 must survive the
    // later failure.
    for (const Case& c : {Case{"one failure", {{5, std::unexpected(five)}, {4, "four"}, {6, "six"}}, five.message},
                          Case{"two failures", {{6, std::unexpected(six)}, {4, "four"}, {5, std::unexpected(five)}},
                               six.message}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own jobs, token and queue. The jobs are declared before the queue, so
        // the queue is destroyed first and no worker outlives the object its job points to.
        ScriptedJobs scripted;
        std::shared_ptr<RunCancellation> token = std::make_shared<RunCancellation>();
        MeetingTranscriptionQueue parts(token);
        QList<int> recorded;
        std::optional<MeetingTranscriptionQueue::Outcome> outcome;
        parts.run({4, 5, 6, 7}, 3, scripted.job(token),
                  [&](int index, const QString&) -> MeetingTranscriptionQueue::Outcome {
                      recorded.append(index);
                      return {};
                  },
                  [&](const MeetingTranscriptionQueue::Outcome& o) { outcome = o; });
        ASSERT_TRUE(scripted.waitForStarted(3));
        for (const auto& [index, answer] : c.releases) {
            scripted.release(index, answer);
            // After each release but the last, some part is still held, so the run must not have
            // ended. The pause also lets this part be recorded before the next is released.
            if (c.releases.back().first != index) {
                test::spinEventLoop(20ms);
                EXPECT_FALSE(outcome) << "a part is still under way";
            }
        }
        ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
        ASSERT_FALSE(*outcome);
        EXPECT_EQ(outcome->error().message, c.error);
        // The run ends with the part's own failure, not as a cancelled run.
        EXPECT_FALSE(outcome->error().cancelled);
        std::vector<int> started = scripted.startedSoFar();
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, (std::vector<int>{4, 5, 6})) << "index 7 never starts";
        // Successful parts are expected in release order: 4 and 6 in the first case, only 4 in the
        // second.
        QList<int> expected;
        for (const auto& [index, answer] : c.releases) {
            if (answer)
                expected.append(index);
        }
        EXPECT_EQ(recorded, expected);
    }
}

// A part that cannot be recorded stops everything at once: the parts under way are cancelled
// and awaited before the run hears of it.
TEST_F(TranscriptionQueueTest, CompletionFailureCancelsTheRest)
{
    completionFailure = MeetingFailure{QStringLiteral("Cannot save transcription progress. Your audio is safe.")};
    run({0, 1, 2, 3}, 3);
    ASSERT_TRUE(jobs.waitForStarted(3));
    // Parts 0 and 2 are never released, so only a cancellation can end them; that accounts for the
    // two cancelled jobs below.
    jobs.release(1, QStringLiteral("one"));
    ASSERT_TRUE(waitForFinish());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *completionFailure);
    EXPECT_EQ(runningAtFinish, 0) << "every job ended first";
    EXPECT_EQ(jobs.cancelled, 2);
    EXPECT_TRUE(cancellation->isCancelled());
    EXPECT_EQ(completed.size(), 1);
    // Part 3 stays unstarted, although part 1 left room for it.
    EXPECT_EQ(jobs.startedSoFar().size(), 3u);
}

// Destroying the queue cancels its parts and waits for them; nothing reaches the run.
TEST_F(TranscriptionQueueTest, DestroyedQueueWaitsForItsParts)
{
    auto token = std::make_shared<RunCancellation>();
    ScriptedJobs scripted;
    bool heard = false;
    {
        // The inner scope destroys the queue while both jobs are held. The jobs object lives
        // outside it, so its counters can be read afterwards.
        MeetingTranscriptionQueue parts(token);
        parts.run({0, 1}, 3, scripted.job(token), [&](int, const QString&) -> MeetingTranscriptionQueue::Outcome {
            heard = true;
            return {};
        }, [&](const MeetingTranscriptionQueue::Outcome&) { heard = true; });
        ASSERT_TRUE(scripted.waitForStarted(2));
    }
    EXPECT_EQ(scripted.running, 0);
    EXPECT_EQ(scripted.cancelled, 2);
    // Runs the event loop once more, so that a callback still queued for delivery would be
    // noticed.
    test::spinEventLoop(20ms);
    EXPECT_FALSE(heard);
}

// ---- the retry gate

// A clock that moves only when told, or (for one caller at a time) by its sleeps.
class ManualRetryClock final : public RetryClock {
public:
    // The zero point for seconds() and advanceTo(), so tests can state times as plain seconds from
    // the start.
    static constexpr TimePoint origin = TimePoint(std::chrono::hours(1));

    // When true, a wait moves the time to its deadline and returns at once. When false, only
    // advanceTo() moves the time, which tests with several waiting threads need.
    bool advancesWhileWaiting = true;

    TimePoint now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    // Returns after at most about a millisecond in manual mode, whether or not the deadline has
    // come, so the caller has to check the time again. The inner guard ends before the wait;
    // holding it would block now() and advanceTo() meanwhile.
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline) override
    {
        {
            std::lock_guard guard(m_mutex);
            // A set of thread ids counts each thread once, however often it polls.
            waiters.insert(std::this_thread::get_id());
            if (advancesWhileWaiting) {
                // A deadline already past leaves the time as it is, so the clock does not run
                // backwards.
                m_now = std::max(m_now, deadline);
                return;
            }
        }
        wake.wait_for(lock, 1ms);
    }
    // Takes an absolute time since origin, not a step. No one is notified: waiting threads see the
    // new time at their next poll.
    void advanceTo(double seconds)
    {
        std::lock_guard lock(m_mutex);
        m_now = origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
    double seconds() const { return std::chrono::duration<double>(now() - origin).count(); }
    size_t waiterCount() const
    {
        std::lock_guard lock(m_mutex);
        return waiters.size();
    }

private:
    mutable std::mutex m_mutex;
    TimePoint m_now = origin;
    std::set<std::thread::id> waiters;
};

// Answers one scripted outcome per attempt and notes when each attempt began.
struct ScriptedProvider {
    std::vector<TranscriptResult> answers;
    std::vector<double> attempts;
    ManualRetryClock* clock = nullptr;
    std::mutex mutex;

    // The returned attempt points to this object and its clock, so both must outlive the run that
    // uses it.
    MeetingTranscriptionRetry::Attempt attempt()
    {
        return [this]() -> TranscriptResult {
            std::lock_guard lock(mutex);
            attempts.push_back(clock->seconds());
            // Once the answers run out, the last one repeats: with one answer, the third attempt
            // takes min(3, 1) - 1 = 0. The list must not be empty, or the subtraction would wrap
            // around.
            const size_t index = std::min(attempts.size(), answers.size()) - 1;
            return answers[index];
        };
    }
};

TranscriptResult failure(const AIServiceError& error)
{
    return std::unexpected(TranscriptionFailure{error});
}

UnderlyingError networkFailure(int code)
{
    return {QString::fromLatin1(networkErrorDomain), code, QStringLiteral("The network failed.")};
}

TEST(RetryGateTest, PolicyGrantsWaitsOnlyForPassingFailures)
{
    using AI = AIServiceError;
    struct Case {
        const char* name;
        TranscriptionFailure error;
        int attempt;
        std::optional<double> delay;
    };
    // The back-off is 1 s for attempt 0 and 2 s for attempt 1, and then no wait is granted. A rate
    // limit takes the longer of the provider's delay and the back-off: 30 s beats 1 s, but 0.5 s
    // gives way to 2 s. Wrapped errors are judged by domain as well as code, so the "file" error
    // gets no wait.
    for (const Case& c : {
             Case{"server error", {AI::serverError(500)}, 0, 1.0},
             Case{"server error, second wait", {AI::serverError(503)}, 1, 2.0},
             Case{"no third wait", {AI::serverError(500)}, 2, std::nullopt},
             Case{"rate limit without a delay", {AI::rateLimited(std::nullopt)}, 0, 1.0},
             Case{"rate limit asking for 30 s", {AI::rateLimited(30)}, 0, 30.0},
             Case{"rate limit asking for less than the back-off", {AI::rateLimited(0.5)}, 1, 2.0},
             Case{"wrapped time-out", {AI::networkError(networkFailure(NetworkError::timedOut))}, 0, 1.0},
             Case{"wrapped lost connection", {AI::networkError(networkFailure(NetworkError::networkConnectionLost))}, 1, 2.0},
             Case{"wrapped refused connection", {AI::networkError(networkFailure(NetworkError::cannotConnectToHost))}, 0, 1.0},
             Case{"wrapped offline", {AI::networkError(networkFailure(NetworkError::notConnectedToInternet))}, 0, 1.0},
             Case{"wrapped unknown host", {AI::networkError(networkFailure(NetworkError::cannotFindHost))}, 0, std::nullopt},
             Case{"wrapped error of another kind", {AI::networkError({QStringLiteral("file"), -1001, QStringLiteral("x")})}, 0, std::nullopt},
             Case{"the system's own time-out", {networkFailure(NetworkError::timedOut)}, 0, 1.0},
             Case{"invalid key", {AI::invalidAPIKey(QStringLiteral("bad key"))}, 0, std::nullopt},
             Case{"model busy", {AI::modelBusy()}, 0, std::nullopt},
             Case{"no speech", {DictationError::noAudioCaptured}, 0, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MeetingTranscriptionRetry::retryDelay(c.error, c.attempt), c.delay);
    }
}

// Three attempts about 1 s and 2 s apart, then the provider's own error; an error no wait
// helps, and an answer without speech, end after the first attempt.
TEST(RetryGateTest, AttemptsAndTheirWaits)
{
    struct Case {
        const char* name;
        std::vector<TranscriptResult> answers;
        std::vector<double> attempts;
        MeetingTranscriptionRetry::Result result;
    };
    const AIServiceError server = AIServiceError::serverError(500);
    const AIServiceError badKey = AIServiceError::invalidAPIKey(QStringLiteral("Incorrect API key provided."));
    // Start times add up the waits: 0, then 1, then 1 + 2 = 3. An answer without speech is a
    // success with empty text, so a silent part does not fail the run.
    for (const Case& c : {
             Case{"server errors", {failure(server)}, {0, 1, 3}, std::unexpected(MeetingFailure{server.errorDescription()})},
             Case{"recovers on the third attempt", {failure(server), failure(server), QStringLiteral("text")}, {0, 1, 3},
                  QStringLiteral("text")},
             Case{"invalid key", {failure(badKey)}, {0}, std::unexpected(MeetingFailure{badKey.errorDescription()})},
             Case{"no speech", {std::unexpected(TranscriptionFailure{DictationError::noAudioCaptured})}, {0}, QString()},
         }) {
        SCOPED_TRACE(c.name);
        ManualRetryClock clock;
        // The clock moves itself here, so the waits take no real time and the recorded starts are
        // exact.
        ScriptedProvider provider{c.answers, {}, &clock, {}};
        MeetingTranscriptionRetry gate(std::make_shared<RunCancellation>(), 1s, clock);
        EXPECT_EQ(gate.run(provider.attempt()), c.result);
        EXPECT_EQ(provider.attempts, c.attempts);
    }
}

// A rate limit met by one part holds back the next attempt of every part of the run until the
// time the provider asked for.
TEST(RetryGateTest, RateLimitHoldsEveryPart)
{
    ManualRetryClock clock;
    // Two threads share this clock; if a wait moved the time, neither would be held back.
    clock.advancesWhileWaiting = false;
    MeetingTranscriptionRetry gate(std::make_shared<RunCancellation>(), 1s, clock);
    ScriptedProvider limited{{failure(AIServiceError::rateLimited(30)), QStringLiteral("first")}, {}, &clock, {}};
    ScriptedProvider other{{QStringLiteral("second")}, {}, &clock, {}};

    MeetingTranscriptionRetry::Result first, second;
    std::thread a([&] { first = gate.run(limited.attempt()); });
    // The second part starts only after the gate has moved; any earlier, it could make its attempt
    // at time 0.
    ASSERT_TRUE(test::waitUntil([&] { return gate.notBefore() == ManualRetryClock::origin + 30s; }));
    std::thread b([&] { second = gate.run(other.attempt()); });
    ASSERT_TRUE(test::waitUntil([&] { return clock.waiterCount() == 2; })) << "both parts wait at the gate";
    clock.advanceTo(29.9);
    // Leaves time for many polls at 29.9 s, so a gate that opened early would be caught.
    std::this_thread::sleep_for(20ms);
    {
        // The provider's mutex guards attempts, which the other thread may be writing.
        std::lock_guard lock(other.mutex);
        EXPECT_TRUE(other.attempts.empty());
    }
    clock.advanceTo(30);
    // Both threads must end before their results and attempt lists are read without a lock.
    a.join();
    b.join();
    EXPECT_EQ(first, QStringLiteral("first"));
    EXPECT_EQ(second, QStringLiteral("second"));
    EXPECT_EQ(limited.attempts, (std::vector<double>{0, 30}));
    EXPECT_EQ(other.attempts, std::vector<double>{30});
}

// A cancelled run stops waiting at the gate at once, and a gate that moved never moves back.
TEST(RetryGateTest, CancellationWakesTheWait)
{
    auto cancellation = std::make_shared<RunCancellation>();
    // Uses the gate's default clock, so the wait below is a real one that only the cancellation
    // can cut short.
    MeetingTranscriptionRetry gate(cancellation);
    gate.postpone(3600);
    const auto later = gate.notBefore();
    // This asks for an earlier time than the gate already holds, so it must change nothing.
    gate.postpone(1);
    EXPECT_EQ(gate.notBefore(), later);

    int attempts = 0;
    MeetingTranscriptionRetry::Result result;
    std::thread part([&] { result = gate.run([&]() -> TranscriptResult { ++attempts; return QStringLiteral("x"); }); });
    std::this_thread::sleep_for(20ms);
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancellation->cancel();
    part.join();
    // The gate was an hour away: any wake short of it is the cancellation's.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 60s);
    // A cancelled wait ends the run without one last attempt.
    EXPECT_EQ(attempts, 0);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
}

} // namespace
