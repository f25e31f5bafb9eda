#include "platform/audio/AudioFileReader.h"
#include "platform/audio/MeetingAudioSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace kestrelink::platform;
using namespace std::chrono_literals;
using Clock = MeetingAudioSink::Clock;

namespace {

constexpr int kRate = 44100;

// What reached the file, write by write.
struct Write {
    int64_t frames;
    bool silent;
    bool operator==(const Write&) const = default;
};

class RecordingFile final : public MeetingAudioSink::File {
public:
    explicit RecordingFile(std::vector<Write>& writes, int failAt) : m_writes(writes), m_failAt(failAt) {}
    std::expected<void, QString> open(const QString&, int sampleRate, int channels) override
    {
        EXPECT_EQ(sampleRate, kRate);
        EXPECT_EQ(channels, 1);
        return {};
    }
    std::expected<void, QString> write(const float* samples, size_t frames) override
    {
        if (int(m_writes.size()) == m_failAt)
            return std::unexpected(QStringLiteral("No space left on device"));
        m_writes.push_back({int64_t(frames), std::all_of(samples, samples + frames, [](float s) { return s == 0; })});
        m_frames += int64_t(frames);
        return {};
    }
    int64_t frames() const override { return m_frames; }
    std::expected<void, QString> flush() override { return {}; }
    std::expected<void, QString> sync() override { return {}; }
    std::expected<void, QString> close() override { return {}; }

private:
    std::vector<Write>& m_writes;
    int m_failAt;
    int64_t m_frames = 0;
};

class MeetingAudioSinkTest : public ::testing::Test {
protected:
    std::unique_ptr<MeetingAudioSink> makeSink(int failAt = -1)
    {
        MeetingAudioSink::Options options;
        options.clock = [this] { return now; };
        options.makeFile = [this, failAt] { return std::make_unique<RecordingFile>(writes, failAt); };
        auto sink = std::make_unique<MeetingAudioSink>(QStringLiteral("system.caf"), options);
        sink->setOnFailure([this](const QString& message) { failures << message; });
        return sink;
    }
    // A buffer of `seconds` of sound stamped `at` seconds after the clock's start.
    void append(MeetingAudioSink& sink, double at, double seconds)
    {
        const std::vector<float> samples(size_t(seconds * kRate), 0.25f);
        sink.append(AudioCaptureBuffer{samples.data(), samples.size(), 1,
                                       start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(at))});
    }
    void setClock(double at)
    {
        now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
    }

    const Clock::time_point start = Clock::time_point(std::chrono::hours(5));
    Clock::time_point now = start;
    std::vector<Write> writes;
    QStringList failures;
};

// The file follows the clock from the origin: a buffer late by five seconds comes after five
// seconds of silence in blocks of a second; a pause leaves nothing, also of a buffer that
// arrives after it but was captured before it ended, while what arrives during it but is
// played after it ends, or found after it by a capture placed anew, keeps its place; what was captured before the origin or is in the file
// already has no place; the file runs to the moment it was stopped.
TEST_F(MeetingAudioSinkTest, FileFollowsTheClockFromTheOrigin)
{
    struct Event {
        enum Kind { buffer, pause, resume, close } kind;
        double at;
        double seconds = 0;
        // When the buffer's first frame was captured, when not at `at`.
        std::optional<double> captured = std::nullopt;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<Write> writes;
    };
    const std::vector<Case> cases = {
        {"first buffer five seconds late",
         {{Event::buffer, 5.0, 0.5}},
         {{44100, true}, {44100, true}, {44100, true}, {44100, true}, {44100, true}, {22050, false}}},
        {"a minute's pause",
         {{Event::buffer, 0, 1.0}, {Event::pause, 1.0}, {Event::buffer, 1.0, 1.0}, {Event::buffer, 30, 1.0},
          {Event::resume, 61.0}, {Event::buffer, 61.0, 1.0}},
         {{44100, false}, {44100, false}}},
        {"a gap inside the recording",
         {{Event::buffer, 0, 1.0}, {Event::buffer, 1.5, 1.0}},
         {{44100, false}, {22050, true}, {44100, false}}},
        {"a buffer captured before the origin",
         {{Event::buffer, -1.0, 0.5}, {Event::buffer, 0.2, 0.5}},
         {{8820, true}, {22050, false}}},
        {"a buffer across the origin",
         {{Event::buffer, -0.5, 1.0}},
         {{22050, false}}},
        {"half a buffer delivered twice over",
         {{Event::buffer, 0, 1.0}, {Event::buffer, 0.5, 1.0}},
         {{44100, false}, {22050, false}}},
        {"a buffer captured across the pause's start, arriving after it",
         {{Event::buffer, 0, 1.0}, {Event::pause, 1.5}, {Event::buffer, 1.0, 1.0}, {Event::resume, 3.0},
          {Event::buffer, 3.0, 0.5}},
         {{44100, false}, {22050, false}, {22050, false}}},
        {"a buffer captured across the resume",
         {{Event::buffer, 0, 1.0}, {Event::pause, 1.0}, {Event::resume, 2.0}, {Event::buffer, 1.5, 1.0}},
         {{44100, false}, {22050, false}}},
        {"audio played ahead of the clock, arriving during the pause and reaching past the resume",
         {{Event::buffer, 0, 1.0}, {Event::pause, 1.0}, {Event::buffer, 1.2, 0.4}, {Event::buffer, 1.6, 0.4},
          {Event::resume, 1.8}, {Event::buffer, 2.0, 0.5}},
         {{44100, false}, {8820, false}, {22050, false}}},
        {"audio played ahead of the clock, arriving during a pause the next one follows closely",
         {{Event::buffer, 0, 1.0}, {Event::pause, 1.0}, {Event::buffer, 1.5, 0.5}, {Event::resume, 1.6},
          {Event::pause, 1.7}, {Event::buffer, 2.0, 0.5}, {Event::close, 2.5}},
         {{44100, false}, {4410, false}}},
        {"a capture placed anew after the pause, its frames later than its count had them",
         {{Event::buffer, 0, 1.0}, {Event::pause, 1.0}, {Event::buffer, 1.5, 0.5, 1.0}, {Event::resume, 1.5},
          {Event::buffer, 1.52, 0.5}},
         {{44100, false}, {882, false}, {22050, false}}},
        {"closed two seconds after the last buffer",
         {{Event::buffer, 0, 1.0}, {Event::close, 3.0}, {Event::buffer, 3.0, 1.0}},
         {{44100, false}, {44100, true}, {44100, true}}},
        {"closed while paused: the file ends where the pause began",
         {{Event::buffer, 0, 1.0}, {Event::pause, 1.5}, {Event::close, 9.0}},
         {{44100, false}, {22050, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writes.clear();
        setClock(0);
        auto sink = makeSink();
        sink->markOrigin();
        for (const Event& event : c.events) {
            setClock(event.at);
            if (event.kind == Event::buffer)
                append(*sink, event.captured.value_or(event.at), event.seconds);
            else if (event.kind == Event::close)
                sink->close();
            else
                sink->setPaused(event.kind == Event::pause);
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_TRUE(failures.isEmpty());
    }
}

// A second pause keeps the moment of the first, so the whole pause is left out.
TEST_F(MeetingAudioSinkTest, SecondPauseKeepsTheFirstMoment)
{
    auto sink = makeSink();
    sink->markOrigin();
    append(*sink, 0, 1.0);
    setClock(1.0);
    sink->setPaused(true);
    setClock(20.0);
    sink->setPaused(true);
    setClock(40.0);
    sink->setPaused(false);
    append(*sink, 40.0, 1.0);
    EXPECT_EQ(writes, (std::vector<Write>{{44100, false}, {44100, false}}));
}

// A write that fails (a full disk) is reported once and ends the file: nothing more is
// written, not even after a resume.
TEST_F(MeetingAudioSinkTest, WriteFailureReportsOnceAndEndsTheFile)
{
    auto sink = makeSink(1);
    sink->markOrigin();
    append(*sink, 0, 1.0);
    append(*sink, 1.0, 1.0);
    append(*sink, 2.0, 1.0);
    sink->setPaused(true);
    sink->setPaused(false);
    append(*sink, 3.0, 1.0);
    EXPECT_EQ(writes, (std::vector<Write>{{44100, false}}));
    EXPECT_EQ(failures, QStringList{QStringLiteral("No space left on device")});
}

// A file whose writes or syncs wait until the test lets them go, as a busy disk makes them.
class SlowFile final : public MeetingAudioSink::File {
public:
    struct Gates {
        std::mutex mutex;
        std::condition_variable changed;
        bool holdWrites = false;
        bool holdSyncs = false;
        int writesHeld = 0;
        int syncsHeld = 0;

        void wait(bool& hold, int& held)
        {
            std::unique_lock lock(mutex);
            if (!hold)
                return;
            ++held;
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
        }
        bool waitFor(const std::function<bool()>& condition)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 60s, condition);
        }
        void release()
        {
            const std::lock_guard lock(mutex);
            holdWrites = holdSyncs = false;
            changed.notify_all();
        }
    };

    explicit SlowFile(Gates& gates) : m_gates(gates) {}
    std::expected<void, QString> open(const QString&, int, int) override { return {}; }
    std::expected<void, QString> write(const float*, size_t frames) override
    {
        m_gates.wait(m_gates.holdWrites, m_gates.writesHeld);
        m_frames += int64_t(frames);
        return {};
    }
    int64_t frames() const override { return m_frames; }
    std::expected<void, QString> flush() override { return {}; }
    std::expected<void, QString> sync() override
    {
        m_gates.wait(m_gates.holdSyncs, m_gates.syncsHeld);
        return {};
    }
    std::expected<void, QString> close() override { return {}; }

private:
    Gates& m_gates;
    int64_t m_frames = 0;
};

// The capture goes on while the disk takes its time over a sync, and a pause from the main
// thread takes effect while a write is held up.
TEST(MeetingAudioSinkDiskTest, NeitherTheCaptureNorAPauseWaitsForTheDisk)
{
    SlowFile::Gates gates;
    MeetingAudioSink::Options options;
    options.makeFile = [&gates] { return std::make_unique<SlowFile>(gates); };
    MeetingAudioSink sink(QStringLiteral("system.caf"), options);
    sink.markOrigin();
    const std::vector<float> block(kRate / 10, 0.5f);
    // The capture's buffers, each following the one before.
    Clock::time_point next = Clock::now();
    const auto appendSeconds = [&](int tenths) {
        for (int i = 0; i < tenths; ++i, next += 100ms)
            sink.append({block.data(), block.size(), 1, next});
    };

    std::future<void> capture;
    std::future<void> pause;
    // A failure must not leave the threads held for ever.
    const auto letGo = qScopeGuard([&] { gates.release(); });

    gates.holdSyncs = true;
    capture = std::async(std::launch::async, [&] { appendSeconds(30); });
    ASSERT_EQ(capture.wait_for(60s), std::future_status::ready) << "the capture waited for a sync";
    EXPECT_TRUE(gates.waitFor([&] { return gates.syncsHeld > 0; })) << "nothing was synced";

    gates.holdWrites = true;
    capture = std::async(std::launch::async, [&] { appendSeconds(1); });
    ASSERT_TRUE(gates.waitFor([&] { return gates.writesHeld > 0; }));
    pause = std::async(std::launch::async, [&] { sink.setPaused(true); });
    EXPECT_EQ(pause.wait_for(60s), std::future_status::ready) << "the pause waited for a write";
    gates.release();
    capture.wait();
    pause.wait();
    sink.close();
}

class SystemAudioFileTest : public ::testing::Test {
protected:
    static std::vector<float> decode(const QString& path)
    {
        AudioFileReader reader;
        EXPECT_TRUE(reader.open(path, kRate, 1, AudioFileReader::SampleFormat::float32));
        std::vector<float> samples;
        while (reader.read(samples, kRate)) {
        }
        return samples;
    }
    QTemporaryDir dir;
    QString path = QDir(dir.path()).filePath(QStringLiteral("system.caf"));
};

// "system.caf" holds the float samples as captured, with the silence where the capture
// delivered nothing, and is private to its owner.
TEST_F(SystemAudioFileTest, HoldsTheSamplesAndTheSilenceBetweenThem)
{
    MeetingAudioSink sink(path);
    // The sink's own origin, not a moment read after it: a busy machine can put a sample
    // between the two.
    const Clock::time_point origin = Clock::now();
    sink.markOrigin(origin);
    std::vector<float> tone(kRate / 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(i % 100) / 200.0f - 0.25f;
    sink.append({tone.data(), tone.size(), 1, origin});
    sink.append({tone.data(), tone.size(), 1, origin + 1s});
    sink.close();
    sink.append({tone.data(), tone.size(), 1, origin + 2s});

    const std::vector<float> samples = decode(path);
    ASSERT_EQ(samples.size(), size_t(kRate + kRate / 2));
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), samples.begin()));
    EXPECT_TRUE(std::all_of(samples.begin() + kRate / 2, samples.begin() + kRate, [](float s) { return s == 0; }));
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), samples.begin() + kRate));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A file that was never closed (the program died) reads up to its last sync, about a second
// back.
TEST_F(SystemAudioFileTest, FileCutShortReadsToItsLastSync)
{
    auto sink = std::make_unique<MeetingAudioSink>(path);
    sink->markOrigin();
    const Clock::time_point origin = Clock::now();
    const std::vector<float> block(kRate / 10, 0.5f);
    for (int i = 0; i < 25; ++i)
        sink->append({block.data(), block.size(), 1, origin + i * 100ms});
    const QString copy = QDir(dir.path()).filePath(QStringLiteral("copy.caf"));
    ASSERT_TRUE(QFile::copy(path, copy));
    const std::vector<float> samples = decode(copy);
    EXPECT_GE(samples.size(), size_t(2 * kRate));
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.5f; }));
}

// A file that cannot be created is reported once, as the capture's failure.
TEST_F(SystemAudioFileTest, FileThatCannotBeCreatedIsReported)
{
    ASSERT_TRUE(QDir().mkpath(path));
    MeetingAudioSink sink(path);
    QStringList failures;
    sink.setOnFailure([&](const QString& message) { failures << message; });
    sink.markOrigin();
    const std::vector<float> block(kRate / 10, 0.5f);
    sink.append({block.data(), block.size(), 1, Clock::now()});
    sink.append({block.data(), block.size(), 1, Clock::now()});
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().contains(QLatin1String("Cannot create"))) << failures.first().toStdString();
}

} // namespace
