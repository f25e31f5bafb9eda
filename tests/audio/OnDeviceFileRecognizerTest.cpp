/*
 * Runs audio files through the on-device speech recognizer and checks the text or the error that
 * comes back. The fixture turns the recognizer's callback into a plain return value: it starts a
 * request, waits until the callback has stored a result and hands that to the test. Tests about
 * cancelling, destruction or several requests at once build their own recognizer, because the
 * fixture's lives for just one request. A decoder instance is shared across recognizers, so the
 * tests also check that earlier audio, or its release when idle, leaves later results unchanged.
 */
#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioFileReader.h"
#include "core/dictation/DictationError.h"
#include "platform/speech/OnDeviceFileRecognizer.h"
#include "platform/speech/SharedSpeechDecoder.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrelink;
using namespace kestrelink::platform;
using kestrelink::test::waitUntil;

namespace {

// The packaged model reads these five sentences at about 31 % word errors; more than 40 %
// means the audio reached it damaged (wrong rate, clipped, cut short).
constexpr double kWordErrorRateLimit = 0.40;

// Loading the model alone takes seconds on a slow machine.
constexpr auto kRecognitionTimeout = std::chrono::minutes(3);

// Reference and hypothesis both pass through here, so case and spacing never count as errors.
// Punctuation stays attached to its word, and blank text gives an empty list.
QStringList words(const QString& text)
{
    return text.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Word-level edit distance.
int wordErrors(const QStringList& reference, const QStringList& hypothesis)
{
    // One row of the distance table is enough: row[j] is the distance between the reference words
    // handled so far and the first j heard words. The extra column stands for no heard words, so
    // an empty hypothesis costs one error per reference word.
    std::vector<int> row(size_t(hypothesis.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        // Holds the previous row's value at j - 1, which the loop has already overwritten in the
        // row by the time the substitution needs it.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= hypothesis.size(); ++j) {
            const int above = row[size_t(j)];
            const int substitution = diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            // The cheapest of a missed word, an added word and a match or substitution. For
            // reference "go forward ten" heard as "go ten", the row goes from 0 1 2 to 1 0 1, then
            // 2 1 1, then 3 2 1: one error, the missed "forward".
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, substitution});
            diagonal = above;
        }
    }
    return row.back();
}

class OnDeviceFileRecognizerTest : public ::testing::Test {
protected:
    OnDeviceFileRecognizer::Result recognize(const QString& file,
                                             OnDeviceFileRecognizer::Options options = {})
    {
        // A locale equal to the process default counts as not given and is replaced by US English,
        // the language of the recordings.
        if (options.locale == QLocale())
            options.locale = QLocale(QLocale::English, QLocale::UnitedStates);
        OnDeviceFileRecognizer recognizer(options);
        std::optional<OnDeviceFileRecognizer::Result> result;
        recognizer.recognize(file, [&](const OnDeviceFileRecognizer::Result& r) { result = r; });
        // ASSERT macros work only in functions returning void, so a timeout is recorded here
        // without leaving the function. The fallback below then gives the caller an error to stop
        // on instead of an empty optional.
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, kRecognitionTimeout));
        return result.value_or(std::unexpected(OnDeviceRecognitionError::recognizerFailed));
    }

    // Builds the clip on first use and hands out the same file for the rest of the test. The raw
    // recording has no header, so its rate, 16 kHz, has to be stated when the WAV is written.
    QString goForwardWav()
    {
        const QString path = dir.filePath(QStringLiteral("goforward.wav"));
        if (!QFile::exists(path)) {
            const auto samples = test::readRawPcm(test::pocketsphinxTestData(QStringLiteral("goforward.raw")));
            EXPECT_FALSE(samples.empty());
            EXPECT_TRUE(test::writeWav(path, samples, 16000));
        }
        return path;
    }

    // GoogleTest builds a new fixture for each test, so files made here are never seen by another
    // test.
    QTemporaryDir dir;
};

} // namespace

TEST_F(OnDeviceFileRecognizerTest, PackagedRecordingIsRecognisedExactly)
{
    const auto result = recognize(goForwardWav());
    ASSERT_TRUE(result) << errorDescription(result.error()).toStdString();
    // Compared as std::string so that a failure prints readable text.
    EXPECT_EQ(result->toStdString(), "go forward ten meters");
}

TEST_F(OnDeviceFileRecognizerTest, CompressedRecordingAtAnotherRateIsRecognised)
{
    // What the recorder writes: AAC at 44.1 kHz in a fragmented ".m4a".
    auto pcm = AudioFileReader::decodeAll(goForwardWav(), 44100, 1);
    ASSERT_TRUE(pcm) << pcm.error().toStdString();
    std::vector<float> samples(pcm->size());
    // Dividing by 32768 maps the 16-bit range to -1.0 up to just below 1.0: -32768 becomes -1.0
    // and 16384 becomes 0.5.
    std::transform(pcm->begin(), pcm->end(), samples.begin(), [](int16_t s) { return float(s) / 32768.0f; });
    const QString m4a = dir.filePath(QStringLiteral("goforward.m4a"));
    AacFileWriter writer;
    ASSERT_TRUE(writer.open(m4a, {}));
    ASSERT_TRUE(writer.write(samples.data(), samples.size()));
    // The writer is still in scope while the file is read below, so the file has to be completed
    // explicitly and not left to the destructor.
    ASSERT_TRUE(writer.finish());

    const auto result = recognize(m4a);
    ASSERT_TRUE(result) << errorDescription(result.error()).toStdString();
    EXPECT_EQ(result->toStdString(), "go forward ten meters");
}

TEST_F(OnDeviceFileRecognizerTest, ReadSpeechStaysWithinItsWordErrorRate)
{
    // Five sentences read from a novel, with their transcripts.
    QFile transcripts(test::pocketsphinxTestData(QStringLiteral("librivox/transcription")));
    ASSERT_TRUE(transcripts.open(QIODevice::ReadOnly));
    // Captures the sentence and then the recording's name: "<s> go on </s> (clip1)" gives "go on"
    // and "clip1", which leads to librivox/clip1.wav.
    const QRegularExpression line(QStringLiteral("^<s> (.*) </s> \\((.*)\\)$"));
    int errors = 0;
    int referenceWords = 0;
    int files = 0;
    for (const QString& entry : QString::fromUtf8(transcripts.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Trimming drops a carriage return or stray blanks at the line's end, which would keep the
        // pattern from matching.
        const auto match = line.match(entry.trimmed());
        ASSERT_TRUE(match.hasMatch()) << entry.toStdString();
        const QString wav = test::pocketsphinxTestData(QStringLiteral("librivox/%1.wav").arg(match.captured(2)));
        const auto result = recognize(wav);
        ASSERT_TRUE(result) << errorDescription(result.error()).toStdString();
        const QStringList reference = words(match.captured(1));
        const int fileErrors = wordErrors(reference, words(*result));
        // Printed for passing runs too, so that a rise in the total can be traced to its sentence.
        std::printf("%s\n  heard: %s\n  errors %d of %lld\n", qPrintable(match.captured(2)),
                    qPrintable(*result), fileErrors, static_cast<long long>(reference.size()));
        // Errors and words are summed over all files before dividing, so long sentences weigh
        // more. 1 error in 4 words and 6 in 16 make 7 / 20 = 0.35, not the mean of the two rates,
        // 0.3125.
        errors += fileErrors;
        referenceWords += int(reference.size());
        ++files;
    }
    // Also stops a transcript without entries, which would skip the loop and leave zero divided by
    // zero.
    ASSERT_EQ(files, 5);
    const double wordErrorRate = double(errors) / double(referenceWords);
    std::printf("word error rate %.3f\n", wordErrorRate);
    EXPECT_LE(wordErrorRate, kWordErrorRateLimit);
}

TEST_F(OnDeviceFileRecognizerTest, SilenceGivesAnEmptyText)
{
    const QString path = dir.filePath(QStringLiteral("silence.wav"));
    // 32000 zero samples, two seconds at 16 kHz. Hearing nothing must count as a success with
    // empty text, not as an error.
    ASSERT_TRUE(test::writeWav(path, std::vector<int16_t>(2 * 16000, 0), 16000));
    const auto result = recognize(path);
    ASSERT_TRUE(result) << errorDescription(result.error()).toStdString();
    EXPECT_EQ(result->toStdString(), "");
}

// Every recognition starts from the state the model was loaded in: what the decoder heard
// before (two minutes of a silent microphone, a burst of loud noise, the recording itself)
// changes nothing in how the next file is heard. A quiet take, spoken far from the
// microphone, is where a decoder that carries anything over hears differently.
TEST_F(OnDeviceFileRecognizerTest, TheSameClipIsHeardAlikeAfterLongSilenceOrLoudNoise)
{
    // sox expects its output file before the effects, so the path can't simply be appended: "OUT"
    // marks its place in the arguments. The list is copied first because replaceInStrings changes
    // it in place.
    auto sox = [&](const QString& name, const QStringList& arguments) {
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(test::runFixtureTool(QStringLiteral("sox"), QStringList(arguments).replaceInStrings(QStringLiteral("OUT"), path),
                                         &error))
            << error.toStdString();
        return path;
    };
    const QString clip = goForwardWav();
    // A factor of 0.02 lowers the level by about 34 dB.
    const QString quiet = sox(QStringLiteral("quiet.wav"), {clip, QStringLiteral("OUT"), QStringLiteral("vol"), QStringLiteral("0.02")});
    // "-n" gives sox no input file. Silence from it has no end of its own, so "trim 0 120" below
    // sets the length; for the noise, "synth 8" does.
    const QStringList generated{QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("OUT")};
    const std::vector<std::pair<const char*, QString>> before{
        {"nothing but the clip", clip},
        {"two minutes of silence",
         sox(QStringLiteral("silence.wav"), generated + QStringList{QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("120")})},
        {"loud noise", sox(QStringLiteral("noise.wav"), generated + QStringList{QStringLiteral("synth"), QStringLiteral("8"),
                                                                                QStringLiteral("whitenoise"), QStringLiteral("vol"),
                                                                                QStringLiteral("0.8")})},
    };
    // Both baselines are taken before any of the disturbances. The quiet take's wording isn't
    // fixed, as it only has to come out the same each time.
    const auto first = recognize(clip);
    const auto firstQuiet = recognize(quiet);
    ASSERT_TRUE(first && firstQuiet);
    EXPECT_EQ(first->toStdString(), "go forward ten meters");
    for (const auto& [name, file] : before) {
        SCOPED_TRACE(name);
        // Only success matters here: noise may well be heard as some words.
        ASSERT_TRUE(recognize(file));
        const auto again = recognize(clip);
        ASSERT_TRUE(again) << errorDescription(again.error()).toStdString();
        EXPECT_EQ(again->toStdString(), first->toStdString());
        const auto quietAgain = recognize(quiet);
        ASSERT_TRUE(quietAgain) << errorDescription(quietAgain.error()).toStdString();
        EXPECT_EQ(quietAgain->toStdString(), firstQuiet->toStdString());
    }
}

TEST_F(OnDeviceFileRecognizerTest, MissingModelIsReportedAsUnavailable)
{
    const QString empty = dir.filePath(QStringLiteral("models"));
    QDir().mkpath(empty);
    auto withoutModels = recognize(goForwardWav(), {empty, QLocale(QLocale::English, QLocale::UnitedStates)});
    // Checked before error() is called, because reading the error of an expected that holds a
    // value is undefined behaviour.
    ASSERT_FALSE(withoutModels);
    EXPECT_EQ(withoutModels.error(), OnDeviceRecognitionError::unavailable);
    EXPECT_EQ(errorDescription(withoutModels.error()),
              errorDescription(DictationError::onDeviceRecognitionUnavailable));
    EXPECT_EQ(dictationError(withoutModels.error()), DictationError::onDeviceRecognitionUnavailable)
        << "a missing model is never reported as a microphone failure";

    // The empty model root is the one that serves English elsewhere in these tests, so the
    // language alone makes this fail. It relies on no German model being installed.
    auto german = recognize(goForwardWav(), {{}, QLocale(QLocale::German, QLocale::Germany)});
    ASSERT_FALSE(german);
    EXPECT_EQ(german.error(), OnDeviceRecognitionError::unavailable);

    // A model folder that lacks its language model is no model.
    const QString partial = dir.filePath(QStringLiteral("partial/en-us/en-us"));
    QDir().mkpath(partial);
    // With one real model file in place, the folder exists and isn't empty, so existence alone
    // can't be what findModel goes by.
    QFile::copy(QStringLiteral("/usr/share/pocketsphinx/model/en-us/en-us/mdef"), partial + QStringLiteral("/mdef"));
    EXPECT_EQ(OnDeviceFileRecognizer::findModel(dir.filePath(QStringLiteral("partial")),
                                                QLocale(QLocale::English, QLocale::UnitedStates)),
              std::nullopt);
}

TEST_F(OnDeviceFileRecognizerTest, LocalesFindTheirModel)
{
    const QString root = OnDeviceFileRecognizer::systemModelRoot();
    EXPECT_TRUE(OnDeviceFileRecognizer::findModel(root, QLocale(QLocale::English, QLocale::UnitedStates)));
    EXPECT_TRUE(OnDeviceFileRecognizer::findModel(root, QLocale(QLocale::English, QLocale::UnitedKingdom)))
        << "another variety of the same language";
    EXPECT_TRUE(OnDeviceFileRecognizer::findModel(root, QLocale::c())) << "a system without locale settings";
    // Another language must not fall back to English the way another variety of English does. This
    // holds only while no French model is installed under the root.
    EXPECT_FALSE(OnDeviceFileRecognizer::findModel(root, QLocale(QLocale::French, QLocale::France)));
}

TEST_F(OnDeviceFileRecognizerTest, UnreadableFileIsAnErrorNotAText)
{
    const QString path = dir.filePath(QStringLiteral("notes.m4a"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("these are not audio bytes");
    // Closing flushes the buffered bytes to disk before the recognizer opens the file by its path.
    file.close();
    const auto garbage = recognize(path);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error(), OnDeviceRecognitionError::unreadableAudio);

    const auto missing = recognize(dir.filePath(QStringLiteral("absent.m4a")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), OnDeviceRecognitionError::unreadableAudio);
    // Unlike a missing model, unreadable audio has no DictationError counterpart, yet it must
    // still have a description to show.
    EXPECT_EQ(dictationError(missing.error()), std::nullopt);
    EXPECT_FALSE(errorDescription(missing.error()).isEmpty());
}

TEST_F(OnDeviceFileRecognizerTest, CancellingStopsTheWork)
{
    // Three minutes of speech: far longer than the cancellation may take to be noticed.
    const auto speech = AudioFileReader::decodeAll(goForwardWav(), 16000, 1);
    ASSERT_TRUE(speech);
    std::vector<int16_t> longSpeech;
    // Appends whole clips until there are at least 2,880,000 samples, so the last copy may run a
    // little past three minutes.
    while (longSpeech.size() < size_t(180 * 16000))
        longSpeech.insert(longSpeech.end(), speech->begin(), speech->end());
    const QString path = dir.filePath(QStringLiteral("long.wav"));
    ASSERT_TRUE(test::writeWav(path, longSpeech, 16000));

    OnDeviceFileRecognizer recognizer({{}, QLocale(QLocale::English, QLocale::UnitedStates)});
    std::optional<OnDeviceFileRecognizer::Result> first;
    std::optional<OnDeviceFileRecognizer::Result> second;
    recognizer.recognize(path, [&](const auto& r) { first = r; });
    recognizer.recognize(path, [&](const auto& r) { second = r; });
    // Both requests count from the moment they are made, whether or not the second is still
    // waiting for its turn.
    EXPECT_EQ(recognizer.runningCount(), 2);
    recognizer.cancel();
    // Cancelling doesn't swallow the callbacks: each request still reports once, with the
    // cancelled error. The outer optional tells that the callback came, the expected inside it how
    // the request ended.
    ASSERT_TRUE(waitUntil([&] { return first && second; }, kRecognitionTimeout));
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error(), OnDeviceRecognitionError::cancelled);
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error(), OnDeviceRecognitionError::cancelled);
    EXPECT_EQ(recognizer.runningCount(), 0);

    // The recognizer still works after a cancel.
    std::optional<OnDeviceFileRecognizer::Result> after;
    recognizer.recognize(goForwardWav(), [&](const auto& r) { after = r; });
    ASSERT_TRUE(waitUntil([&] { return after.has_value(); }, kRecognitionTimeout));
    ASSERT_TRUE(*after);
    EXPECT_EQ((*after)->toStdString(), "go forward ten meters");
}

TEST_F(OnDeviceFileRecognizerTest, ResultsAreDroppedWhenTheRecognizerIsGone)
{
    // Declared outside the inner scope, so a callback arriving after the recognizer's destruction
    // would still write to a live variable and be noticed.
    bool called = false;
    {
        OnDeviceFileRecognizer recognizer({{}, QLocale(QLocale::English, QLocale::UnitedStates)});
        recognizer.recognize(goForwardWav(), [&](const auto&) { called = true; });
    }
    // Gives a late result the chance to be delivered; without a running event loop the flag could
    // stay false for the wrong reason.
    test::spinEventLoop(std::chrono::milliseconds(500));
    EXPECT_FALSE(called);
}

TEST_F(OnDeviceFileRecognizerTest, IdleDecoderIsFreedButNeverWhileInUse)
{
    SharedSpeechDecoder& shared = SharedSpeechDecoder::instance();
    // Releases fall due while the next recognitions still wait for their turn or run.
    shared.setIdleRelease(std::chrono::milliseconds(1));
    // The shared instance outlives this test, so the default must come back even when an ASSERT
    // returns early.
    const auto restore = qScopeGuard([&] { shared.setIdleRelease(SharedSpeechDecoder::kDefaultIdleRelease); });

    OnDeviceFileRecognizer recognizer({{}, QLocale(QLocale::English, QLocale::UnitedStates)});
    // Sized up front and never resized, because each callback keeps a reference to its own
    // element.
    std::vector<std::optional<OnDeviceFileRecognizer::Result>> results(3);
    for (auto& result : results)
        recognizer.recognize(goForwardWav(), [&result](const auto& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return std::ranges::all_of(results, [](const auto& r) { return r.has_value(); }); },
                          kRecognitionTimeout));
    for (const auto& result : results) {
        ASSERT_TRUE(*result) << errorDescription(result->error()).toStdString();
        EXPECT_EQ((*result)->toStdString(), "go forward ten meters");
    }
    EXPECT_TRUE(waitUntil([&] { return !shared.isLoaded(); }, std::chrono::seconds(10)))
        << "an unused decoder stayed loaded";

    // The decoder has just been released, so this request has to load it again and still hear the
    // same text.
    const auto again = recognize(goForwardWav());
    ASSERT_TRUE(again) << errorDescription(again.error()).toStdString();
    EXPECT_EQ(again->toStdString(), "go forward ten meters");
}
