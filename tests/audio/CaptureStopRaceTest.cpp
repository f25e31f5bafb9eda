// Recordings stopped at random moments right after they start, over and over, on a machine the
// test keeps busy: the sound server's answers about a stream (its timing above all, asked for
// as the first audio arrives) may come at any moment of its close. None may reach a closed
// capture, which would abort the program or write into freed memory, and every file is whole.
#include "core/meetings/MeetingRecordingRules.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileRecorder.h"
#include "platform/audio/PulseAudioCapture.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <dlfcn.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

// Two moments of a capture's life that a busy machine stretches, stretched for this test alone
// (this executable's own copies of the calls come before the library's):
// - A close lets go of the loop's lock after ending its stream and before closing the
//   connection. A thread held up right there (by a busy machine) lets the loop's thread
//   deliver what the server answered meanwhile: here it waits a millisecond.
// - The question about the stream's timing, asked as the first audio arrives, is the one
//   whose answer reads the stream. The loop's thread asks it with the lock held after a wait
//   of three milliseconds, as a thread held up there would: a stop meanwhile closes the
//   capture while the answer is on its way.
// The answers to that question reach the capture through a callback of the test's own, which
// sees each one arrive. A capture's first question can be held: the loop's thread then waits,
// before asking, until a close of that capture is on its way, so that the close meets the
// question unanswered, and the close, once it has let go of the lock, gives the loop's thread
// a moment to deliver whatever the server answered.
namespace {
std::atomic<bool> g_stretched{false};
// The capture this thread closes, while it does.
thread_local const void* t_closing = nullptr;

template <typename Call>
Call libraryCall(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

struct TimingQuestion {
    pa_stream_success_cb_t answered = nullptr;
    const void* capture = nullptr;
};

struct TimingAnswers {
    std::mutex mutex;
    std::condition_variable changed;
    // Every question asked, for the life of the process: a cancelled one is never answered,
    // and an answer may come at any moment.
    std::deque<TimingQuestion> questions;
    // Captures whose close has taken the loop's lock.
    std::set<const void*> closed;
    // Answers that reached a capture after that.
    int late = 0;
    // The capture whose first question is held, and how far that went.
    const void* held = nullptr;
    bool asked = false;
    bool closeComing = false;
    bool answeredBeforeClose = false;
    bool closeWaited = false;
};

TimingAnswers& timingAnswers()
{
    static TimingAnswers answers;
    return answers;
}

void answeredThroughTest(pa_stream* stream, int success, void* data)
{
    const auto* question = static_cast<const TimingQuestion*>(data);
    TimingAnswers& answers = timingAnswers();
    {
        const std::lock_guard lock(answers.mutex);
        if (answers.closed.contains(question->capture))
            ++answers.late;
        else if (question->capture == answers.held)
            answers.answeredBeforeClose = true;
    }
    answers.changed.notify_all();
    question->answered(stream, success, const_cast<void*>(question->capture));
}
} // namespace

extern "C" void pa_threaded_mainloop_lock(pa_threaded_mainloop* loop)
{
    static const auto lock = libraryCall<void (*)(pa_threaded_mainloop*)>("pa_threaded_mainloop_lock");
    TimingAnswers& answers = timingAnswers();
    if (t_closing) {
        {
            const std::lock_guard guard(answers.mutex);
            if (answers.held == t_closing)
                answers.closeComing = true;
        }
        answers.changed.notify_all();
    }
    lock(loop);
    if (t_closing) {
        const std::lock_guard guard(answers.mutex);
        answers.closed.insert(t_closing);
    }
}

extern "C" void pa_threaded_mainloop_unlock(pa_threaded_mainloop* loop)
{
    static const auto unlock = libraryCall<void (*)(pa_threaded_mainloop*)>("pa_threaded_mainloop_unlock");
    unlock(loop);
    if (!t_closing)
        return;
    if (g_stretched)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TimingAnswers& answers = timingAnswers();
    std::unique_lock guard(answers.mutex);
    if (answers.held == t_closing && !std::exchange(answers.closeWaited, true))
        answers.changed.wait_for(guard, std::chrono::milliseconds(300), [&] { return answers.late > 0; });
}

extern "C" pa_operation* pa_stream_update_timing_info(pa_stream* stream, pa_stream_success_cb_t answered,
                                                      void* data)
{
    static const auto ask = libraryCall<pa_operation* (*)(pa_stream*, pa_stream_success_cb_t, void*)>(
        "pa_stream_update_timing_info");
    if (g_stretched)
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    TimingAnswers& answers = timingAnswers();
    TimingQuestion* question = nullptr;
    bool hold = false;
    {
        const std::lock_guard guard(answers.mutex);
        question = &answers.questions.emplace_back(TimingQuestion{answered, data});
        hold = answers.held == data && !answers.asked;
    }
    if (hold) {
        std::unique_lock guard(answers.mutex);
        answers.asked = true;
        answers.changed.notify_all();
        // Bounded, so that a failed test never hangs its process.
        answers.changed.wait_for(guard, std::chrono::seconds(10), [&] { return answers.closeComing; });
    }
    // A held question goes to the server only once the close is on its way: its answer then
    // needs the server's round trip, which a close waiting for the lock as the loop's thread
    // lets go of it wins even on a busy machine.
    return ask(stream, &answeredThroughTest, question);
}

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::AudioFileReader;

// The sound server's capture, closed as described above.
class SlowlyClosedCapture final : public platform::AudioCapture {
public:
    ~SlowlyClosedCapture() override { close(); }
    std::expected<void, platform::AudioCaptureError> open(const platform::AudioCaptureOptions& options) override
    {
        {
            // A capture made where a closed one was is another.
            TimingAnswers& answers = timingAnswers();
            const std::lock_guard lock(answers.mutex);
            answers.closed.erase(&m_capture);
        }
        return m_capture.open(options);
    }
    void setHandlers(BufferHandler onBuffer, EndHandler onEnd) override
    {
        m_capture.setHandlers(std::move(onBuffer), std::move(onEnd));
    }
    bool start() override { return m_capture.start(); }
    void retime() override { m_capture.retime(); }
    void close() override
    {
        t_closing = &m_capture;
        m_capture.close();
        t_closing = nullptr;
    }
    // What the sound server's callbacks are given.
    const void* server() const { return &m_capture; }

private:
    platform::PulseAudioCapture m_capture;
};

// One spinning thread for each core, for as long as the test runs and never longer than
// `limit`: the capture threads and the sound server then wait for a core, as on a busy
// machine, and the server's answers fall at other moments of a close.
class BusyLoops {
public:
    explicit BusyLoops(std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
            m_threads.emplace_back([this, deadline] {
                volatile uint64_t sink = 0;
                while (!m_stop.load(std::memory_order_relaxed) && Clock::now() < deadline) {
                    for (int n = 0; n < 100000; ++n)
                        sink = sink + uint64_t(n);
                }
            });
        }
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

class CaptureStopRaceTest : public ::testing::Test {
protected:
    // Speech into the microphone and out of the speakers for the whole suite: a null sink
    // that plays nothing delivers to its monitor only now and then, a real device at once.
    static void SetUpTestSuite()
    {
        feeds = std::make_unique<test::MeetingSpeechFeeds>(QStringLiteral("welcome to the weekly meeting"));
        feedsHeard = feeds->heard();
    }
    static void TearDownTestSuite() { feeds.reset(); }
    static inline std::unique_ptr<test::MeetingSpeechFeeds> feeds;
    static inline bool feedsHeard = false;

    void SetUp() override
    {
        ASSERT_TRUE(feedsHeard) << "the rig's microphone and output never delivered in real time";
        g_stretched = true;
    }
    void TearDown() override { g_stretched = false; }

    // Up to twice a delivery of the microphone's (25 ms): the first audio, and with it the
    // first question about the stream's timing, arrives about one delivery after the start.
    std::chrono::microseconds randomMoment() { return std::chrono::microseconds(m_moment(m_random)); }

    // The whole file decoded, in seconds; none when it cannot be read to its end.
    static std::optional<double> decodedSeconds(const QString& path, int rate)
    {
        const auto samples = AudioFileReader::decodeAll(path, rate, 1);
        EXPECT_TRUE(samples) << path.toStdString() << ": " << (samples ? std::string() : samples.error().toStdString());
        if (!samples)
            return std::nullopt;
        return double(samples->size()) / rate;
    }

    QTemporaryDir m_dir;
    BusyLoops m_busy{120s};
    const unsigned m_seed = std::random_device{}();
    std::mt19937 m_random{m_seed};
    std::uniform_int_distribution<int> m_moment{0, 50000};
    // Said with every failure, so that a run can be repeated.
    const ::testing::ScopedTrace m_trace{__FILE__, __LINE__, "random seed " + std::to_string(m_seed)};
};

// A dictation's capture and file, as the dictation recorder runs them.
TEST_F(CaptureStopRaceTest, DictationsStoppedRightAfterTheStart)
{
    constexpr int kTakes = 200;
    const platform::AacFileWriter::Settings format;
    for (int take = 0; take < kTakes; ++take) {
        SCOPED_TRACE(take);
        auto capture = std::make_unique<SlowlyClosedCapture>();
        platform::AudioCaptureOptions options;
        options.sampleRate = format.sampleRate;
        options.channels = format.channels;
        options.streamName = QStringLiteral("Dictation");
        const auto opened = capture->open(options);
        ASSERT_TRUE(opened) << platform::errorDescription(opened.error()).toStdString();
        const QString path = QDir(m_dir.path()).filePath(QStringLiteral("take-%1.m4a").arg(take));
        platform::AudioFileRecorder recorder(std::move(capture), path, format);
        ASSERT_TRUE(recorder.prepare());
        ASSERT_TRUE(recorder.record());
        std::this_thread::sleep_for(randomMoment());
        recorder.stop();
        const double written = recorder.recordedSeconds();
        const std::optional<double> decoded = decodedSeconds(path, format.sampleRate);
        ASSERT_TRUE(decoded);
        // All that was written, after the encoder's priming and up to its last frame, padded.
        EXPECT_GE(*decoded, written - 1e-3);
        EXPECT_LE(*decoded, written + 2 * 1024.0 / format.sampleRate + 1e-3);
        QFile::remove(path);
    }
}

// A meeting's microphone, and with it the capture of the default output that follows it.
TEST_F(CaptureStopRaceTest, MeetingsStoppedRightAfterTheStart)
{
    constexpr int kMeetingsEach = 100;
    for (const bool systemAudio : {false, true}) {
        for (int meeting = 0; meeting < kMeetingsEach; ++meeting) {
            SCOPED_TRACE(testing::Message() << (systemAudio ? "with" : "without") << " system audio, meeting "
                                            << meeting);
            platform::PulseMeetingRecorder::Options options;
            options.makeCapture = [] { return std::make_unique<SlowlyClosedCapture>(); };
            // Frame 0 of both files: the first moment the recorder asks the clock for.
            auto origin = std::make_shared<std::optional<Clock::time_point>>();
            auto originMutex = std::make_shared<std::mutex>();
            options.clock = [origin, originMutex] {
                const Clock::time_point now = Clock::now();
                const std::lock_guard lock(*originMutex);
                if (!*origin)
                    *origin = now;
                return now;
            };
            platform::PulseMeetingRecorder recorder(options);
            const QString folder = QDir(m_dir.path()).filePath(QStringLiteral("meeting-%1").arg(meeting));
            ASSERT_TRUE(QDir().mkpath(folder));
            std::optional<platform::MeetingRecorder::StartResult> started;
            recorder.start(folder, systemAudio, [&](const auto& result) { started = result; });
            ASSERT_TRUE(test::waitUntil([&] { return started.has_value(); }, 30s));
            ASSERT_TRUE(*started) << started->error().message.toStdString();
            std::this_thread::sleep_for(randomMoment());
            std::optional<QStringList> files;
            const Clock::time_point stopping = Clock::now();
            recorder.stop([&](const QStringList& made) { files = made; });
            const Clock::time_point stopped = Clock::now();
            ASSERT_TRUE(test::waitUntil([&] { return files.has_value(); }, 30s));

            ASSERT_TRUE(files->contains(MeetingRecordingRules::microphoneFileName));
            ASSERT_TRUE(*origin);
            // Both tracks run from the start up to the stop, whatever their captures delivered.
            const auto seconds = [&](Clock::time_point end) {
                return std::chrono::duration<double>(end - **origin).count();
            };
            for (const QString& file : *files) {
                SCOPED_TRACE(file.toStdString());
                const std::optional<double> decoded = decodedSeconds(QDir(folder).filePath(file), 16000);
                ASSERT_TRUE(decoded);
                EXPECT_GE(*decoded, seconds(stopping) - 0.1);
                EXPECT_LE(*decoded, seconds(stopped) + 0.1);
            }
            QDir(folder).removeRecursively();
        }
    }
}

// The question about the stream's timing caught unanswered by a close, on purpose, round after
// round: its answer never reaches the capture once the close has begun (the close cancels it),
// and the loop's thread is given the chance to deliver it right after the close let go of the
// lock, where a capture that leaves the question open would hear it.
TEST_F(CaptureStopRaceTest, NoTimingAnswerReachesACaptureWhoseCloseBegan)
{
    // A round whose answer came before the close took the lock tests nothing, and a busy machine
    // makes many: rounds go on until enough caught the question unanswered.
    constexpr int kCaught = 5;
    constexpr int kMostRounds = 60;
    TimingAnswers& answers = timingAnswers();
    int caughtUnanswered = 0;
    for (int round = 0; round < kMostRounds && caughtUnanswered < kCaught; ++round) {
        SCOPED_TRACE(round);
        SlowlyClosedCapture capture;
        platform::AudioCaptureOptions options;
        options.streamName = QStringLiteral("Dictation");
        const auto opened = capture.open(options);
        ASSERT_TRUE(opened) << platform::errorDescription(opened.error()).toStdString();
        {
            const std::lock_guard lock(answers.mutex);
            answers.held = capture.server();
            answers.asked = answers.closeComing = answers.answeredBeforeClose = answers.closeWaited = false;
            answers.late = 0;
        }
        capture.setHandlers([](const platform::AudioCaptureBuffer&) {}, {});
        ASSERT_TRUE(capture.start());
        {
            std::unique_lock lock(answers.mutex);
            ASSERT_TRUE(answers.changed.wait_for(lock, 10s, [&] { return answers.asked; }))
                << "the capture never asked for its stream's timing";
        }
        capture.close();
        const std::lock_guard lock(answers.mutex);
        EXPECT_EQ(answers.late, 0) << "an answer reached the capture after its close began";
        if (!answers.answeredBeforeClose)
            ++caughtUnanswered;
        answers.held = nullptr;
    }
    EXPECT_GE(caughtUnanswered, kCaught);
}

} // namespace
} // namespace kestrelink
