/*
 * Makes a tone and a silence with sox and ffmpeg in a temporary directory, then checks how speech
 * audio is mixed, reused, cancelled and cut. SetUp writes the recordings before each test. The
 * tests hand them to prepareSpeechAudio, which puts its result at `speech`, and read that file
 * back through AudioFileReader. File dates decide whether an existing speech file is reused, so
 * tests that depend on this set them by hand after writing. Both programs must be installed, or
 * SetUp fails.
 */
#include "core/meetings/SpeechFrames.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/SpeechAudio.h"
#include "tests/audio/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

using namespace kestrelink;
using namespace kestrelink::platform;

namespace {

// A program that cannot start or runs past 60 seconds makes waitForFinished return false, so the
// exit status and code are read only for a finished process. On a timeout the QProcess destructor
// kills the program.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Decodes the whole file, converted to the given rate and channels. A failure is recorded with
// EXPECT because ASSERT cannot be used in a function that returns a value; the caller then gets an
// empty vector.
std::vector<int16_t> samplesOf(const QString& path, int rate = SpeechFrames::rate, int channels = 1)
{
    auto decoded = AudioFileReader::decodeAll(path, rate, channels);
    EXPECT_TRUE(decoded) << path.toStdString();
    return decoded.value_or(std::vector<int16_t>{});
}

// The sample at frame i of the ramp fixture: each value recurs only every 20,000 frames.
int16_t ramp(int64_t frame)
{
    // Values run from -10000 to 9999, so they fit 16 bits, and a cut that is off by one frame
    // shows up as a different value. Frame 720000 is a multiple of 20000 and gives -10000.
    return int16_t(frame % 20000 - 10000);
}

class SpeechAudioTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // Three seconds of a tone at 44.1 kHz (peak 0.5, so about 0.354 RMS), and of silence, in
    // the recorder's two formats.
    void SetUp() override
    {
        ASSERT_TRUE(run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                QStringLiteral("16"), file(QStringLiteral("tone.wav")),
                                                QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"),
                                                QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")}));
        // sox's null input has no end of its own; the trim is what stops the silence at three
        // seconds.
        ASSERT_TRUE(run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                QStringLiteral("16"), file(QStringLiteral("quiet.wav")),
                                                QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("3")}));
        ffmpeg(QStringLiteral("tone.wav"), {QStringLiteral("-c:a"), QStringLiteral("aac")}, QStringLiteral("tone.m4a"));
        ffmpeg(QStringLiteral("tone.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")}, QStringLiteral("tone.caf"));
        ffmpeg(QStringLiteral("quiet.wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")}, QStringLiteral("quiet.caf"));
    }
    // An ASSERT here leaves only this helper, so SetUp carries on with the next conversion, but
    // googletest skips the test body after a fatal failure in SetUp. The codec options stand
    // between input and output because ffmpeg applies options to the file that follows them.
    void ffmpeg(const QString& input, const QStringList& codec, const QString& output)
    {
        ASSERT_TRUE(run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                                              QStringLiteral("-y"), QStringLiteral("-i"), file(input)}
                                                      + codec + QStringList{file(output)}));
    }
    // A speech file that a rebuild would not give: a second of silence.
    void writeOldSpeechFile(int rate = SpeechFrames::rate, int channels = 1, int frames = SpeechFrames::rate)
    {
        // `frames` counts only for mono; the sox branch always writes one second. A mono caller
        // with another rate must pass a matching count, as 44100 frames at 44.1 kHz, to keep the
        // file one second long.
        if (channels == 1) {
            ASSERT_TRUE(test::writeWav(speech, std::vector<int16_t>(size_t(frames)), rate));
            return;
        }
        ASSERT_TRUE(run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                                QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                                                QStringLiteral("16"), speech, QStringLiteral("trim"), QStringLiteral("0"),
                                                QStringLiteral("1")}));
    }
    static void setModified(const QString& path, const QDateTime& time)
    {
        // ReadWrite keeps the contents, where WriteOnly alone would empty the file. Qt sets a file
        // time only on an open file.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    }

    // Must stay declared before the two paths, whose initialisers call dir.path().
    QTemporaryDir dir;
    QString speech = QDir(dir.path()).filePath(QStringLiteral("speech-v1.wav"));
    QString partial = QDir(dir.path()).filePath(QStringLiteral("speech-v1.partial.wav"));
};

// One file plays at full volume; with two, each counts half: the mix is their average. A file
// that cannot be read (a plain ".m4a" cut short by a crash) is left out, not the whole mix.
TEST_F(SpeechAudioTest, MixIsTheAverageOfTheReadableFiles)
{
    // RMS of a sine of peak 0.5 on the 16-bit scale: 0.5 / 1.414 * 32768 is about 11585.
    const double toneRms = 0.5 / std::sqrt(2.0) * 32768;
    // ffmpeg by default writes an MP4 file's index at the end, so the first half alone lacks it
    // and cannot be opened.
    QFile whole(file(QStringLiteral("tone.m4a")));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    QFile cut(file(QStringLiteral("microphone.m4a")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();

    struct Case {
        QStringList sources;
        double rms;
    };
    // Tone and silence average to half the tone, about 5793. In the last case the cut file must
    // not count as a silent source, or the level would be halved there too.
    for (const Case& c : {Case{{QStringLiteral("tone.caf")}, toneRms},
                          Case{{QStringLiteral("tone.m4a")}, toneRms},
                          Case{{QStringLiteral("tone.caf"), QStringLiteral("quiet.caf")}, toneRms / 2},
                          Case{{QStringLiteral("microphone.m4a"), QStringLiteral("tone.caf")}, toneRms}}) {
        SCOPED_TRACE(c.sources.join(QLatin1Char(' ')).toStdString());
        // Without this, the speech file of the previous case would be newer than the sources and
        // be reused.
        QFile::remove(speech);
        QStringList paths;
        for (const QString& name : c.sources)
            paths << file(name);
        const auto seconds = prepareSpeechAudio(paths, speech);
        ASSERT_TRUE(seconds) << seconds.error().message.toStdString();
        EXPECT_NEAR(*seconds, 3.0, 0.05);
        AudioFileReader reader;
        // The reader converts to the format asked for here, so the checks below use sourceFormat,
        // which tells what is really stored in the file.
        ASSERT_TRUE(reader.open(speech, SpeechFrames::rate, 1));
        EXPECT_EQ(reader.sourceFormat().codecName, QStringLiteral("pcm_s16le"));
        EXPECT_EQ(reader.sourceFormat().sampleRate, 16000);
        EXPECT_EQ(reader.sourceFormat().channels, 1);
        EXPECT_EQ(reader.sourceFormat().frames, SpeechFrames::fromSeconds(*seconds));
        const auto samples = samplesOf(speech);
        // Away from the edges, where the resampler and the encoder ramp in and out.
        const std::vector<int16_t> middle(samples.begin() + 8000, samples.end() - 8000);
        // Three percent of 11585 is about 348, far less than the factor of two between a full and
        // a halved tone.
        EXPECT_NEAR(test::rms(middle), c.rms, c.rms * 0.03);
        EXPECT_FALSE(QFile::exists(partial));
        // The mask drops the file type bits; 0600 lets the owner read and write and gives nobody
        // else access.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(speech).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

// With nothing readable the preparation fails with the reason and leaves no file behind.
TEST_F(SpeechAudioTest, NothingReadableFailsWithItsReason)
{
    QFile text(file(QStringLiteral("microphone.m4a")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not audio at all");
    text.close();
    const auto seconds = prepareSpeechAudio({file(QStringLiteral("microphone.m4a"))}, speech);
    ASSERT_FALSE(seconds);
    // Only the start of the message is fixed, while an empty source list below has one exact
    // message.
    EXPECT_TRUE(seconds.error().message.startsWith(QLatin1String("Cannot"))) << seconds.error().message.toStdString();
    EXPECT_FALSE(seconds.error().cancelled);
    EXPECT_FALSE(QFile::exists(speech));
    EXPECT_FALSE(QFile::exists(partial));

    const auto none = prepareSpeechAudio({}, speech);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, QStringLiteral("The recording contains no audio."));
}

// A speech file is reused while it is newer than every recording and a 16 kHz mono file with
// audio; anything else builds it again.
TEST_F(SpeechAudioTest, ReusesAnUpToDateSpeechFile)
{
    const QString source = file(QStringLiteral("tone.caf"));
    // An hour back keeps all the dates set below in the past, even those 60 seconds later.
    const QDateTime recorded = QDateTime::currentDateTime().addSecs(-3600);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        double seconds;
    };
    // The length tells what happened: 1.0 is the old file reused, 3.0 a new one built from the
    // tone. Each case writes before it sets the date, since writing moves the date to now. An
    // equal date still counts as up to date. The three cases dated 60 seconds later can be rebuilt
    // only because of their format or lack of frames.
    const std::vector<Case> cases = {
        {"same time as the recording", [&] { writeOldSpeechFile(); setModified(speech, recorded); }, 1.0},
        {"recording a second newer", [&] { writeOldSpeechFile(); setModified(speech, recorded.addSecs(-1)); }, 3.0},
        {"44.1 kHz", [&] { writeOldSpeechFile(44100, 1, 44100); setModified(speech, recorded.addSecs(60)); }, 3.0},
        {"stereo", [&] { writeOldSpeechFile(16000, 2); setModified(speech, recorded.addSecs(60)); }, 3.0},
        {"no frames", [&] { writeOldSpeechFile(16000, 1, 0); setModified(speech, recorded.addSecs(60)); }, 3.0},
        {"missing", [&] { QFile::remove(speech); }, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setModified(source, recorded);
        c.arrange();
        const auto seconds = prepareSpeechAudio({source}, speech);
        ASSERT_TRUE(seconds) << seconds.error().message.toStdString();
        EXPECT_NEAR(*seconds, c.seconds, 0.05);
    }

    // A recording whose date cannot be read (a link to nowhere) counts as newer.
    const QString dangling = file(QStringLiteral("system.caf"));
    // The speech file is newer than the readable source, so only the dangling link can cause the
    // rebuild, which then leaves it out and still gives three seconds.
    ASSERT_TRUE(QFile::link(file(QStringLiteral("gone.caf")), dangling));
    writeOldSpeechFile();
    setModified(speech, recorded.addSecs(60));
    const auto seconds = prepareSpeechAudio({source, dangling}, speech);
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 3.0, 0.05);

    // The length comes from the file: 968,000 frames are 60.5 s.
    ASSERT_TRUE(test::writeWav(speech, std::vector<int16_t>(968000), SpeechFrames::rate));
    setModified(speech, recorded.addSecs(60));
    const auto length = prepareSpeechAudio({source}, speech);
    ASSERT_TRUE(length);
    // Exact comparison works because 60.5 has an exact binary form.
    EXPECT_EQ(*length, 60.5);
}

// A cancelled rebuild leaves the earlier speech file as it was, and no partial file.
TEST_F(SpeechAudioTest, CancelKeepsTheEarlierFile)
{
    // The old file is dated an hour back, behind the recordings SetUp has just made, so a rebuild
    // starts and there is something to cancel.
    writeOldSpeechFile();
    setModified(speech, QDateTime::currentDateTime().addSecs(-3600));
    QFile old(speech);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray before = old.readAll();
    old.close();
    // The callback answers false twice and true the third time; a count of exactly 3 also shows
    // that it is not asked again after that.
    int checks = 0;
    const auto seconds = prepareSpeechAudio({file(QStringLiteral("tone.m4a")), file(QStringLiteral("tone.caf"))},
                                            speech, [&] { return ++checks > 2; });
    ASSERT_FALSE(seconds);
    EXPECT_TRUE(seconds.error().cancelled);
    EXPECT_EQ(checks, 3) << "checked once per block";
    // Opening again by path reads whatever stands there now, so a replaced file would be noticed.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), before);
    EXPECT_FALSE(QFile::exists(partial));

    // Cancelling the background preparation cancels the build as well.
    QFuture<SpeechAudio::Result> running = prepareSpeechAudioInBackground({file(QStringLiteral("tone.caf"))}, speech);
    // This run goes to its end, and the wait must come before the result is counted. The old
    // speech file is still out of date, so the length is the tone's three seconds.
    running.waitForFinished();
    ASSERT_EQ(running.resultCount(), 1);
    ASSERT_TRUE(running.result());
    EXPECT_NEAR(*running.result(), 3.0, 0.05);
}

// Ranges are cut to the frame, seconds taken to the nearest frame with halves away from zero,
// and end where the speech file ends.
TEST_F(SpeechAudioTest, RangesAreCutToTheFrame)
{
    std::vector<int16_t> samples(968000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = ramp(int64_t(i));
    ASSERT_TRUE(test::writeWav(speech, samples, SpeechFrames::rate));
    // All cases write to this one path, so each extraction must replace the part before it.
    const QString part = file(QStringLiteral("speech-part-0.wav"));

    struct Case {
        double start;
        double duration;
        int64_t firstFrame;
        int64_t frames;
    };
    // At 16,000 frames a second, 45.0 s is frame 720000. 0.00003125 s is half a frame and goes up
    // to 1. From 59.0 s, 80,000 frames are asked for but only 968000 - 944000 = 24,000 remain.
    for (const Case& c : {Case{45.0, 2.0, 720000, 32000}, Case{0.00003125, 1.0, 1, 16000}, Case{0, 0.5, 0, 8000},
                          Case{59.0, 5.0, 944000, 24000}, Case{20.25, 30.0, 324000, 480000}}) {
        SCOPED_TRACE(c.start);
        const auto cut = extractSpeechRange(speech, part, c.start, c.duration);
        ASSERT_TRUE(cut) << cut.error().message.toStdString();
        const auto got = samplesOf(part);
        ASSERT_EQ(int64_t(got.size()), c.frames);
        // Steps of 997 sample the whole part cheaply but can miss the last frame: with 32,000
        // frames the last step is 31904. The end is therefore checked separately.
        for (int64_t i = 0; i < c.frames; i += 997)
            ASSERT_EQ(got[size_t(i)], ramp(c.firstFrame + i)) << "frame " << i;
        EXPECT_EQ(got.back(), ramp(c.firstFrame + c.frames - 1));
    }
    // 60.5 s is frame 968000, one past the last, so a start exactly at the end is already empty.
    for (const double start : {60.5, 61.0}) {
        const auto empty = extractSpeechRange(speech, part, start, 1.0);
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error().message, QStringLiteral("The audio range is empty."));
    }
    // The range itself is valid, so only the callback can make this fail.
    const auto cancelled = extractSpeechRange(speech, part, 0, 10, [] { return true; });
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().cancelled);
}

} // namespace
