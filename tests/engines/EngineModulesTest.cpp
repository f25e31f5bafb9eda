/*
 * Checks that engine libraries enter the process only when an engine is asked for, taking the
 * process's own memory map as evidence. One test reads that map before any engine exists, again
 * after plain wrapper objects have come and gone, and once more with engines built through
 * makeEngine. The other asks the factory lookup for things it cannot supply and checks that it
 * fails, in two cases with an error naming what was missing.
 */
#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AacFileWriterEngine.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileReaderEngine.h"
#include "platform/audio/AudioTempo.h"
#include "platform/audio/AudioTempoEngine.h"
#include "platform/engines/EngineModules.h"
#include "platform/ocr/TesseractTextRecognizer.h"
#include "platform/ocr/TextRecognitionEngine.h"
#include "platform/speech/OnDeviceFileRecognizer.h"
#include "platform/speech/SpeechDecoderEngine.h"

#include <QFile>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kestrelink::platform;
using ::testing::HasSubstr;

namespace {

// The engine libraries this process has mapped, by file name without its version.
QStringList mappedEngineLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    // A placeholder instead of an empty list, so that an unreadable map fails the checks for no
    // engines rather than passing them.
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("<maps unreadable>")};
    // The slash ties the match to the start of a file name and the capture ends before ".so": a
    // path ending in "/libavcodec.so.1" gives "libavcodec".
    static const QRegularExpression engine(
        QStringLiteral("/(lib(?:avcodec|avformat|avfilter|avutil|swresample|tesseract|lept|pocketsphinx|sphinxbase))\\.so"));
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const auto match = engine.match(QString::fromUtf8(line));
        // A library is usually mapped in several segments, each on its own line, so repeats are
        // dropped.
        if (match.hasMatch() && !found.contains(match.captured(1)))
            found.append(match.captured(1));
    }
    found.sort();
    return found;
}

} // namespace

// Declared first, so that it runs before anything in this process asks for an engine.
TEST(EngineModules, EnginesAreMappedOnFirstUseOnly)
{
    EXPECT_EQ(mappedEngineLibraries(), QStringList()) << "a library of the program links an engine";
    {
        // Objects that only may use an engine load none.
        AacFileWriter writer;
        AudioFileReader reader;
        AudioTempo tempo;
        EXPECT_TRUE(tempo.open(48000, 2, 1.0)) << "normal speed needs no filter";
        TesseractTextRecognizer textRecognizer;
        OnDeviceFileRecognizer speechRecognizer;
    }
    EXPECT_EQ(mappedEngineLibraries(), QStringList());

    auto writer = makeEngine<AacFileWriterEngine>();
    ASSERT_TRUE(writer) << writer.error().toStdString();
    auto reader = makeEngine<AudioFileReaderEngine>();
    ASSERT_TRUE(reader) << reader.error().toStdString();
    auto tempo = makeEngine<AudioTempoEngine>();
    ASSERT_TRUE(tempo) << tempo.error().toStdString();
    auto textEngine = makeEngine<TextRecognitionEngine>();
    ASSERT_TRUE(textEngine) << textEngine.error().toStdString();
    auto decoder = makeEngine<SpeechDecoderEngine>();
    ASSERT_TRUE(decoder) << decoder.error().toStdString();
    const QStringList mapped = mappedEngineLibraries();
    // Looks for each name rather than comparing whole lists, because engines also pull in
    // libraries they depend on, such as libavutil.
    for (const char* library : {"libavcodec", "libavformat", "libavfilter", "libtesseract", "libpocketsphinx"})
        EXPECT_TRUE(mapped.contains(QLatin1String(library))) << library;
}

TEST(EngineModules, MissingModuleOrFactoryIsAnError)
{
    const auto absent = engines::factory("absent", "kestrelink_make_AacFileWriterEngine");
    ASSERT_FALSE(absent);
    EXPECT_THAT(absent.error().toStdString(), HasSubstr("absent engine cannot be loaded"));

    // The module name is now one that is expected to load, so the error has to name the factory
    // instead.
    const auto unknown = engines::factory("ffmpeg", "kestrelink_make_NoSuchEngine");
    ASSERT_FALSE(unknown);
    EXPECT_THAT(unknown.error().toStdString(), HasSubstr("kestrelink_make_NoSuchEngine"));

    // The module of one family makes none of another's engines.
    EXPECT_FALSE(engines::factory("ffmpeg", "kestrelink_make_SpeechDecoderEngine"));
}
