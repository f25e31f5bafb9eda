/*
 * Runs the notch panel on a live X server and checks what the server and other programs see, not
 * only what the controller reports. The fixture makes a fresh controller for each test and
 * measures the screen under the pointer; a test then presents a coloured card, waits for it, and
 * compares positions, pixels, focus and key presses. Foreign programs are played by windows on X
 * connections of their own, and input is sent with xdotool, so both take the real route through
 * the server. The checks need a display, a window manager that honours activation and struts, and
 * xdotool on the path. Since server, window manager and application run apart, results are polled
 * with a time limit.
 */
#include "app/notch/NotchContentEffect.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"
#include "platform/desktop/DesktopCompositor.h"
#include "core/notch/NotchLayout.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using Placement = NotchPanelController::ContentPlacement;

namespace {

// A window of another X client: to the application it is a foreign program's window.
class ForeignWindow {
public:
    // Opens a second connection to the server, so neither Qt nor the application knows the window.
    // If no display can be opened, the constructor stops early and isValid() is false; the tests
    // assert that first, because the other methods use the connection unchecked. The position
    // asked for, y = 760, lies below the panel's height of 620.
    ForeignWindow()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 200, 760, 400,
                                       200, 0, BlackPixel(m_display, screen),
                                       WhitePixel(m_display, screen));
        XStoreName(m_display, m_window, "foreign editor");
        // The server delivers only the event types selected here. Without KeyPressMask and
        // ButtonPressMask both counters would stay at zero.
        XSelectInput(m_display, m_window,
                     KeyPressMask | ButtonPressMask | StructureNotifyMask | FocusChangeMask);
        XMapWindow(m_display, m_window);
        // Xlib buffers requests, and nothing reads from this connection until a test asks for
        // something. Without the flush the window manager and xdotool might not see the window
        // yet.
        XFlush(m_display);
    }
    // Destroys the window before closing the connection it belongs to. After a failed open there
    // is neither, so nothing is done.
    ~ForeignWindow()
    {
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;

    bool isValid() const { return m_display != nullptr; }
    // The X window id in decimal, a form xdotool accepts as a window argument.
    QString id() const { return QString::number(m_window); }

    // Gives it the keyboard the way a user's click would, through the window manager.
    bool activate() const
    {
        // With --sync xdotool returns only after the window has become active. A missing xdotool
        // also gives false, since QProcess::execute then returns a negative code instead of 0.
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                  id()}) == 0;
    }

    // Asks the server who holds the input focus, so the answer does not depend on which events
    // this client has read so far.
    bool hasFocus() const
    {
        Window focused = None;
        int revert = 0;
        XGetInputFocus(m_display, &focused, &revert);
        return focused == m_window;
    }

    // Escape presses that reached this window so far.
    int escapesReceived()
    {
        // Nothing counts events in the background: the queue is drained on each call, so polling
        // this method is what moves the total forward. The total is never reset, which is why a
        // test that presses Escape three times expects 1, 2 and then 3.
        readEvents();
        return m_escapes;
    }

    // Mouse button presses that reached this window so far.
    int clicksReceived()
    {
        readEvents();
        return m_clicks;
    }

    // Where the window lies on the screen.
    QRect frameOnScreen() const
    {
        // The position in the attributes is relative to the parent, and a window manager may have
        // put the window inside a frame of its own. Translating the window's own (0, 0) to the
        // root gives the true screen position; only the size is taken from the attributes.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, m_window, &attributes))
            return {};
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y,
                              &child);
        return QRect(x, y, attributes.width, attributes.height);
    }

private:
    // Empties the event queue without waiting. XNextEvent blocks on an empty queue, so it is
    // called only while XPending reports something. Events other than the two counted kinds, such
    // as focus changes, are read and dropped.
    void readEvents()
    {
        // Key events carry a keycode, which depends on the keyboard mapping, so the Escape keysym
        // is translated before comparing.
        const KeyCode escape = XKeysymToKeycode(m_display, XK_Escape);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == KeyPress && event.xkey.window == m_window &&
                event.xkey.keycode == escape)
                ++m_escapes;
            if (event.type == ButtonPress && event.xbutton.window == m_window)
                ++m_clicks;
        }
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    int m_escapes = 0;
    int m_clicks = 0;
};

// A desktop's top bar in a client of its own: a dock that reserves the top `height` pixels of
// the screen, as xfce4-panel or a GNOME top bar does.
class TopBar {
public:
    // Creates the window, then sets its type and struts, and maps it last, so that the window
    // manager finds the properties in place when it first handles the window.
    explicit TopBar(int height)
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        const int width = DisplayWidth(m_display, screen);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, unsigned(width),
                                       unsigned(height), 0, BlackPixel(m_display, screen),
                                       BlackPixel(m_display, screen));
        XStoreName(m_display, m_window, "top bar");
        const Atom type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        const Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(m_display, m_window, type, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dock), 1);
        // The order is fixed by the window manager specification: left, right, top, bottom, then a
        // start and end for each side. Only the top is reserved, from x = 0 to width - 1; a bar of
        // 40 on a screen 1920 wide gives 40 at index 2 and 1919 at index 9. The elements must be
        // long even where that has 64 bits, because Xlib reads format 32 data as an array of long.
        const long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False),
                        XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        // The older property has only the four widths, which are the first four values of the same
        // array. It serves window managers that do not read the partial one.
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_STRUT", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
        XMapWindow(m_display, m_window);
        XFlush(m_display);
    }
    // Removing the window also ends its reservation, but the window manager recomputes the work
    // area in its own time. A test that destroys the bar has to wait for that.
    ~TopBar()
    {
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    TopBar(const TopBar&) = delete;
    TopBar& operator=(const TopBar&) = delete;

    bool isValid() const { return m_display != nullptr; }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

// Sends the key to whichever window holds the focus, so the caller must settle the focus first.
// The call blocks until xdotool ends, but that does not mean the key has been handled, so the
// tests wait for its effect afterwards.
bool typeKey(const char* key)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("key"), QString::fromLatin1(key)}) == 0;
}

// Stands for a surface of the given size: a card in one colour with its name.
class Placeholder : public QWidget {
public:
    // The fixed size keeps a layout from stretching the card, so its middle stays where the tests
    // compute it.
    Placeholder(const QString& name, QColor colour, int width, int height)
        : m_name(name)
        , m_colour(colour)
    {
        setFixedSize(width, height);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_colour);
        painter.setPen(Qt::white);
        // Left of the middle, where the tests look for the card's colour.
        painter.drawText(rect().adjusted(8, 0, -width() / 2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         m_name);
    }

private:
    QString m_name;
    QColor m_colour;
};

// The widget has no parent. The tests pass it straight to present() and keep no pointer to it.
QWidget* placeholder(const QString& name, QColor colour, int width, int height)
{
    return new Placeholder(name, colour, width, height);
}

// A window as the server describes it. The defaults, an empty frame and both flags false, are also
// the answer when the server could not be asked.
struct WindowPlacement {
    QRect frame;
    bool viewable = false;
    bool overrideRedirect = false;
};

// Uses a short-lived connection of its own, so the result is the server's state and not Qt's
// record of the window. That lets a test notice a window manager that moved the panel.
WindowPlacement placementOf(QWidget* window)
{
    WindowPlacement result;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return result;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, Window(window->winId()), &attributes)) {
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(display, Window(window->winId()), DefaultRootWindow(display), 0, 0,
                              &x, &y, &child);
        result.frame = QRect(x, y, attributes.width, attributes.height);
        // IsViewable requires the window and all its ancestors to be mapped, so a window inside an
        // unmapped frame does not count.
        result.viewable = attributes.map_state == IsViewable;
        result.overrideRedirect = attributes.override_redirect;
    }
    XCloseDisplay(display);
    return result;
}

// What the X server shows in `area`, read straight from the root window.
QImage grabScreen(const QRect& area)
{
    // The area must lie within the root window, or the server rejects the request. Callers
    // therefore add margins only at the sides and below, never above the top of the screen.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    QImage image;
    if (XImage* shot = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(),
                                 unsigned(area.width()), unsigned(area.height()), AllPlanes,
                                 ZPixmap)) {
        image = QImage(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            // XGetPixel returns the raw pixel value. Using it as a QRgb assumes a visual with
            // eight bits each of red, green and blue in that order; the alpha byte is filled in
            // because the server's value need not carry one.
            for (int x = 0; x < area.width(); ++x)
                image.setPixel(x, y, QRgb(0xff000000 | XGetPixel(shot, x, y)));
        }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

// Allows each channel to differ by up to 8, judged separately. Against (40, 90, 160), a pixel of
// (48, 90, 152) still matches, while (49, 90, 160) does not.
bool isNear(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

class NotchPanelX11Test : public ::testing::Test {
protected:
    // Takes the measurements anew for each test, because the work area may differ from one to the
    // next. If no screen is found under the pointer, the assertion ends the setup and the test
    // body does not run.
    void SetUp() override
    {
        controller = std::make_unique<NotchPanelController>();
        const auto found = NotchScreenMetrics::underMouse();
        ASSERT_TRUE(found.has_value());
        geometry = *found;
    }
    // Takes the surface down without an animation before the controller goes, so that no panel is
    // left on screen for the next test.
    void TearDown() override
    {
        controller->hideImmediately();
        controller.reset();
    }

    // True once the controller is at rest: shown, no longer changing shape, and with its content
    // fully opaque and drawn live, not as a raster. Pixels and outlines read earlier could belong
    // to a frame in the middle of the animation.
    bool settled() const
    {
        NotchContentEffect* effect = controller->contentEffect();
        return controller->isVisible() && !controller->isMorphing() && effect &&
               qFuzzyCompare(effect->opacity(), 1.0) && !effect->isRasterized();
    }

    // Where the shape of the current surface lies on the screen.
    QRect shapeOnScreen() const
    {
        // The mask's y runs upwards from the panel's bottom edge, while the screen's runs
        // downwards, so the vertical position is flipped. With a panel 620 high and a shape 92
        // high at y = 528, the top is 620 - 528 - 92 = 0, the top of the screen.
        const QRectF frame = controller->maskShape().frame;
        const double panelHeight = controller->panel()->height();
        return QRectF(geometry.screenFrame.x() + frame.x(),
                      geometry.screenFrame.y() + panelHeight - frame.y() - frame.height(),
                      frame.width(), frame.height())
            .toRect();
    }

    std::unique_ptr<NotchPanelController> controller;
    NotchGeometry geometry;
};

} // namespace

TEST_F(NotchPanelX11Test, PanelHangsFromTheTopCentreOfTheScreenUnderThePointer)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = screen->geometry();
    EXPECT_EQ(geometry.screenFrame, QRectF(frame));
    EXPECT_FALSE(geometry.metrics.hasNotch);
    EXPECT_EQ(geometry.metrics.notchWidth, 180);
    // Without a housing the height is that of whatever is reserved at the top, but at least 22.
    // With nothing reserved it is 22; a bar of 30 would give 30.
    EXPECT_EQ(geometry.metrics.notchHeight,
              std::max(22, screen->availableGeometry().top() - frame.top()));

    controller->present(placeholder(QStringLiteral("Dictation detail"), QColor(40, 90, 160), 320,
                                    70),
                        geometry, Placement::belowNotch, false, {}, 320, 70);
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 10s));
    const WindowPlacement placed = placementOf(controller->panel());
    EXPECT_TRUE(placed.viewable);
    EXPECT_TRUE(placed.overrideRedirect);
    // The window spans the full screen width and is 620 high whatever the card's size. The visible
    // outline comes from the mask, checked next.
    EXPECT_EQ(placed.frame, QRect(frame.x(), frame.y(), frame.width(), 620));

    // The shape: 352 x (notch + 70) centred at the top; outside it the panel shows nothing.
    const QRect shape = shapeOnScreen();
    EXPECT_EQ(shape.size(), QSize(352, int(geometry.metrics.notchHeight) + 70));
    EXPECT_EQ(shape.center().x(), frame.center().x());
    EXPECT_EQ(shape.top(), frame.top());
    const QRegion shown = controller->panel()->mask();
    EXPECT_TRUE(shown.contains(shape.center()));
    EXPECT_FALSE(shown.contains(QPoint(shape.left() - 20, shape.center().y())));
    EXPECT_FALSE(shown.contains(QPoint(shape.center().x(), shape.bottom() + 20)));
    // The content itself is on screen, in the middle of the shape's lower part.
    const QPoint contentCentre(frame.center().x(), int(geometry.metrics.notchHeight) + 35);
    // The server may show the content a little after the controller has settled, so the pixel is
    // polled. For a notch height of 22 it lies at y = 22 + 35 = 57.
    const bool contentShown = waitUntil([&] {
        const QImage pixel = grabScreen(QRect(contentCentre, QSize(1, 1)));
        return isNear(pixel.pixelColor(0, 0), QColor(40, 90, 160));
    }, 10s);
    EXPECT_TRUE(contentShown);
}

// Under a top bar, every surface hangs from the top of the work area: the bar is not covered,
// and the window manager has nothing to push down.
TEST_F(NotchPanelX11Test, PanelsHangFromTheTopOfTheWorkAreaBelowATopBar)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect frame = screen->geometry();
    {
        TopBar bar(40);
        ASSERT_TRUE(bar.isValid());
        ASSERT_TRUE(waitUntil([&] { return screen->availableGeometry().top() == frame.top() + 40; }, 30s))
            << "the window manager did not reserve the bar's strut";
        const QRect area = screen->availableGeometry();

        struct Case {
            const char* surface;
            Placement placement;
            bool takesFocus;
        };
        for (const Case& c : {Case{"dictation status (left alone by the window manager)", Placement::belowNotch, false},
                              Case{"dictation band", Placement::notchBand, false},
                              Case{"assistant (managed, takes the keyboard)", Placement::belowNotch, true}}) {
            SCOPED_TRACE(c.surface);
            // Measured again for each surface, since the geometry taken in SetUp is older than the
            // bar and knows nothing of the reduced work area.
            const std::optional<NotchGeometry> found = NotchScreenMetrics::underMouse();
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->workArea, QRectF(area));
            geometry = *found;
            controller->present(placeholder(QString::fromUtf8(c.surface), QColor(40, 90, 160), 320, 70), geometry,
                                c.placement, c.takesFocus, {}, 320, 70);
            // Both sides must agree: the controller has finished its animation, and the server has
            // really mapped the window.
            ASSERT_TRUE(waitUntil([&] { return settled() && placementOf(controller->panel()).viewable; }, 20s));
            // A window manager that moves the panel does so once it maps it: a moved panel
            // shows in Qt's idea of the window as well.
            spinEventLoop(std::chrono::milliseconds(300));
            const WindowPlacement placed = placementOf(controller->panel());
            EXPECT_EQ(placed.frame.top(), area.top()) << "the panel covers the bar or was pushed below it";
            EXPECT_TRUE(area.contains(placed.frame));
            EXPECT_EQ(controller->panel()->geometry().top(), area.top());
            if (c.placement == Placement::belowNotch) {
                // The bar stands where the housing's band would be: no second, empty band
                // under it. The content starts at the panel's top, and the first rows on
                // screen below the bar are the content's own, not the surface's black.
                EXPECT_EQ(controller->hostingView()->geometry().top(), 0);
                // Exactly the card's height. Without a bar the same card gives an outline of the
                // notch height plus 70.
                EXPECT_DOUBLE_EQ(controller->maskShape().frame.height(), 70);
                // One pixel wide and three rows deep, 20 to the right of the middle, because the
                // card writes its name in its left half.
                const QRect topRows(area.center().x() + 20, area.top(), 1, 3);
                EXPECT_TRUE(waitUntil([&] {
                    const QImage shown = grabScreen(topRows);
                    for (int y = 0; y < shown.height(); ++y) {
                        if (!isNear(shown.pixelColor(0, y), QColor(40, 90, 160)))
                            return false;
                    }
                    return true;
                }, 10s)) << "a band above the content";
            }
            controller->hideImmediately();
            ASSERT_TRUE(waitUntil([&] { return !controller->isVisible(); }, 10s));
        }
    }
    // The next tests see the screen without the bar.
    ASSERT_TRUE(waitUntil([&] { return screen->availableGeometry().top() == frame.top(); }, 30s));
}

TEST_F(NotchPanelX11Test, EscapeInAnotherApplicationCancelsASurfaceWithoutFocusAndStillArrives)
{
    ForeignWindow editor;
    ASSERT_TRUE(editor.isValid());
    // The editor must hold the keyboard before the surface appears; otherwise the Escape sent
    // below would go elsewhere.
    ASSERT_TRUE(editor.activate());
    ASSERT_TRUE(waitUntil([&] { return editor.hasFocus(); }, 10s));

    int cancels = 0;
    controller->present(placeholder(QStringLiteral("Dictation band"), QColor(20, 20, 20), 292,
                                    int(geometry.metrics.notchHeight)),
                        geometry, Placement::notchBand, false, [&] { ++cancels; }, 292,
                        geometry.metrics.notchHeight);
    ASSERT_TRUE(waitUntil([&] { return controller->isVisible(); }, 10s));
    // Showing the surface took nothing from the editor.
    spinEventLoop(200ms);
    EXPECT_TRUE(editor.hasFocus());

    ASSERT_TRUE(typeKey("Escape"));
    // The two waits belong together: the surface has to learn of the key without taking it from
    // the editor. A grab that swallowed the key would pass the first and fail the second.
    EXPECT_TRUE(waitUntil([&] { return cancels == 1; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return editor.escapesReceived() == 1; }, 10s));

    // Other keys do not cancel.
    ASSERT_TRUE(typeKey("a"));
    // That nothing happens cannot be polled for, so the test lets some time pass in which a wrong
    // cancel could arrive.
    spinEventLoop(300ms);
    EXPECT_EQ(cancels, 1);

    // Once the surface is gone the key is no longer watched.
    controller->hide(true);
    ASSERT_TRUE(typeKey("Escape"));
    EXPECT_TRUE(waitUntil([&] { return editor.escapesReceived() == 2; }, 10s));
    spinEventLoop(300ms);
    EXPECT_EQ(cancels, 1);

    // The next surface watches again (the watch's connection is made anew for it).
    ASSERT_TRUE(waitUntil([&] { return !controller->isVisible(); }, 10s));
    controller->present(placeholder(QStringLiteral("Dictation band"), QColor(20, 20, 20), 292,
                                    int(geometry.metrics.notchHeight)),
                        geometry, Placement::notchBand, false, [&] { ++cancels; }, 292,
                        geometry.metrics.notchHeight);
    ASSERT_TRUE(waitUntil([&] { return controller->isVisible(); }, 10s));
    ASSERT_TRUE(typeKey("Escape"));
    EXPECT_TRUE(waitUntil([&] { return cancels == 2; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return editor.escapesReceived() == 3; }, 10s));
}

namespace {
// One of the application's ordinary windows, counting the Escape presses it gets.
class OwnWindow : public QWidget {
public:
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            ++escapes;
        // The base class ignores the key, so counting it here does not change how an ordinary
        // window treats Escape.
        QWidget::keyPressEvent(event);
    }
};
} // namespace

TEST_F(NotchPanelX11Test, EscapeInAnotherWindowOfTheApplicationBelongsToThatWindow)
{
    OwnWindow library;
    library.setWindowTitle(QStringLiteral("library"));
    // Placed from y = 700 down, clear of the panel's 620 rows.
    library.setGeometry(900, 700, 300, 200);
    library.show();
    library.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return library.isActiveWindow(); }, 10s));

    int cancels = 0;
    controller->present(placeholder(QStringLiteral("Dictation detail"), QColor(40, 90, 160), 320,
                                    70),
                        geometry, Placement::belowNotch, false, [&] { ++cancels; }, 320, 70);
    ASSERT_TRUE(waitUntil([&] { return settled(); }, 10s));
    // Presenting a surface that takes no focus must leave the library active. If it did not, the
    // key press would not test what is meant here.
    ASSERT_TRUE(library.isActiveWindow());

    ASSERT_TRUE(typeKey("Escape"));
    // Waits for the key to arrive first, and only then allows time for a wrong cancel. Checking
    // the count at once could pass merely because the key was still on its way.
    EXPECT_TRUE(waitUntil([&] { return library.escapes == 1; }, 10s));
    spinEventLoop(300ms);
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(controller->isVisible());
}

TEST_F(NotchPanelX11Test, FocusLeavingForAnotherApplicationClosesThePanel)
{
    ForeignWindow editor;
    ASSERT_TRUE(editor.isValid());

    // Another window of our own taking the keyboard leaves the panel open.
    QWidget ownWindow;
    ownWindow.setWindowTitle(QStringLiteral("library"));
    ownWindow.setGeometry(900, 700, 300, 200);
    controller->present(placeholder(QStringLiteral("Assistant"), QColor(60, 60, 70), 640, 200),
                        geometry, Placement::belowNotch, true, {}, 640, 200);
    ASSERT_TRUE(waitUntil([&] { return controller->panel()->isActiveWindow(); }, 10s));
    // A surface that takes the keyboard is managed by the window manager, unlike the passive ones,
    // which bypass it.
    EXPECT_FALSE(placementOf(controller->panel()).overrideRedirect);
    ownWindow.show();
    ownWindow.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return ownWindow.isActiveWindow(); }, 10s));
    // Leaves time for a delayed close to show itself, as the panel must still be there afterwards.
    spinEventLoop(600ms);
    EXPECT_TRUE(controller->isVisible());

    // Focus moving to another program closes it.
    controller->hideImmediately();
    controller->present(placeholder(QStringLiteral("Assistant"), QColor(60, 60, 70), 640, 200),
                        geometry, Placement::belowNotch, true, {}, 640, 200);
    ASSERT_TRUE(waitUntil([&] { return controller->panel()->isActiveWindow(); }, 10s));
    ASSERT_TRUE(editor.activate());
    EXPECT_TRUE(waitUntil([&] { return !controller->isVisible(); }, 10s));
    EXPECT_EQ(controller->hostingView(), nullptr);
}

TEST_F(NotchPanelX11Test, EachSurfaceIsPresentedAndDismissedAndSavedForReview)
{
    // A plain backdrop, so that what lies outside the outline is known.
    QWidget backdrop;
    // The backdrop covers the whole screen but must not take the keyboard, or the assistant
    // surface could lose its focus to it.
    backdrop.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    backdrop.setAttribute(Qt::WA_ShowWithoutActivating);
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    backdrop.setPalette(palette);
    backdrop.setGeometry(geometry.screenFrame.toRect());
    backdrop.show();
    ASSERT_TRUE(waitUntil([&] { return backdrop.isVisible(); }, 10s));

    const int notchHeight = int(geometry.metrics.notchHeight);
    struct Surface {
        const char* file;
        QString name;
        QColor colour;
        Placement placement;
        bool takesFocus;
        bool opaque;
        int width;
        int height;
        bool animatedHide;
    };
    const Surface surfaces[] = {
        {"notch-assistant.png", QStringLiteral("Assistant panel"), QColor(58, 58, 66),
         Placement::belowNotch, true, false, 640, 200, true},
        {"notch-dictation-detail.png", QStringLiteral("Dictation detail"), QColor(40, 90, 160),
         Placement::belowNotch, false, false, 320, 70, false},
        {"notch-dictation-band.png", QStringLiteral("Dictation band"), QColor(150, 40, 40),
         Placement::notchBand, false, false, 292, notchHeight, false},
        {"notch-live-surface.png", QStringLiteral("Live surface"), QColor(30, 120, 80),
         Placement::belowNotch, false, true, 500, 160, true},
    };
    // Resolved from the executable's folder, so the pictures land in the same place whatever the
    // working directory.
    const QString folder = QDir(QCoreApplication::applicationDirPath())
                               .absoluteFilePath(QStringLiteral("../../screenshots"));
    ASSERT_TRUE(QDir().mkpath(folder));

    for (const Surface& s : surfaces) {
        SCOPED_TRACE(s.file);
        // Set on every round, since one controller shows all the surfaces and would otherwise keep
        // the previous setting.
        controller->setOpaqueSurface(s.opaque);
        controller->present(placeholder(s.name, s.colour, s.width, s.height), geometry,
                            s.placement, s.takesFocus, {}, s.width, s.height);
        ASSERT_TRUE(waitUntil([&] { return settled(); }, 10s));
        const QRect shape = shapeOnScreen();
        // A band fills the notch's own height, so its middle is at half of that; hanging content
        // starts below it. With a notch height of 22 the band is probed at y = 11 and the detail
        // card at 22 + 35 = 57.
        const QPoint contentCentre(shape.center().x(),
                                   s.placement == Placement::notchBand
                                       ? notchHeight / 2
                                       : notchHeight + s.height / 2);
        // Adds 60 at each side and 40 below, so the backdrop is in the picture. Column 10 of the
        // grab is then 50 pixels left of the outline.
        const QRect area = shape.adjusted(-60, 0, 60, 40);
        QImage shot;
        ASSERT_TRUE(waitUntil([&] {
            shot = grabScreen(area);
            // Subtracting the area's corner turns screen coordinates into image coordinates. The
            // grab that passes stays in `shot`, so the checks below and the saved file use that
            // same picture.
            return isNear(shot.pixelColor(contentCentre - area.topLeft()), s.colour);
        }, 10s));
        // Beside the outline the backdrop shows through.
        EXPECT_TRUE(isNear(shot.pixelColor(10, 2), QColor(236, 236, 236)));
        // Above hanging content, level with the notch: the dark surface.
        if (s.placement == Placement::belowNotch) {
            const QColor strip =
                shot.pixelColor(shape.center().x() - area.left(), notchHeight / 2 - area.top());
            // The value of a colour is its largest channel, so this requires red, green and blue
            // all to be below 40.
            EXPECT_LT(strip.value(), 40);
        }
        EXPECT_TRUE(shot.save(QDir(folder).absoluteFilePath(QString::fromLatin1(s.file))));

        controller->hide(!s.animatedHide);
        EXPECT_TRUE(waitUntil([&] { return !controller->isVisible(); }, 10s));
        EXPECT_EQ(controller->hostingView(), nullptr);
        // The panel object outlives its surface, so the server can still be asked about it and
        // must report it unmapped.
        EXPECT_FALSE(placementOf(controller->panel()).viewable);
    }
}

namespace {
class ClickCounter : public QWidget {
public:
    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// Takes screen coordinates. Moving and clicking in one xdotool run keeps the two steps in order.
bool clickAt(QPoint point)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(point.x()),
                              QString::number(point.y()), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
}
} // namespace

TEST(DesktopCompositor, InputRegionLetsClicksOutsideItThrough)
{
    ForeignWindow below;
    ASSERT_TRUE(below.isValid());
    // Activated first, so the window manager has dealt with the window before its position is read
    // and the cover is laid over it.
    ASSERT_TRUE(below.activate());
    const QRect area = below.frameOnScreen();
    ASSERT_FALSE(area.isEmpty());

    // Covers the other program's window; only its top-left quarter takes clicks.
    ClickCounter cover;
    // Bypassing the window manager keeps it from moving or framing the cover, which must lie
    // exactly over the other window.
    cover.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setGeometry(area);
    cover.show();
    ASSERT_TRUE(waitUntil([&] { return placementOf(&cover).viewable; }, 10s));
    // In the cover's own coordinates. For a window of 400 x 200 the region is 200 x 100: the first
    // click, at (99, 49), falls inside it, and the second, at (379, 179), outside.
    const QRect quarter(0, 0, area.width() / 2, area.height() / 2);
    ASSERT_TRUE(kestrelink::platform::DesktopCompositor::setInputRegion(&cover, quarter));

    ASSERT_TRUE(clickAt(area.topLeft() + quarter.center()));
    EXPECT_TRUE(waitUntil([&] { return cover.clicks == 1; }, 10s));
    ASSERT_TRUE(clickAt(area.bottomRight() - QPoint(20, 20)));
    EXPECT_TRUE(waitUntil([&] { return below.clicksReceived() == 1; }, 10s));
    // Checked after the second click has reached the window below, so it shows that the cover did
    // not receive that click as well.
    EXPECT_EQ(cover.clicks, 1);
}
