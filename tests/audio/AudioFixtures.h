#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <chrono>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrelink::platform {
class PulseAudioCapture;
}

namespace kestrelink::test {

// Writes 16-bit mono PCM as a WAV file; false when the file cannot be written.
bool writeWav(const QString& path, const std::vector<int16_t>& samples, int sampleRate);
// Reads a headerless 16-bit little-endian file.
std::vector<int16_t> readRawPcm(const QString& path);
double rms(const std::vector<int16_t>& samples);
// Runs a fixture tool (sox, ffmpeg) to its end; false, with its complaint in `error`, when it
// fails or does not start.
bool runFixtureTool(const QString& program, const QStringList& arguments, QString* error = nullptr);
// Decoded samples of a file as floats in [-1, 1) (through the 16-bit reader).
std::vector<float> decodeAllFloat(const QString& path, int sampleRate, int channels);
// The packaged recognizer test recordings.
QString pocketsphinxTestData(const QString& relativePath);

// Asks the sound server to end every record stream of a client; returns how many it ended,
// or -1 when the server could not be asked.
int killAllRecordStreams();
// The same for the playback stream ("sink input") of that index, if a client's.
int killPlaybackStream(uint32_t index);
// The same for the record streams of one source ("sys_out.monitor").
int killRecordStreamsOf(const QString& sourceName);

// Records the monitor of the default output (the rig's "sys_out"), mono at `sampleRate`,
// keeping each frame at the time it was heard.
class MonitorRecording {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int sampleRate = 48000;
    // Louder than this is sound; the rig's null sink is otherwise digital silence.
    static constexpr float soundLevel = 0.02f;

    MonitorRecording();
    ~MonitorRecording();
    bool isOpen() const { return m_open; }

    // The recording from `from` to now.
    std::vector<float> since(Clock::time_point from);
    // When sound was last heard since `from`, if at all.
    std::optional<Clock::time_point> lastSound(Clock::time_point from);
    // Whether sound was heard in the last `window`.
    bool hearsSound(Clock::duration window = std::chrono::milliseconds(50));
    // How many frames the monitor has delivered so far; a busy machine delivers them late,
    // so that what played by a moment is in the recording only some frames after it.
    size_t frames();
    // The time of frame `index` of the recording.
    Clock::time_point timeOf(size_t index) const;
    size_t indexOf(Clock::time_point time) const;

private:
    std::unique_ptr<platform::PulseAudioCapture> m_capture;
    bool m_open = false;
    std::mutex m_mutex;
    std::vector<float> m_samples;
    // The capture's time of frame 0, which places each buffer among the others.
    Clock::time_point m_firstStamp;
    // When frame 0 was heard: the capture's own time of it comes from when the first buffer
    // arrived, late on a busy machine; a frame was heard no later than it arrived, so every
    // buffer that arrives sooner moves this back.
    Clock::time_point m_start;
};

// Speaks into the rig's microphone: generated speech played into the null sink whose
// monitor is the default source, over and over until destroyed. Its player ends with the thread
// that made the feed, or with the process should it crash.
class MicFeed {
public:
    explicit MicFeed(const QString& workFolder,
                     const QString& text = QStringLiteral("go forward ten meters, then turn left"),
                     const QString& sink = QStringLiteral("mic_sink"));
    ~MicFeed();
    bool isValid() const { return m_valid; }
    // Waits until the default source hears the feed without gaps for a while: a sound server
    // settles on a new playback only after a moment, longer on a loaded machine.
    bool waitUntilHeard(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    void playOnce();

    QString m_wav;
    QString m_sink;
    bool m_valid = false;
    bool m_stopping = false;
    std::unique_ptr<QProcess> m_player;
};

// What a meeting hears on the rig: speech into the microphone and speech played to the system
// output, over and over, in a folder of their own.
class MeetingSpeechFeeds {
public:
    explicit MeetingSpeechFeeds(const QString& systemText = QStringLiteral("the numbers for this quarter look good"));
    // Both feeds play and the rig hears them without gaps.
    bool heard() const { return m_heard; }
    // A folder the suite may put its own files in while the feeds live.
    QString folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<MicFeed> m_microphone;
    std::unique_ptr<MicFeed> m_system;
    bool m_heard = false;
};

} // namespace kestrelink::test
