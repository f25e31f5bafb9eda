/*
 * Checks how pictures are scaled and encoded, which quick actions are offered, how text lines are
 * joined and how mouse input becomes a rectangle. The tests call static or free functions with
 * made-up pictures, strings and geometry, so they neither grab the screen nor show a picker.
 * twoColourPicture supplies the pictures, and near compares colours that scaling or JPEG coding
 * may have shifted slightly. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include "app/assistant/ScreenCaptureService.h"
#include "app/assistant/ScreenPickerOverlay.h"
#include "app/assistant/ScreenshotQuickActions.h"
#include "app/assistant/ScreenshotTextRecognizer.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

using namespace kestrelink;

namespace {

// Left half red, right half blue, so that scaling can be checked for flips and crops.
QImage twoColourPicture(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::red);
    QPainter painter(&image);
    // The width is taken as the remainder so that an odd width leaves no red column at the right:
    // for width 3, blue starts at 1 and is 2 wide.
    painter.fillRect(QRect(width / 2, 0, width - width / 2, height), Qt::blue);
    return image;
}

// Compares channel by channel and leaves alpha out. With the default tolerance, a red of 243 still
// matches 255 while 242 does not.
bool near(QColor actual, QColor expected, int tolerance = 12)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

} // namespace

TEST(ScreenshotScaling, KeepsOrShrinksToTheLongerSideWithHalvesRoundedAway)
{
    struct Case {
        QSize in;
        QSize out;
    };
    // The shorter side is scaled by 1600 over the longer one: 1800 * 1600 / 3200 = 900. The 3200 x
    // 5 case tells the rounding modes apart, because rounding halves to even would give 2 instead
    // of 3.
    const Case cases[] = {
        {{3200, 1800}, {1600, 900}},
        {{1600, 1000}, {1600, 1000}},
        {{2000, 3}, {1600, 2}},     // 2.4 rounds down
        {{3, 2000}, {2, 1600}},     // portrait alike
        {{1601, 1601}, {1600, 1600}},
        {{3200, 5}, {1600, 3}},     // 2.5 rounds away from zero
        {{800, 20}, {800, 20}},     // never enlarged
    };
    for (const Case& c : cases) {
        // A picture already within the limit must also come back as a value, so an empty result
        // means failure and never "nothing to do".
        const auto scaled = ScreenCaptureService::downscaled(twoColourPicture(c.in.width(), c.in.height()), 1600);
        ASSERT_TRUE(scaled.has_value()) << c.in.width() << "x" << c.in.height();
        EXPECT_EQ(scaled->size(), c.out) << c.in.width() << "x" << c.in.height();
    }
}

TEST(ScreenshotScaling, DropsAlphaAndKeepsThePictureInPlace)
{
    // The pixels are opaque, but the format has an alpha channel, and it is the format that
    // hasAlphaChannel reports on.
    const QImage source = twoColourPicture(3200, 400, QImage::Format_ARGB32);
    const auto scaled = ScreenCaptureService::downscaled(source, 1600);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_FALSE(scaled->hasAlphaChannel());
    // The result is 1600 x 200 with the colour border at x = 800. Probes 10 pixels from either
    // edge stay clear of the blended border and would swap colours if the picture were mirrored.
    EXPECT_TRUE(near(scaled->pixelColor(10, 100), Qt::red));
    EXPECT_TRUE(near(scaled->pixelColor(1590, 100), Qt::blue));
}

TEST(ScreenshotScaling, ASideThatWouldVanishGivesNoPicture)
{
    // 10000 x 1 would need a height of 0.16 pixels: there is no such picture, and the
    // caller keeps the unscaled one.
    const QImage strip = twoColourPicture(10000, 1);
    EXPECT_FALSE(ScreenCaptureService::downscaled(strip, 1600).has_value());
    // makeScreenshot has to survive the empty result of downscaled, so a strip this thin is still
    // delivered at full length although it exceeds 1600.
    const auto screenshot = ScreenCaptureService::makeScreenshot(strip);
    ASSERT_TRUE(screenshot.has_value());
    EXPECT_EQ(screenshot->cgImage.size(), QSize(10000, 1));
}

TEST(ScreenshotAttachment, IsAJpegOfTheScaledPictureAtQuality82)
{
    const QImage picture = twoColourPicture(3200, 1800);
    const auto screenshot = ScreenCaptureService::makeScreenshot(picture);
    ASSERT_TRUE(screenshot.has_value());
    EXPECT_EQ(screenshot->attachment.mediaType, QStringLiteral("image/jpeg"));
    EXPECT_EQ(screenshot->cgImage.size(), QSize(1600, 900));
    EXPECT_EQ(screenshot->image.size(), QSize(1600, 900));
    // A ratio of 1.0 makes the logical size equal the pixel size, so the picture is not shown
    // smaller on a high-density screen.
    EXPECT_EQ(screenshot->image.devicePixelRatio(), 1.0);

    // QBuffer takes a pointer to a mutable array, and the screenshot is const, hence the copy. It
    // has to outlive the buffer and the reader.
    QByteArray data = screenshot->attachment.data;
    ASSERT_TRUE(data.startsWith("\xFF\xD8\xFF")) << "not a JPEG stream";
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "jpeg");
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull()) << qPrintable(reader.errorString());
    EXPECT_EQ(decoded.size(), QSize(1600, 900));
    // JPEG is lossy, so the colours are compared with a tolerance, far from the border at x = 800.
    EXPECT_TRUE(near(decoded.pixelColor(100, 450), Qt::red));
    EXPECT_TRUE(near(decoded.pixelColor(1500, 450), Qt::blue));

    // The quality is the one encoding setting there is: the same picture at 82 must come
    // out byte for byte.
    QByteArray expected;
    QBuffer expectedBuffer(&expected);
    expectedBuffer.open(QIODevice::WriteOnly);
    // Encodes the already scaled cgImage rather than the source picture, so the comparison depends
    // on the encoder settings and not on the scaling.
    ASSERT_TRUE(screenshot->cgImage.save(&expectedBuffer, "JPEG", 82));
    EXPECT_EQ(screenshot->attachment.data, expected);
}

TEST(ScreenshotAttachment, SmallPictureKeepsItsPixels)
{
    const QImage picture = twoColourPicture(640, 360);
    const auto screenshot = ScreenCaptureService::makeScreenshot(picture);
    ASSERT_TRUE(screenshot.has_value());
    // QImage equality covers size, format and pixels, so even a harmless-looking format conversion
    // of a small picture would fail here.
    EXPECT_EQ(screenshot->cgImage, picture);
}

TEST(ScreenshotAttachment, NoPictureGivesNoScreenshot)
{
    // A default-constructed QImage is null. The refusal is an empty optional, not a screenshot
    // with an empty attachment.
    EXPECT_FALSE(ScreenCaptureService::makeScreenshot(QImage()).has_value());
}

TEST(ScreenshotQuickActions, FourFixedActionsWithStableIdentifiers)
{
    struct Expected {
        const char* name;
        const char* icon;
        const char* prompt;
    };
    // Compared by index below, so the order of the actions is fixed as well as their wording.
    const Expected expected[] = {
        {"Translate to English", "character.book.closed",
         "Translate all the text in this screenshot to English, keeping its structure"},
        {"Explain", "questionmark.bubble",
         "In English, explain what this screenshot says and whether I need to do anything"},
        {"Draft reply", "arrowshape.turn.up.left",
         "Write a short, polite reply to the message in this screenshot, in the same language "
         "as the message. Then add a line containing only --- and, below it, an English "
         "translation of your reply"},
        {"Summarize", "list.bullet",
         "Summarize this screenshot in English as a few short bullet points"},
    };
    // First use may come from any thread; every caller must see the same list.
    auto fromWorker = QtConcurrent::run([] { return screenshotQuickActions(); });
    // Called while the worker may still be inside its own first call. The result() below then
    // blocks until the worker is done.
    const QList<QuickAction> actions = screenshotQuickActions();
    EXPECT_EQ(fromWorker.result(), actions);

    // Must be fatal, because the loop indexes the list up to 3.
    ASSERT_EQ(actions.size(), 4);
    QSet<QUuid> ids;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(actions[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(actions[i].icon, QString::fromUtf8(expected[i].icon));
        EXPECT_EQ(actions[i].prompt, QString::fromUtf8(expected[i].prompt));
        // The extra parentheses keep the preprocessor from splitting the braced value at its
        // commas into further macro arguments.
        EXPECT_EQ(actions[i].buttonColor,
                  (ButtonColor{QStringLiteral("Default"), 128, 128, 128}));
        EXPECT_FALSE(actions[i].hasCustomColor());
        EXPECT_FALSE(actions[i].id.isNull());
        // A set drops duplicates, so two actions sharing an identifier would leave fewer than 4
        // entries.
        ids.insert(actions[i].id);
    }
    EXPECT_EQ(ids.size(), 4);
    EXPECT_EQ(screenshotQuickActions(), actions);
}

TEST(ScreenshotText, LinesJoinedInOrderAndOnlyTheEmptinessTestTrims)
{
    using R = ScreenshotTextRecognizer;
    // Outer spaces have to survive, and the null string has to remain as an empty line, which is
    // why the expected text has two line breaks before "end".
    const auto joined = R::joinLines({QStringLiteral("  Invoice 42"), QStringLiteral("Total: 10 "),
                                      QString(), QStringLiteral("end")});
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(*joined, QStringLiteral("  Invoice 42\nTotal: 10 \n\nend"));

    // No lines, one null line, and lines of white space alone: joining gives at most white space,
    // and each must count as no text.
    const QStringList blanks[] = {{}, {QString()}, {QStringLiteral("  "), QStringLiteral("\t\n")}};
    for (const QStringList& lines : blanks) {
        const auto result = R::joinLines(lines);
        // Must be fatal, because error() may not be called on a result that holds a value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(R::description(result.error()),
                  QStringLiteral("No readable text in this capture. Choose Claude, OpenAI, or "
                                 "Gemini in Settings to ask about images."));
    }
}

TEST(PickerSelection, DragsAndClicksSelectTheRightRectangle)
{
    const QRect screen(0, 0, 1920, 1080);
    // Starts where the first screen ends, so the cases on it show that points and rectangles are
    // in global coordinates.
    const QRect secondScreen(1920, 0, 1280, 1024);
    // Topmost first: a dialog above a large window.
    const QList<QRect> frames{QRect(300, 200, 200, 100), QRect(100, 100, 800, 600)};
    struct Case {
        const char* what;
        QPoint press;
        QPoint release;
        QRect onScreen;
        QRect selected;
    };
    // A drag from 10 to 110 is 100 wide, so the release point itself lies outside the selection.
    // Clipping works on the finished rectangle: from 1900 to 2100 on a screen 1920 wide leaves 20
    // columns, and from 1000 to 1200 on 1080 rows leaves 80.
    const Case cases[] = {
        {"drag down-right", {10, 20}, {110, 70}, screen, QRect(10, 20, 100, 50)},
        {"drag up-left", {110, 70}, {10, 20}, screen, QRect(10, 20, 100, 50)},
        {"drag past the screen edge is clipped", {1900, 1000}, {2100, 1200}, screen,
         QRect(1900, 1000, 20, 80)},
        {"drag on the second screen", {2000, 10}, {2100, 60}, secondScreen, QRect(2000, 10, 100, 50)},
        {"flat drag selects nothing", {10, 20}, {110, 20}, screen, QRect()},
        {"click takes the topmost window", {350, 250}, {352, 251}, screen, QRect(300, 200, 200, 100)},
        {"click beside it takes the one below", {150, 150}, {150, 150}, screen, QRect(100, 100, 800, 600)},
        {"click on bare desktop selects nothing", {1500, 900}, {1500, 900}, screen, QRect()},
        {"window reaching off screen is clipped", {150, 150}, {150, 150}, QRect(0, 0, 600, 400),
         QRect(100, 100, 500, 300)},
    };
    for (const Case& c : cases) {
        // With 10 as the third argument, moving by 2 and 1 pixels still counts as a click. Moving
        // 100 pixels along one axis is a drag even when it is flat, so it does not fall back to
        // the window beneath.
        const QRect selected = ScreenPickerOverlay::selectionFor(c.press, c.release, 10, frames, c.onScreen);
        // A null expectation means "nothing selected". It is tested with isEmpty because a flat
        // drag may yield a rectangle with a width but no height.
        if (c.selected.isNull())
            EXPECT_TRUE(selected.isEmpty()) << c.what;
        else
            EXPECT_EQ(selected, c.selected) << c.what;
    }
}
