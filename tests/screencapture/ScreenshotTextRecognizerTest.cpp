#include "app/assistant/ScreenshotTextRecognizer.h"
#include "platform/ocr/TesseractTextRecognizer.h"
#include "tests/screencapture/TextPicture.h"
#include "tests/support/TestHelpers.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Expects exactly one result, so it does not suit a recognition that gets cancelled. Callers that
// want to inspect the engine afterwards pass their own and keep a share of it.
ScreenshotTextRecognizer::Result recognize(const QImage& image,
                                           std::shared_ptr<platform::TextRecognizer> engine
                                           = platform::makeTextRecognizer())
{
    auto future = ScreenshotTextRecognizer::recognizeText(image, std::move(engine));
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 120s));
    EXPECT_EQ(future.resultCount(), 1);
    return future.result();
}

// Lower case with runs of white space collapsed, so that a line break read as a space
// or a stray double space does not fail a match.
QString normalised(const QString& text)
{
    return text.toLower().simplified();
}

// Reports the thread it was asked on and hands back fixed lines.
class ThreadRecordingRecognizer final : public platform::TextRecognizer {
public:
    std::expected<QStringList, platform::TextRecognitionError>
    recognizeLines(const QImage&, const std::function<bool()>&) override
    {
        // Runs on the worker while the test reads the value on its own thread, which is why the
        // field is atomic.
        thread = QThread::currentThread();
        // The outer spaces are deliberate: they would vanish if the lines were trimmed before
        // being joined.
        return QStringList{QStringLiteral(" first "), QStringLiteral("second")};
    }
    std::atomic<QThread*> thread{nullptr};
};

} // namespace

TEST(ScreenshotTextRecognizer, ReadsPaintedLinesBackInOrder)
{
    const QImage picture = textPicture({QStringLiteral("Quarterly report for the garden club"),
                                        QStringLiteral("Invoice number 4711 is overdue"),
                                        QStringLiteral("Please reply before Friday")},
                                       QSize(900, 220));
    const auto text = recognize(picture);
    ASSERT_TRUE(text.has_value()) << qPrintable(ScreenshotTextRecognizer::description(text.error()));
    const QString read = normalised(*text);
    // Looks for fragments rather than whole lines, so one misread character elsewhere does not
    // fail the test.
    EXPECT_TRUE(read.contains(QStringLiteral("quarterly report"))) << qPrintable(*text);
    EXPECT_TRUE(read.contains(QStringLiteral("4711"))) << qPrintable(*text);
    EXPECT_TRUE(read.contains(QStringLiteral("before friday"))) << qPrintable(*text);
    // Separate lines come back as separate lines, top to bottom.
    const QStringList lines = text->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Empty parts were skipped, so these are lines with content. More than 3 are accepted in case
    // the engine splits one.
    ASSERT_GE(lines.size(), 3) << qPrintable(*text);
    // indexOf gives -1 for a missing word, which would pass as "earlier". The contains checks
    // above report that case.
    EXPECT_LT(read.indexOf(QStringLiteral("quarterly")), read.indexOf(QStringLiteral("4711")));
    EXPECT_LT(read.indexOf(QStringLiteral("4711")), read.indexOf(QStringLiteral("friday")));
}

TEST(ScreenshotTextRecognizer, ReadsLightTextOnADarkBackground)
{
    const QImage picture = textPicture({QStringLiteral("Meeting moved to Thursday")},
                                       QSize(600, 80), 22, QColor(230, 230, 230), QColor(30, 30, 40));
    const auto text = recognize(picture);
    ASSERT_TRUE(text.has_value()) << qPrintable(ScreenshotTextRecognizer::description(text.error()));
    EXPECT_TRUE(normalised(*text).contains(QStringLiteral("thursday"))) << qPrintable(*text);
}

TEST(ScreenshotTextRecognizer, PicturesWithoutTextGiveNoText)
{
    // One picture is perfectly plain, the other has strong edges but no letters, so shapes alone
    // must not be taken for text.
    QImage white(640, 360, QImage::Format_RGB32);
    white.fill(Qt::white);
    QImage blocks(640, 360, QImage::Format_RGB32);
    blocks.fill(QColor(40, 90, 160));
    {
        // The scope ends the painting before the image is copied into the list below.
        QPainter painter(&blocks);
        painter.fillRect(QRect(40, 40, 200, 120), QColor(240, 200, 60));
        painter.fillRect(QRect(320, 180, 260, 140), QColor(20, 20, 20));
    }
    for (const QImage& picture : {white, blocks}) {
        const auto text = recognize(picture);
        ASSERT_FALSE(text.has_value()) << qPrintable(*text);
        EXPECT_EQ(ScreenshotTextRecognizer::description(text.error()),
                  QStringLiteral("No readable text in this capture. Choose Claude, OpenAI, or "
                                 "Gemini in Settings to ask about images."));
    }
}

TEST(ScreenshotTextRecognizer, RunsOffTheCallingThreadAndJoinsTheEngineLines)
{
    auto engine = std::make_shared<ThreadRecordingRecognizer>();
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const auto text = recognize(picture, engine);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, QStringLiteral(" first \nsecond"));
    // Without this, an engine that was never asked would leave the null pointer, and the
    // comparison below would pass for the wrong reason.
    ASSERT_NE(engine->thread.load(), nullptr);
    EXPECT_NE(engine->thread.load(), QThread::currentThread());
}

TEST(ScreenshotTextRecognizer, MissingLanguageDataIsTheEnginesFailurePassedOn)
{
    // An existing but empty directory, so the engine finds no language data in it. It must live as
    // long as the engine, since its destructor removes the directory.
    QTemporaryDir emptyData;
    auto engine = std::make_shared<platform::TesseractTextRecognizer>(emptyData.path());
    const auto text = recognize(textPicture({QStringLiteral("Hello")}, QSize(300, 60)), engine);
    ASSERT_FALSE(text.has_value());
    // The error is a variant. get_if gives null if it holds another kind of error, such as the one
    // for a picture without text.
    const auto* failure = std::get_if<platform::TextRecognitionError>(&text.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(*failure, platform::TextRecognitionError::engineUnavailable);
    EXPECT_FALSE(ScreenshotTextRecognizer::description(text.error()).isEmpty());
}

TEST(TesseractTextRecognizer, StopsWhenCancelledWhileItWorks)
{
    // A long page gives the engine enough work to ask again before it finishes.
    QStringList lines;
    for (int i = 0; i < 30; ++i)
        lines.append(QStringLiteral("Line %1 of a long page of text to read").arg(i));
    const QImage page = textPicture(lines, QSize(1200, 1400));
    // The first question comes before the engine starts; every later one is the engine's
    // own, asked while it recognises words.
    std::atomic<int> asked{0};
    platform::TesseractTextRecognizer engine;
    // fetch_add returns the count before the increment: the first question gets 0 and the answer
    // "go on", the second gets 1 and the answer "stop".
    const auto result = engine.recognizeLines(page, [&] { return asked.fetch_add(1) >= 1; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), platform::TextRecognitionError::cancelled);
    EXPECT_GE(asked.load(), 2) << "the engine never asked whether to stop";
}

TEST(ScreenshotTextRecognizer, ACancelledRecognitionDeliversNothing)
{
    QStringList lines;
    for (int i = 0; i < 30; ++i)
        lines.append(QStringLiteral("Line %1 of a long page of text to read").arg(i));
    // The page is long so that the cancel on the next line arrives before the recognition can
    // finish.
    auto future = ScreenshotTextRecognizer::recognizeText(textPicture(lines, QSize(1200, 1400)));
    future.cancel();
    // A cancelled future still has to reach its finished state. Only then is the result count
    // final.
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 120s));
    EXPECT_TRUE(future.isCanceled());
    // The count is read instead of calling result(), which needs a result to return.
    EXPECT_EQ(future.resultCount(), 0);
}
