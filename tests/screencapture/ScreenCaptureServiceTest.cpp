/*
 * Drives the screen capture service through its picker with simulated mouse and keyboard input, on
 * two made-up screens that lie side by side. Positions are global and in device-independent
 * pixels; the helpers find the overlay under a point and convert to its local coordinates.
 * Outcomes arrive through a callback after capture() has returned, so a typical test starts a
 * capture, waits for the picker, acts on an overlay and then waits for the outcome. The fixture's
 * fake grabber supplies the pictures, the window frames and, if asked, an error.
 */
#include "app/assistant/ScreenCaptureService.h"
#include "app/assistant/ScreenPickerOverlay.h"
#include "tests/screencapture/FakeScreenGrabber.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTest>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// 800 x 600: red, green, blue and yellow quarters.
QImage quarters()
{
    QImage image(800, 600, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 400, 300), Qt::red);
    painter.fillRect(QRect(400, 0, 400, 300), Qt::green);
    painter.fillRect(QRect(0, 300, 400, 300), Qt::blue);
    painter.fillRect(QRect(400, 300, 400, 300), Qt::yellow);
    return image;
}

// A screen of 400 x 300 device-independent pixels at twice the density: magenta with a
// cyan square at (100, 100)-(200, 200) in its own coordinates.
QImage denseScreen()
{
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    // The square is painted before the pixel ratio is set, so its coordinates are real pixels: 200
    // here is 100 on the screen. With the ratio set first, the painter would scale the rectangle
    // and double its size.
    QPainter(&image).fillRect(QRect(200, 200, 200, 200), Qt::cyan);
    image.setDevicePixelRatio(2.0);
    return image;
}

// Hidden overlays are left out, so one that is closed but not yet destroyed doesn't count.
QList<ScreenPickerOverlay*> visibleOverlays()
{
    QList<ScreenPickerOverlay*> overlays;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* overlay = qobject_cast<ScreenPickerOverlay*>(widget);
        if (overlay && overlay->isVisible())
            overlays.append(overlay);
    }
    return overlays;
}

// Returns null for a point outside the overlays. A rectangle that starts at 0 and is 800 wide ends
// at x = 799, so x = 800 belongs to the right-hand screen alone.
ScreenPickerOverlay* overlayAt(QPoint global)
{
    for (ScreenPickerOverlay* overlay : visibleOverlays()) {
        if (overlay->geometry().contains(global))
            return overlay;
    }
    return nullptr;
}

class ScreenCaptureServiceTest : public ::testing::Test {
protected:
    ScreenCaptureServiceTest()
    {
        grabber->screens = {{nullptr, QRect(0, 0, 800, 600), quarters()},
                            {nullptr, QRect(800, 0, 400, 300), denseScreen()}};
        // Topmost first: a small window over part of a larger one.
        grabber->frames = {QRect(500, 100, 200, 150), QRect(300, 200, 400, 300)};
        QObject::connect(&service, &ScreenCaptureService::pickerShown, [this] { ++shownCount; });
    }

    // Starts a capture and waits until its picker takes input.
    void startCapture()
    {
        // The counter is not reset between captures, so a second capture in the same test has to
        // wait for a rise above the earlier value.
        const int shownBefore = shownCount;
        service.capture([this](const ScreenCaptureOutcome& outcome) { outcomes.push_back(outcome); });
        ASSERT_TRUE(waitUntil([&] { return shownCount > shownBefore; }, 20s));
        ASSERT_NE(service.process(), nullptr);
    }

    // The whole gesture goes to the overlay where it began, even when it ends beyond that screen,
    // so the local end point may lie outside the widget. With equal points it becomes a plain
    // click.
    void drag(QPoint from, QPoint to)
    {
        ScreenPickerOverlay* overlay = overlayAt(from);
        ASSERT_NE(overlay, nullptr);
        const QPoint origin = overlay->geometry().topLeft();
        QTest::mousePress(overlay, Qt::LeftButton, {}, from - origin);
        QTest::mouseMove(overlay, (from + to) / 2 - origin);
        QTest::mouseMove(overlay, to - origin);
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to - origin);
    }

    // The reference points into outcomes and is no longer valid once the list is cleared or grows,
    // so finish with it before starting another capture. After a timeout a failed outcome is put
    // in, which gives front() something to return.
    const ScreenCaptureOutcome& awaitOutcome()
    {
        EXPECT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 20s));
        if (outcomes.empty())
            outcomes.push_back(ScreenCaptureOutcome::failed(QStringLiteral("no outcome")));
        return outcomes.front();
    }

    // Must be declared before the service, which takes it in its initializer. Because the two
    // share it, a test can change the screens or the error between captures.
    std::shared_ptr<FakeScreenGrabber> grabber = std::make_shared<FakeScreenGrabber>();
    ScreenCaptureService service{grabber};
    std::vector<ScreenCaptureOutcome> outcomes;
    int shownCount = 0;
};

} // namespace

TEST_F(ScreenCaptureServiceTest, DraggedRegionBecomesTheScreenshot)
{
    startCapture();
    EXPECT_EQ(visibleOverlays().size(), 2) << "one overlay per screen";
    // The 100 x 100 region is centred on (400, 300), where the four colours meet, so a shift by
    // even one pixel would change the picture.
    drag({350, 250}, {450, 350});
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(outcome.message());
    const CapturedScreenshot& shot = *outcome.screenshot();
    EXPECT_EQ(shot.cgImage, quarters().copy(350, 250, 100, 100));
    EXPECT_EQ(shot.image.size(), QSize(100, 100));
    EXPECT_EQ(shot.attachment.mediaType, QStringLiteral("image/jpeg"));
    // JPEG loses detail, so only the size of the attachment is compared; the exact pixels are
    // checked on cgImage above.
    EXPECT_EQ(QImage::fromData(shot.attachment.data, "JPEG").size(), QSize(100, 100));
    EXPECT_EQ(service.process(), nullptr);
    EXPECT_TRUE(waitUntil([] { return visibleOverlays().isEmpty(); }));
}

TEST_F(ScreenCaptureServiceTest, DenseScreenGivesItsFullPixelResolution)
{
    startCapture();
    // (850, 50)-(1050, 250) is (50, 50)-(250, 250) on the dense screen; the release point
    // is past its right edge, and the selection stops there.
    drag({850, 50}, {1250, 250});
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(outcome.message());
    const QImage& picture = outcome.screenshot()->cgImage;
    // The drag starts 50 from the left edge of a screen 400 wide, which leaves 350 across and 200
    // down. At two pixels per unit that makes 700 x 400.
    ASSERT_EQ(picture.size(), QSize(700, 400));
    EXPECT_EQ(picture.pixelColor(10, 10), QColor(Qt::magenta));
    // The square starts at (100, 100) on the screen, 50 in from the corner of the selection, and
    // so at pixel 100 of the picture. It is 200 pixels wide, which makes 299 its last pixel and
    // 300 magenta again.
    EXPECT_EQ(picture.pixelColor(150, 150), QColor(Qt::cyan));
    EXPECT_EQ(picture.pixelColor(299, 299), QColor(Qt::cyan));
    EXPECT_EQ(picture.pixelColor(300, 300), QColor(Qt::magenta));
}

TEST_F(ScreenCaptureServiceTest, ClickWithoutDragTakesTheTopmostWindowUnderThePointer)
{
    startCapture();
    // A move of 2 across and 1 down still counts as a click, so the window is taken and not a
    // region of 2 x 1.
    drag({320, 220}, {322, 221}); // inside the large window only
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(outcome.message());
    EXPECT_EQ(outcome.screenshot()->cgImage, quarters().copy(300, 200, 400, 300));

    outcomes.clear();
    startCapture();
    drag({600, 200}, {600, 200}); // where the small window lies over the large one
    const ScreenCaptureOutcome& second = awaitOutcome();
    ASSERT_EQ(second.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(second.message());
    EXPECT_EQ(second.screenshot()->cgImage, quarters().copy(500, 100, 200, 150));
}

TEST_F(ScreenCaptureServiceTest, EveryWayOfEndingWithoutASelectionIsCancelled)
{
    // The endings are functions because the overlays they act on don't exist until startCapture()
    // has run. The points (50, 550) and (50, 50) lie outside both window frames, so no window can
    // be picked in place of the missing selection.
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"Escape", [] { QTest::keyClick(overlayAt({10, 10}), Qt::Key_Escape); }},
        {"right click", [] { QTest::mouseClick(overlayAt({10, 10}), Qt::RightButton, {}, {100, 100}); }},
        {"click on the bare desktop", [this] { drag({50, 550}, {50, 550}); }},
        {"drag without height", [this] { drag({50, 50}, {250, 50}); }},
        {"the shortcut again", [this] { service.process()->interrupt(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        outcomes.clear();
        startCapture();
        end();
        EXPECT_EQ(awaitOutcome().kind(), ScreenCaptureOutcome::Kind::cancelled);
        EXPECT_EQ(service.process(), nullptr);
        // The overlays may go a little later than the outcome arrives, so this waits, while
        // process() must be null already. It also keeps the next round from finding an old
        // overlay.
        EXPECT_TRUE(waitUntil([] { return visibleOverlays().isEmpty(); }));
    }
}

TEST_F(ScreenCaptureServiceTest, SecondCaptureWhileOneRunsIsCancelledAndLeavesTheFirstRunning)
{
    startCapture();
    ScreenRegionPicker* first = service.process();
    std::optional<ScreenCaptureOutcome> second;
    // The second outcome goes into its own variable, so that outcomes stays empty for as long as
    // the first capture is undecided.
    service.capture([&](const ScreenCaptureOutcome& outcome) { second = outcome; });
    EXPECT_FALSE(second.has_value()) << "delivered before capture returned";
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second->kind(), ScreenCaptureOutcome::Kind::cancelled);
    EXPECT_EQ(grabber->grabCount, 1) << "the second capture grabbed the screens again";
    EXPECT_EQ(service.process(), first);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(visibleOverlays().size(), 2);

    // The first picker must still work after the refusal: this drag gives it a region of 50 x 30.
    drag({10, 10}, {60, 40});
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured);
    EXPECT_EQ(outcome.screenshot()->cgImage.size(), QSize(50, 30));
}

TEST_F(ScreenCaptureServiceTest, FailedGrabShowsNothingAndSaysWhy)
{
    const std::pair<platform::ScreenGrabError, QString> cases[] = {
        {platform::ScreenGrabError::grabFailed, QStringLiteral("Couldn't start screen capture.")},
        {platform::ScreenGrabError::noScreens, QStringLiteral("Couldn't start screen capture.")},
        {platform::ScreenGrabError::notX11Session, QStringLiteral("Screen capture needs an X11 session.")},
    };
    for (const auto& [error, message] : cases) {
        grabber->error = error;
        outcomes.clear();
        service.capture([this](const ScreenCaptureOutcome& outcome) { outcomes.push_back(outcome); });
        // With nothing grabbed there is no picker even right after the call, but the reason still
        // comes through the callback like any other outcome.
        EXPECT_EQ(service.process(), nullptr);
        const ScreenCaptureOutcome& outcome = awaitOutcome();
        EXPECT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::failed);
        EXPECT_EQ(outcome.message(), message);
        EXPECT_TRUE(visibleOverlays().isEmpty());
    }
    // The service is usable again afterwards.
    grabber->error.reset();
    outcomes.clear();
    startCapture();
    // Interrupting is the shortest way to end a picker, and the cancelled outcome shows that it
    // had really been running.
    service.process()->interrupt();
    EXPECT_EQ(awaitOutcome().kind(), ScreenCaptureOutcome::Kind::cancelled);
}

TEST(ScreenCaptureServiceSession, OutsideX11TheRealGrabberRefusesWithTheSessionSentence)
{
    // Suites of this label run on Qt's offscreen platform: no X11 session.
    ScreenCaptureService service;
    // No fake is passed to the service here, so the refusal comes from the grabber it uses by
    // default. The sentence must be the one that the fake's notX11Session error leads to.
    std::optional<ScreenCaptureOutcome> outcome;
    service.capture([&](const ScreenCaptureOutcome& result) { outcome = result; });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind(), ScreenCaptureOutcome::Kind::failed);
    EXPECT_EQ(outcome->message(), QStringLiteral("Screen capture needs an X11 session."));
}
