/*
 * Runs real captures on an X11 screen, with xdotool as the user's mouse and keyboard. A test shows
 * a window with known colours, places the pointer, starts the capture and waits for the picker,
 * then sends the input and compares the outcome's picture with what was under the selection. The
 * picker runs in the test process itself, so waits go through waitUntil to keep the event loop
 * turning. The fixture owns the service and collects the outcomes its callback delivers. An X
 * server, a window manager that adds frames, and xdotool are required.
 */
#include "app/assistant/ScreenCaptureService.h"
#include "app/assistant/ScreenshotTextRecognizer.h"
#include "app/shell/MeetingPillWindow.h"
#include "app/shell/MeetingStatusPill.h"
#include "tests/screencapture/TextPicture.h"
#include "tests/support/TestHelpers.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// A managed window whose client area shows a fixed picture.
class PictureWindow final : public QWidget {
public:
    // The client area is exactly as large as the picture, so a point in client coordinates is the
    // same point in the picture.
    explicit PictureWindow(QImage picture) : m_picture(std::move(picture))
    {
        setWindowTitle(QStringLiteral("capture target"));
        setFixedSize(m_picture.size());
        move(300, 200);
    }

protected:
    // The temporary painter ends with the statement, so painting is finished before the handler
    // returns.
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, m_picture); }

private:
    QImage m_picture;
};

// 400 x 300: red, green, blue and yellow quarters.
QImage quarters()
{
    // The image starts uninitialised. The four rectangles cover it completely, so no fill is
    // needed.
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 200, 150), Qt::red);
    painter.fillRect(QRect(200, 0, 200, 150), Qt::green);
    painter.fillRect(QRect(0, 150, 200, 150), Qt::blue);
    painter.fillRect(QRect(200, 150, 200, 150), Qt::yellow);
    return image;
}

QColor screenPixel(QPoint global)
{
    // Window 0 stands for the whole screen, so the pixel comes from whatever is on top there, the
    // picker included.
    return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1)
        .toImage().pixelColor(0, 0);
}

// True only when the tool started, ended within the time limit and reported success.
bool xdotool(const QStringList& arguments)
{
    // If the wait below gives up, the destructor of QProcess kills the tool that is still running.
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(10000))
        return false;
    // The picker lives in this process: keep its event loop running while xdotool acts.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30s))
        return false;
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Turns one coordinate into a command-line argument.
QString point(int value) { return QString::number(value); }

bool moveTo(QPoint global)
{
    // xdotool's own --sync waits in vain when the pointer is already there.
    return xdotool({QStringLiteral("mousemove"), point(global.x()), point(global.y())})
        && waitUntil([&] { return QCursor::pos() == global; }, 10s);
}

bool dragOnScreen(QPoint from, QPoint to)
{
    // A stop halfway gives the picker a movement with the button held before the final one. For a
    // drag from (100, 75) to (300, 225) it is (200, 150).
    const QPoint middle = (from + to) / 2;
    // Press, both moves and release go into one run of the tool, in this order. True means the
    // input was sent, not that the picker has handled it, so callers go on to wait for the
    // outcome.
    return moveTo(from)
        && xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                    point(middle.x()), point(middle.y()), QStringLiteral("mousemove"),
                    point(to.x()), point(to.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
}

// A window the X server paints itself in one colour, above the managed windows: what lies
// under a window of ours is known the moment that window goes, without waiting for anyone to
// draw.
class ServerPaintedWindow {
public:
    // The connection is borrowed from Qt and must not be closed here. The native interface exists
    // only on the X11 platform, so the tests need a QGuiApplication running on it.
    ServerPaintedWindow(const QRect& geometry, QRgb colour)
        : m_connection(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection())
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        // The server reads the values in the order of their mask bits: background pixel first,
        // then override-redirect. The mask strips the alpha byte, so 0xffff00ff becomes the pixel
        // 0xff00ff.
        const uint32_t values[] = {colour & 0xffffff, 1};
        // Override-redirect keeps the window manager from framing or moving the window, so it
        // covers exactly the given rectangle. The background pixel lets the server fill it without
        // any paint code here.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(geometry.x()),
                          int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, m_window);
        // xcb only queues requests. Without the flush the window might not appear until something
        // else is sent.
        xcb_flush(m_connection);
    }
    ~ServerPaintedWindow()
    {
        xcb_destroy_window(m_connection, m_window);
        // Flushed for the same reason: the window has to leave the screen now, not with some later
        // request.
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
};

QStringList captureFilesInTemp()
{
    // Entries come sorted by name, so two listings of the same files compare equal.
    return QDir(QDir::tempPath()).entryList({QStringLiteral("kestrelink-capture-*")},
                                            QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Test bodies call showWindow, then moveTo, then startCapture, then send input, then awaitOutcome.
// Placing the pointer before the picker opens keeps that movement out of the selection.
class ScreenCaptureX11Test : public ::testing::Test {
protected:
    // Shows `picture` in a window and waits until the screen really shows it.
    void showWindow(const QImage& picture, QColor probe, QPoint probeAt)
    {
        window = std::make_unique<PictureWindow>(picture);
        window->show();
        window->raise();
        window->activateWindow();
        // Both conditions are needed. Until the frame is there the client area may still shift,
        // and until the probe matches the picture may not be painted. Without a window manager the
        // first condition never holds and the wait runs out.
        const bool onScreen = waitUntil([&] {
            // The window manager's frame arrives after the map; the picture after that.
            return window->frameGeometry() != window->geometry()
                && screenPixel(clientOrigin() + probeAt) == probe;
        }, 20s);
        ASSERT_TRUE(onScreen) << "the test window never showed up on the screen: frame "
                              << window->frameGeometry().width() << "x"
                              << window->frameGeometry().height() << ", client "
                              << window->width() << "x" << window->height() << ", probe "
                              << qPrintable(screenPixel(clientOrigin() + probeAt).name());
    }

    // Valid only after showWindow, since the window is null before it. Ask again after the frame
    // has arrived, because the frame can move the client area.
    QPoint clientOrigin() const { return window->mapToGlobal(QPoint(0, 0)); }

    void startCapture()
    {
        // Taken before the call, so the wait below cannot mistake an earlier picker for this one,
        // nor miss one shown at once.
        const int shownBefore = shownCount;
        service.capture([this](const ScreenCaptureOutcome& outcome) { outcomes.push_back(outcome); });
        ASSERT_TRUE(service.isCapturing());
        // Input sent before the picker shows would land in the window beneath it.
        ASSERT_TRUE(waitUntil([&] { return shownCount > shownBefore; }, 20s));
        ASSERT_NE(service.process(), nullptr);
    }

    const ScreenCaptureOutcome& awaitOutcome()
    {
        // Running out of time is recorded as a failure but does not stop the test. The made-up
        // failed outcome gives front() something to return, and the caller's check of the kind
        // then reports "no outcome".
        EXPECT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 20s));
        if (outcomes.empty())
            outcomes.push_back(ScreenCaptureOutcome::failed(QStringLiteral("no outcome")));
        // The reference points into the vector, so it holds only as long as no further outcome is
        // added.
        return outcomes.front();
    }

    void SetUp() override
    {
        ASSERT_TRUE(xdotool({QStringLiteral("version")})) << "xdotool is missing";
        // The lambda uses the fixture without a context object. That works because the service is
        // a member and its connections end with it.
        QObject::connect(&service, &ScreenCaptureService::pickerShown, [this] { ++shownCount; });
    }

    void TearDown() override
    {
        // A failed test must not leave the picker covering the screen for the next one.
        if (auto* picker = service.process())
            picker->interrupt();
        // Waiting here lets a late callback, which writes into outcomes, run while the fixture is
        // still alive.
        waitUntil([&] { return service.process() == nullptr; }, 10s);
    }

    std::unique_ptr<PictureWindow> window;
    ScreenCaptureService service;
    // Filled by the callback of startCapture in order of arrival. Empty means that the capture is
    // still running.
    std::vector<ScreenCaptureOutcome> outcomes;
    int shownCount = 0;
};

} // namespace

TEST_F(ScreenCaptureX11Test, DraggedRectangleHasItsSizeAndTheWindowsColours)
{
    // The probe (20, 20) lies in the red quarter, so red there shows that the picture is up.
    showWindow(quarters(), Qt::red, {20, 20});
    const QPoint origin = clientOrigin();
    ASSERT_TRUE(moveTo(origin + QPoint(100, 75)));
    startCapture();
    // From the red quarter's middle to the yellow quarter's middle.
    ASSERT_TRUE(dragOnScreen(origin + QPoint(100, 75), origin + QPoint(300, 225)));
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(outcome.message());
    const QImage& picture = outcome.screenshot()->cgImage;
    // 300 - 100 by 225 - 75. The colour borders at (200, 150) in the window fall at (100, 75) in
    // the picture, so the four probes near its corners each hit another quarter.
    ASSERT_EQ(picture.size(), QSize(200, 150));
    EXPECT_EQ(picture.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(194, 5), QColor(Qt::green));
    EXPECT_EQ(picture.pixelColor(5, 144), QColor(Qt::blue));
    EXPECT_EQ(picture.pixelColor(194, 144), QColor(Qt::yellow));
    // The picker itself is gone from the screen: no veil over the window.
    EXPECT_TRUE(waitUntil([&] { return screenPixel(origin + QPoint(20, 20)) == QColor(Qt::red); }));

    const AIImageAttachment& attachment = outcome.screenshot()->attachment;
    EXPECT_EQ(attachment.mediaType, QStringLiteral("image/jpeg"));
    const QImage sent = QImage::fromData(attachment.data, "JPEG");
    ASSERT_EQ(sent.size(), QSize(200, 150));
    // The middle of the red part, which spans 100 x 75 here. JPEG shifts colours a little, so
    // limits replace the exact comparison used for cgImage.
    const QColor red = sent.pixelColor(50, 40);
    EXPECT_GT(red.red(), 230);
    EXPECT_LT(red.green() + red.blue(), 40);
}

TEST_F(ScreenCaptureX11Test, ClickWithoutDragCapturesTheWindowWithItsFrame)
{
    showWindow(quarters(), Qt::red, {20, 20});
    const QRect frame = window->frameGeometry();
    // The picture starts at the frame's corner, not the client's, so client points must be
    // shifted. With a left border of 4 and a title bar of 24, client (5, 5) would be at (9, 29).
    const QPoint clientOffset = window->geometry().topLeft() - frame.topLeft();
    ASSERT_TRUE(moveTo(clientOrigin() + QPoint(250, 200)));
    startCapture();
    // Press and release at one spot, inside the window, so the window is selected rather than a
    // region.
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(outcome.message());
    const QImage& picture = outcome.screenshot()->cgImage;
    EXPECT_EQ(picture.size(), frame.size());
    // The client area alone is 300 high, so anything above that comes from the frame.
    EXPECT_GT(picture.height(), 300) << "the title bar is part of the window";
    EXPECT_EQ(picture.pixelColor(clientOffset + QPoint(5, 5)), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(clientOffset + QPoint(395, 295)), QColor(Qt::yellow));
}

TEST_F(ScreenCaptureX11Test, EscapeCancelsAndLeavesNoFile)
{
    showWindow(quarters(), Qt::red, {20, 20});
    // Compared with the listing afterwards instead of with an empty list, so files left by other
    // runs do not matter.
    const QStringList filesBefore = captureFilesInTemp();
    ASSERT_TRUE(moveTo(clientOrigin() + QPoint(100, 100)));
    startCapture();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_EQ(awaitOutcome().kind(), ScreenCaptureOutcome::Kind::cancelled);
    // Not waited for: the picker must already be released when the outcome is delivered.
    EXPECT_EQ(service.process(), nullptr);
    EXPECT_EQ(captureFilesInTemp(), filesBefore);
    EXPECT_TRUE(waitUntil([&] { return screenPixel(clientOrigin() + QPoint(20, 20)) == QColor(Qt::red); }));
}

TEST_F(ScreenCaptureX11Test, SecondCaptureWhileOneRunsIsCancelledAndTheFirstGoesOn)
{
    showWindow(quarters(), Qt::red, {20, 20});
    const QPoint origin = clientOrigin();
    ASSERT_TRUE(moveTo(origin + QPoint(10, 10)));
    startCapture();
    // Kept for its address, to show below that the refused request did not replace the running
    // picker.
    ScreenRegionPicker* first = service.process();
    std::optional<ScreenCaptureOutcome> second;
    service.capture([&](const ScreenCaptureOutcome& outcome) { second = outcome; });
    // The callback writes to a local by reference, so it has to have run before the test moves on.
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second->kind(), ScreenCaptureOutcome::Kind::cancelled);
    EXPECT_EQ(service.process(), first);
    // The refusal goes to the second callback alone; the first has not been answered yet.
    EXPECT_TRUE(outcomes.empty());

    ASSERT_TRUE(dragOnScreen(origin + QPoint(210, 10), origin + QPoint(290, 60)));
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(outcome.message());
    // 290 - 210 by 60 - 10. The region lies wholly in the green quarter, so its centre must be
    // green.
    EXPECT_EQ(outcome.screenshot()->cgImage.size(), QSize(80, 50));
    EXPECT_EQ(outcome.screenshot()->cgImage.pixelColor(40, 25), QColor(Qt::green));
}

TEST_F(ScreenCaptureX11Test, PickedTextReachesTheAssistantAsRecognisedText)
{
    const QImage page = textPicture({QStringLiteral("Quarterly report for the garden club"),
                                     QStringLiteral("Invoice number 4711 is overdue")},
                                    QSize(700, 140), 22);
    // The page is mostly white, and (2, 2) is in its margin, clear of the text.
    showWindow(page, Qt::white, {2, 2});
    const QPoint origin = clientOrigin();
    ASSERT_TRUE(moveTo(origin + QPoint(5, 5)));
    startCapture();
    ASSERT_TRUE(dragOnScreen(origin + QPoint(5, 5), origin + QPoint(690, 130)));
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(outcome.message());

    auto future = ScreenshotTextRecognizer::recognizeText(outcome.screenshot()->cgImage);
    // Polled rather than blocked on, so the event loop keeps running. Recognition gets far more
    // time than the other steps.
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 120s));
    // Checked before result(), which may not be called on a future that finished without one.
    ASSERT_EQ(future.resultCount(), 1);
    const auto text = future.result();
    ASSERT_TRUE(text.has_value()) << qPrintable(ScreenshotTextRecognizer::description(text.error()));
    const QString read = text->toLower().simplified();
    EXPECT_TRUE(read.contains(QStringLiteral("garden club"))) << qPrintable(*text);
    EXPECT_TRUE(read.contains(QStringLiteral("4711"))) << qPrintable(*text);
}

// A recording meeting's pill is never over the region picker, nor in the picture it takes,
// and shows again once the capture is over.
TEST_F(ScreenCaptureX11Test, TheMeetingPillIsNeitherOverThePickerNorInThePicture)
{
    MeetingStatusPill status;
    // A constant, so that repeated updates give the pill the same time to show.
    status.elapsed = [] { return 65.0; };
    MeetingPillWindow pill(status, false);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Every pixel of the final picture is compared with this colour exactly, so anything that
    // differs counts as the pill.
    const QColor ground(255, 0, 255);
    // The whole top of the screen, the pill's place included, in one colour.
    ServerPaintedWindow under(QRect(area.left(), area.top(), area.width(), 200), ground.rgb());
    // Comes after the painted strip is mapped, so that the pill appears above it. The wait below
    // confirms this on the screen.
    status.update(true, false);
    ASSERT_TRUE(pill.isVisible());
    const QRect place = pill.frameGeometry();
    // The centre must differ from the ground, which shows the pill, and a point 4 pixels to its
    // left must equal it, which shows the strip. Either alone could hold before both are drawn.
    ASSERT_TRUE(waitUntil([&] { return screenPixel(place.center()) != ground && screenPixel(place.topLeft() - QPoint(4, 0)) == ground; }, 20s))
        << "the pill never showed over the ground";

    ASSERT_TRUE(moveTo(QPoint(area.left() + 20, area.top() + 150)));
    startCapture();
    // Checked without waiting: the pill has to be hidden by the time the picker announces itself.
    EXPECT_FALSE(pill.isVisible()) << "the pill is over the picker";
    // The picker veils the picture it froze: where the pill was, it shows the veiled ground.
    EXPECT_EQ(screenPixel(place.center()), screenPixel(place.topLeft() - QPoint(20, 0))) << "the picker shows the pill";
    // Each second's update keeps it away while the picker shows.
    status.update(true, false);
    EXPECT_FALSE(pill.isVisible());

    // A region around the pill's place: all of it is the ground.
    const QPoint from = place.topLeft() - QPoint(10, 5);
    // bottomRight() is the last pixel inside the rectangle. For a pill of 200 x 40 the region is
    // therefore 219 x 49, and the size check uses the same two points.
    const QPoint to = place.bottomRight() + QPoint(10, 5);
    ASSERT_TRUE(dragOnScreen(from, to));
    const ScreenCaptureOutcome& outcome = awaitOutcome();
    ASSERT_EQ(outcome.kind(), ScreenCaptureOutcome::Kind::captured) << qPrintable(outcome.message());
    const QImage& picture = outcome.screenshot()->cgImage;
    ASSERT_EQ(picture.size(), QSize(to.x() - from.x(), to.y() - from.y()));
    int pillPixels = 0;
    for (int y = 0; y < picture.height(); ++y) {
        // Each differing pixel adds 1, since the comparison is a bool. A single one fails the
        // test.
        for (int x = 0; x < picture.width(); ++x)
            pillPixels += picture.pixelColor(x, y) != ground;
    }
    EXPECT_EQ(pillPixels, 0) << "the pill is in the picture";
    EXPECT_TRUE(waitUntil([&] { return pill.isVisible(); }, 10s)) << "the pill did not come back";
}
