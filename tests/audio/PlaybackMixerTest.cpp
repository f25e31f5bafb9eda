#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PlaybackComposition.h"
#include "platform/audio/PlaybackMixer.h"
#include "tests/audio/AudioFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrelink::platform;
using kestrelink::test::decodeAllFloat;
using kestrelink::test::runFixtureTool;

namespace {

constexpr int kRate = 48000;

class PlaybackMixerTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }

    // A sine tone through ffmpeg's generator, in the container and codec the name implies.
    QString tone(const QString& name, int frequency, double seconds, const QStringList& codec = {})
    {
        return generate(name, QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(frequency).arg(kRate).arg(seconds),
                        QStringList{QStringLiteral("-af"), QStringLiteral("volume=0.4")} + codec);
    }
    // White noise: every sample differs from its neighbours, so a seek one sample off shows.
    QString noise(const QString& name, double seconds, const QStringList& codec)
    {
        return generate(name, QStringLiteral("anoisesrc=color=white:amplitude=0.5:sample_rate=%1:duration=%2").arg(kRate).arg(seconds),
                        codec);
    }
    QString generate(const QString& name, const QString& source, const QStringList& output)
    {
        const QString file = path(name);
        QString error;
        const bool made = runFixtureTool(QStringLiteral("ffmpeg"),
                                  QStringList{QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source}
                                      + output + QStringList{file},
                                  &error);
        EXPECT_TRUE(made) << error.toStdString();
        return file;
    }
    // A file that FFmpeg reads but that holds only a picture.
    QString picture()
    {
        return generate(QStringLiteral("picture.png"), QStringLiteral("color=c=black:size=16x16"),
                        {QStringLiteral("-frames:v"), QStringLiteral("1")});
    }
    // The recorder's own format: AAC in fragmented MP4.
    QString recordedNoise(const QString& name, double seconds)
    {
        const QString file = path(name);
        AacFileWriter writer;
        AacFileWriter::Settings settings;
        settings.sampleRate = kRate;
        EXPECT_TRUE(writer.open(file, settings));
        uint32_t state = 12345;
        std::vector<float> samples(size_t(seconds * kRate));
        for (float& sample : samples) {
            state = state * 1664525u + 1013904223u;
            sample = float(int32_t(state >> 8) % 16384) / 32768.0f;
        }
        EXPECT_TRUE(writer.write(samples.data(), samples.size()));
        EXPECT_TRUE(writer.finish());
        return file;
    }

    QTemporaryDir m_dir;
};

// The mixer's whole output from the start.
std::vector<float> mixAll(PlaybackMixer& mixer)
{
    std::vector<float> out;
    while (mixer.read(out, 4096)) {
    }
    return out;
}

// Index of `part` in `whole` near `expected` (within `reach`), by the best correlation.
int64_t bestOffset(const std::vector<float>& whole, const std::vector<float>& part, int64_t expected, int64_t reach)
{
    int64_t best = expected;
    double bestScore = -1e300;
    for (int64_t at = std::max<int64_t>(0, expected - reach); at <= expected + reach; ++at) {
        double score = 0;
        for (size_t i = 0; i < part.size() && size_t(at) + i < whole.size(); ++i)
            score += double(part[i]) * double(whole[size_t(at) + i]);
        if (score > bestScore) {
            bestScore = score;
            best = at;
        }
    }
    return best;
}

} // namespace

// Each file's first audio track from time zero, laid over the others, 1/n each: what the mix
// holds is checked sample by sample against the files decoded alone.
TEST_F(PlaybackMixerTest, FilesAreLaidOverEachOtherAtOneOverNLevel)
{
    const QString low = tone(QStringLiteral("low.wav"), 440, 1.0);
    const QString high = tone(QStringLiteral("high.caf"), 660, 2.0, {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")});
    const QString empty = path(QStringLiteral("system.caf"));
    ASSERT_TRUE(QFile(empty).open(QIODevice::WriteOnly));
    const QString image = picture();
    const std::vector<float> lowSamples = decodeAllFloat(low, kRate, 1);
    const std::vector<float> highSamples = decodeAllFloat(high, kRate, 1);
    ASSERT_EQ(lowSamples.size(), size_t(kRate));
    ASSERT_EQ(highSamples.size(), size_t(2 * kRate));

    struct Case {
        const char* name;
        QStringList files;
        // The decoded files the mix is made of, with their level.
        std::vector<std::pair<const std::vector<float>*, float>> parts;
        double seconds;
    };
    const Case cases[] = {
        {"two files at half level, as long as the longer", {low, high}, {{&lowSamples, 0.5f}, {&highSamples, 0.5f}}, 2.0},
        {"one file at full level", {low}, {{&lowSamples, 1.0f}}, 1.0},
        {"a file without audio is left out", {image, low}, {{&lowSamples, 1.0f}}, 1.0},
        {"an empty file holds no audio", {high, empty}, {{&highSamples, 1.0f}}, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto composition = makePlaybackComposition(c.files);
        ASSERT_TRUE(composition) << composition.error().toStdString();
        ASSERT_EQ(composition->tracks.size(), qsizetype(c.parts.size()));
        EXPECT_NEAR(composition->seconds(), c.seconds, 0.001);

        PlaybackMixer mixer(*composition);
        ASSERT_EQ(mixer.sampleRate(), kRate);
        ASSERT_TRUE(mixer.start(0, 1.0));
        const std::vector<float> mixed = mixAll(mixer);
        ASSERT_EQ(mixed.size(), size_t(c.seconds * kRate) * 2);
        double worst = 0;
        for (size_t frame = 0; frame < mixed.size() / 2; ++frame) {
            float expected = 0;
            for (const auto& [samples, level] : c.parts)
                expected += frame < samples->size() ? (*samples)[frame] * level : 0.0f;
            // Both channels carry a mono file.
            worst = std::max({worst, double(std::abs(mixed[2 * frame] - expected)),
                              double(std::abs(mixed[2 * frame + 1] - expected))});
        }
        EXPECT_LT(worst, 2.0 / 32768) << "the mix differs from the files' sum";
    }
}

TEST_F(PlaybackMixerTest, NoFileOrAnUnreadableOne)
{
    const auto none = makePlaybackComposition({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->tracks.isEmpty());
    EXPECT_EQ(none->seconds(), 0.0);

    const QString garbage = path(QStringLiteral("microphone.m4a"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    const auto unreadable = makePlaybackComposition({tone(QStringLiteral("fine.wav"), 440, 0.5), garbage});
    ASSERT_FALSE(unreadable) << "one unreadable file fails the whole composition";
    EXPECT_FALSE(unreadable.error().isEmpty());
}

// A seek lands on the very sample a read from the start gives there, for the containers the
// recorder writes and the ones users import.
TEST_F(PlaybackMixerTest, SeeksAreExact)
{
    struct Case {
        const char* name;
        QString file;
        // How far off a seek may land, in frames (1 ms for AAC, whose frames overlap).
        int64_t tolerance;
    };
    const Case cases[] = {
        {"WAV", noise(QStringLiteral("noise.wav"), 3.0, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}), 0},
        {"CAF", noise(QStringLiteral("noise.caf"), 3.0, {QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")}), 0},
        {"AAC", recordedNoise(QStringLiteral("noise.m4a"), 3.0), kRate / 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> whole = decodeAllFloat(c.file, kRate, 1);
        ASSERT_GT(whole.size(), size_t(2.5 * kRate));
        AudioFileReader reader;
        ASSERT_TRUE(reader.open(c.file, kRate, 1, AudioFileReader::SampleFormat::float32));
        // Forward and back, on and between codec frames.
        for (const int64_t target : {int64_t(72'011), int64_t(1024 * 37), int64_t(3), int64_t(2 * kRate + 777)}) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(reader.seek(target));
            std::vector<float> part;
            while (part.size() < 4800 && reader.read(part, 4800 - part.size())) {
            }
            part.resize(std::min<size_t>(part.size(), 4800));
            ASSERT_EQ(part.size(), 4800u);
            if (c.tolerance == 0) {
                double worst = 0;
                for (size_t i = 0; i < part.size(); ++i)
                    worst = std::max(worst, double(std::abs(part[i] - whole[size_t(target) + i])));
                EXPECT_LT(worst, 1.5 / 32768) << "not the samples at the target";
            } else {
                EXPECT_LE(std::abs(bestOffset(whole, part, target, 4 * c.tolerance) - target), c.tolerance);
            }
        }
    }
}

// A crash leaves the recorder's file without a closing index: its length comes from the
// packets that made it to the disk, and matches what decodes.
TEST_F(PlaybackMixerTest, LengthOfARecordingCutShort)
{
    const QString whole = recordedNoise(QStringLiteral("microphone.m4a"), 4.5);
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString cut = path(QStringLiteral("cut.m4a"));
    QFile cutFile(cut);
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    cutFile.write(bytes.left(bytes.size() * 2 / 3));
    cutFile.close();

    const auto composition = makePlaybackComposition({cut});
    ASSERT_TRUE(composition) << composition.error().toStdString();
    const double decoded = double(decodeAllFloat(cut, kRate, 1).size()) / kRate;
    ASSERT_GT(decoded, 1.0);
    ASSERT_LT(decoded, 4.0);
    // Within one AAC frame.
    EXPECT_NEAR(composition->seconds(), decoded, 1024.0 / kRate);
}
