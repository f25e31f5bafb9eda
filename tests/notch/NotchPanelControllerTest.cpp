/*
 * Drives the panel controller through opening, resizing and closing, and reads back frames,
 * opacity and flags at chosen moments. Time comes from a manual clock shared with the controller,
 * so a check after advance() sees just the frames and tasks due by then; reduced motion and Escape
 * come from fakes handed in the same way. A typical test presents content and then moves the clock
 * past a deadline or just short of it. Advances add up within a test, so changing one shifts the
 * checks after it. The last test paints a panel directly, without controller or clock.
 */
#include "app/notch/NotchContentEffect.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchPanelController.h"
#include "core/notch/NotchLayout.h"
#include "core/notch/NotchMaskPath.h"
#include "tests/notch/FixedMotionPreference.h"
#include "tests/notch/ManualNotchClock.h"
#include "tests/notch/ScriptedEscapeKeyObserver.h"
#include "tests/support/TestHelpers.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

using namespace kestrelink;
using namespace kestrelink::test;
using Placement = NotchPanelController::ContentPlacement;

namespace {

// Content of a fixed size, like the surfaces that the presenters hand over.
QWidget* placeholder(int width, int height)
{
    // Created without a parent; present() places it under the hosting view, which from then on
    // deletes it as its Qt parent.
    auto* widget = new QWidget;
    widget->setFixedSize(width, height);
    return widget;
}

// Builds a fresh controller on fakes for every test. The fixture keeps its own pointers to the
// same fakes, so a test can change the motion answer, press Escape or move time while the
// controller is using them.
class NotchPanelControllerTest : public ::testing::Test {
protected:
    NotchPanelControllerTest()
    {
        NotchPanelController::Environment environment;
        environment.clock = clock;
        environment.motion = motion;
        environment.escapeObserver = escape;
        // Without compositing the panel window is cut to its outline, which makes the visible
        // shape readable through mask().
        environment.compositing = false;
        controller = std::make_unique<NotchPanelController>(environment);
    }

    // The desktop's primary screen with a 24-point top bar.
    NotchGeometry primaryGeometry() const
    {
        // The work area stays empty, which counts as not known: the panel is placed on the whole
        // screen and the content keeps the 24-point inset under the notch.
        NotchGeometry geometry;
        QScreen* screen = QGuiApplication::primaryScreen();
        geometry.screenName = screen->name();
        geometry.screenFrame = screen->geometry();
        geometry.metrics = {false, 180, 24};
        return geometry;
    }

    // Presents a 320 by 70 surface that does not take focus, so the Escape monitors are on. With
    // the default empty handler Escape closes the panel. The returned widget belongs to the
    // hosting view and is gone once that view is deleted.
    QWidget* presentDetail(std::function<void()> cancel = {})
    {
        QWidget* content = placeholder(320, 70);
        controller->present(content, primaryGeometry(), Placement::belowNotch, false,
                            std::move(cancel), 320, 70);
        return content;
    }

    // The width and placement come from the controller's current surface, so this is only
    // meaningful while the surface in question is shown. After a close the width is back at 640.
    QRectF expectedTarget(double contentHeight) const
    {
        return controller->contentFrame(24, contentHeight);
    }

    // These initializers run before the constructor body, which copies the pointers into the
    // environment.
    std::shared_ptr<ManualNotchClock> clock = std::make_shared<ManualNotchClock>();
    std::shared_ptr<FixedMotionPreference> motion = std::make_shared<FixedMotionPreference>();
    std::shared_ptr<ScriptedEscapeKeyObserver> escape =
        std::make_shared<ScriptedEscapeKeyObserver>();
    // Declared last and therefore destroyed first, while the fixture still holds the fakes.
    std::unique_ptr<NotchPanelController> controller;
};

} // namespace

TEST_F(NotchPanelControllerTest, PresentStartsAtTheNotchAndBloomsIntoTheContentFrame)
{
    const qint64 before = controller->presentationGeneration();
    QWidget* content = placeholder(640, 200);
    controller->present(content, primaryGeometry(), Placement::belowNotch, true, {}, 700, 200);

    EXPECT_EQ(controller->presentationGeneration(), before + 1);
    // The requested 700 is capped at 640, and the two 16-point flares then make the 672 checked
    // further down.
    EXPECT_DOUBLE_EQ(controller->activeContentWidth(), 640);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(controller->panel()->geometry(), QRect(0, 0, screen.width(), 620));
    // First frame: the notch shape, content invisible and about to lift.
    const QRectF notch((screen.width() - 180) / 2.0, 596, 180, 24);
    EXPECT_EQ(controller->shownMaskShape().frame, notch);
    ASSERT_NE(controller->contentEffect(), nullptr);
    EXPECT_DOUBLE_EQ(controller->contentEffect()->opacity(), 0);
    EXPECT_DOUBLE_EQ(controller->contentEffect()->scale(), 0.992);
    EXPECT_EQ(controller->contentEffect()->offset(), QPointF(0, -7));
    EXPECT_TRUE(controller->contentEffect()->isRasterized());
    // The hosted view is 640 wide, centred, under the notch.
    EXPECT_EQ(controller->hostingView()->geometry(),
              QRect((screen.width() - 640) / 2, 24, 640, 200));

    const QRectF target = expectedTarget(200);
    EXPECT_EQ(target.width(), 672);
    // The spring passes its target around 0.16 s.
    clock->advance(0.16);
    EXPECT_GT(controller->shownMaskShape().frame.height(), target.height());
    EXPECT_GT(controller->contentEffect()->opacity(), 0.9);
    // 0.16 + 0.21 = 0.37 s, just past the 0.36 s that the spring's samples cover.
    clock->advance(0.21);
    EXPECT_FALSE(controller->isMorphing());
    EXPECT_EQ(controller->shownMaskShape(), controller->maskShape());
    EXPECT_EQ(controller->maskShape().frame, target);
    EXPECT_EQ(controller->maskShape().path, NotchMaskPath::build(672, 224, 24, Placement::belowNotch));
    EXPECT_DOUBLE_EQ(controller->contentEffect()->opacity(), 1);
    EXPECT_DOUBLE_EQ(controller->contentEffect()->scale(), 1);
    EXPECT_EQ(controller->contentEffect()->offset(), QPointF());
    // Rasterization ends 0.58 s after the presentation.
    EXPECT_TRUE(controller->contentEffect()->isRasterized());
    // The total is now 0.59 s, just past the 0.58 s limit.
    clock->advance(0.22);
    EXPECT_FALSE(controller->contentEffect()->isRasterized());
    // The panel shows the outline and nothing else; the flares thin out to nothing at the top.
    const QRect shown = controller->panel()->mask().boundingRect();
    const QRect targetOnWindow(int(target.x()), 0, 672, 224);
    EXPECT_TRUE(targetOnWindow.contains(shown));
    // The window mask consists of whole pixels, so the thin tips of the flares may be missing from
    // it; 10 points of slack allow for that.
    EXPECT_GE(shown.width(), 672 - 10);
    EXPECT_EQ(shown.height(), 224);
    EXPECT_TRUE(controller->panel()->mask().contains(targetOnWindow.center()));
    // Two points in from the left and four above the lower edge the frame is empty: the body
    // begins only 16 points in, and the flare is wide enough to reach this far out only near the
    // top.
    EXPECT_FALSE(controller->panel()->mask().contains(QPoint(int(target.x()) + 2, 220)));
}

TEST_F(NotchPanelControllerTest, BandFillsTheNotchHeightWithoutLift)
{
    // The notch with a 56-point wing on both sides, 292 in total.
    const double bandWidth = 180 + 2 * 56;
    controller->present(placeholder(292, 24), primaryGeometry(), Placement::notchBand, false, {},
                        bandWidth, 24);
    const QRect hosted = controller->hostingView()->geometry();
    EXPECT_EQ(hosted.top(), 0);
    EXPECT_EQ(hosted.height(), 24);
    EXPECT_EQ(hosted.width(), 292);
    // Checked in the middle of the opening, since at the end scale and offset would be neutral for
    // hanging content too.
    clock->advance(0.1);
    EXPECT_DOUBLE_EQ(controller->contentEffect()->scale(), 1);
    EXPECT_EQ(controller->contentEffect()->offset(), QPointF());
    clock->advance(0.3);
    EXPECT_EQ(controller->maskShape().frame.height(), 24);
    EXPECT_EQ(controller->maskShape().frame.width(), bandWidth);
    // The requested radius is 10, which build() reduces to a third of the height, 24 / 3 = 8.
    EXPECT_EQ(controller->maskShape().path, NotchMaskPath::build(292, 24, 10, Placement::notchBand));
}

TEST_F(NotchPanelControllerTest, PresentingTwiceKeepsOneHostedView)
{
    QWidget* first = presentDetail();
    QPointer<QWidget> firstHost = controller->hostingView();
    clock->advance(0.1);
    QWidget* second = presentDetail();
    EXPECT_NE(controller->hostingView(), firstHost.data());
    // The old host may be deleted at once or later, but it must not stay visible beside the new
    // one.
    EXPECT_TRUE(firstHost.isNull() || !firstHost->isVisible());
    EXPECT_EQ(second->parentWidget(), controller->hostingView());
    // No event loop runs in the test, so deletions requested with deleteLater() have to be
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstHost.isNull());
    Q_UNUSED(first);
}

TEST_F(NotchPanelControllerTest, ReducedMotionOpensAtFinalShapeWithAFadeOnly)
{
    // Set before presenting, because the opening shape is already checked before the clock moves.
    motion->reduces = true;
    presentDetail();
    const QRectF target = expectedTarget(70);
    EXPECT_EQ(controller->shownMaskShape().frame, target);
    EXPECT_FALSE(controller->isMorphing());
    EXPECT_DOUBLE_EQ(controller->contentEffect()->scale(), 1);
    EXPECT_FALSE(controller->contentEffect()->isRasterized());
    clock->advance(0.08);
    const double midway = controller->contentEffect()->opacity();
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 1);
    // The fade is over by 0.08 + 0.09 = 0.17 s.
    clock->advance(0.09);
    EXPECT_DOUBLE_EQ(controller->contentEffect()->opacity(), 1);

    // Resizing reshapes at once, and closing skips the animation.
    controller->updateContentHeight(120, true);
    EXPECT_FALSE(controller->isMorphing());
    EXPECT_EQ(controller->shownMaskShape().frame, expectedTarget(120));
    // This asks for an animated close; reduced motion turns it into an immediate one, so no clock
    // advance is needed before the check.
    controller->hide(false);
    EXPECT_FALSE(controller->isVisible());
}

TEST_F(NotchPanelControllerTest, ContentHeightUpdatesIgnoreNoiseAndReshapeIn012Seconds)
{
    presentDetail();
    // 0.6 s lies beyond both the opening morph and the end of rasterization at 0.58 s, so nothing
    // from the presentation is still running when the updates begin.
    clock->advance(0.6);
    const NotchMaskShape settled = controller->maskShape();
    // 70.4 is valid but only 0.4 away from 70, below the half-point threshold; 71 further down
    // passes it.
    for (double ignored : {0.0, -10.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 70.4}) {
        SCOPED_TRACE(ignored);
        controller->updateContentHeight(ignored, true);
        EXPECT_DOUBLE_EQ(controller->lastContentHeight(), 70);
        EXPECT_EQ(controller->maskShape(), settled);
    }
    controller->updateContentHeight(71, true);
    EXPECT_DOUBLE_EQ(controller->lastContentHeight(), 71);
    EXPECT_TRUE(controller->isMorphing());
    clock->advance(0.12);
    EXPECT_FALSE(controller->isMorphing());
    EXPECT_EQ(controller->shownMaskShape().frame, expectedTarget(71));

    // Hidden, the height is only remembered.
    controller->hideImmediately();
    controller->updateContentHeight(300, true);
    EXPECT_DOUBLE_EQ(controller->lastContentHeight(), 300);
    EXPECT_FALSE(controller->isVisible());
}

TEST_F(NotchPanelControllerTest, AnimatedHideCollapsesIntoTheNotchAndResetsTheSurface)
{
    bool cancelled = false;
    controller->setOpaqueSurface(true);
    presentDetail([&] { cancelled = true; });
    controller->updateContentHeight(90, false);
    clock->advance(0.6);
    const qint64 before = controller->presentationGeneration();
    controller->hide(false);
    // The generation rises when the hide begins, not when it completes.
    EXPECT_EQ(controller->presentationGeneration(), before + 1);
    EXPECT_TRUE(controller->isHiding());
    clock->advance(0.08);
    EXPECT_TRUE(controller->isVisible());
    EXPECT_LT(controller->contentEffect()->opacity(), 1);
    EXPECT_LT(controller->contentEffect()->offset().y(), 0); // leaving towards the top edge
    // At 0.17 s the collapse has completed and its completion has closed the panel, well before
    // the 0.3 s fallback.
    clock->advance(0.09);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_FALSE(controller->isHiding());
    EXPECT_EQ(controller->hostingView(), nullptr);
    EXPECT_FALSE(controller->activeGeometry().has_value());
    EXPECT_FALSE(controller->activeScreenFrame().has_value());
    // The surface was 320 wide, so 640 shows that the width went back to its default.
    EXPECT_DOUBLE_EQ(controller->activeContentWidth(), 640);
    EXPECT_EQ(controller->activeContentPlacement(), Placement::belowNotch);
    EXPECT_TRUE(controller->dismissesOnResignKey());
    EXPECT_FALSE(controller->hasCancelHandler());
    EXPECT_FALSE(controller->hasEscapeMonitors());
    // What the content last reported and the surface style survive a close.
    EXPECT_DOUBLE_EQ(controller->lastContentHeight(), 90);
    EXPECT_TRUE(controller->opaqueSurface());
    // Closing through hide() does not count as cancelling, so the handler is dropped without being
    // called.
    EXPECT_FALSE(cancelled);
    // The fallback finds its work done.
    clock->advance(0.5);
    EXPECT_EQ(clock->pendingTasks(), 0);
}

TEST_F(NotchPanelControllerTest, HideRules)
{
    // On a hidden panel nothing happens, not even a new generation.
    const qint64 initial = controller->presentationGeneration();
    controller->hide(false);
    controller->hide(true);
    EXPECT_EQ(controller->presentationGeneration(), initial);

    // A second animated hide finishes at once.
    presentDetail();
    clock->advance(0.6);
    controller->hide(false);
    EXPECT_TRUE(controller->isVisible());
    // The clock has not moved since the first hide, so only this second call can have closed the
    // panel.
    controller->hide(false);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_FALSE(controller->isHiding());

    // Immediately means immediately.
    presentDetail();
    const qint64 shown = controller->presentationGeneration();
    controller->hide(true);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(controller->presentationGeneration(), shown + 1);
}

TEST_F(NotchPanelControllerTest, LostCompletionStillClosesAfterTheFallback)
{
    presentDetail();
    clock->advance(0.6);
    // Switched on after the opening has settled, so only the completion of the hide is lost.
    clock->losesAnimationCompletions = true;
    controller->hide(false);
    // The two advances enclose the 0.3 s fallback: still open at 0.29 s, closed at 0.301 s.
    clock->advance(0.29);
    EXPECT_TRUE(controller->isVisible());
    EXPECT_TRUE(controller->isHiding());
    clock->advance(0.011);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(controller->hostingView(), nullptr);
}

TEST_F(NotchPanelControllerTest, PresentDuringHideAbandonsTheHide)
{
    presentDetail();
    clock->advance(0.6);
    clock->losesAnimationCompletions = false;
    controller->hide(false);
    // 0.05 s is in the middle of the collapse, with both its completion and its fallback still
    // outstanding.
    clock->advance(0.05);
    QWidget* next = placeholder(640, 200);
    controller->present(next, primaryGeometry(), Placement::belowNotch, false, {}, 640, 200);
    EXPECT_FALSE(controller->isHiding());
    // The new content enters from the notch shape.
    EXPECT_EQ(controller->shownMaskShape().frame.size(), QSizeF(180, 24));
    // Neither the old completion nor the old fallback closes the new surface.
    clock->advance(1.0);
    EXPECT_TRUE(controller->isVisible());
    EXPECT_EQ(next->parentWidget(), controller->hostingView());
    EXPECT_EQ(controller->maskShape().frame, expectedTarget(200));
}

TEST_F(NotchPanelControllerTest, StaleRasterizationResetIsDropped)
{
    presentDetail();
    // The presentation's reset is due at 0.58 s, that is 0.18 s after the hide that starts here.
    clock->advance(0.4);
    // A hide rasterizes again; the reset of the presentation must not undo that.
    controller->hide(false);
    EXPECT_TRUE(controller->contentEffect()->isRasterized());
    // With the completion lost, the hide stays open until its fallback at 0.4 + 0.3 = 0.7 s. The
    // next advance stops at 0.6 s, after the stale reset was due but before the panel closes, so
    // the flag can still be observed.
    clock->losesAnimationCompletions = true;
    clock->advance(0.2);
    ASSERT_TRUE(controller->isVisible());
    EXPECT_TRUE(controller->contentEffect()->isRasterized());
}

TEST_F(NotchPanelControllerTest, CloseForInsertClosesAtOnceAndDropsPendingWork)
{
    presentDetail();
    // Closes in the middle of the opening, while its animations and the rasterization reset are
    // still pending; the later one-second advance runs past their times.
    clock->advance(0.05);
    const qint64 before = controller->presentationGeneration();
    controller->closeForInsert();
    EXPECT_EQ(controller->presentationGeneration(), before + 1);
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(controller->hostingView(), nullptr);
    EXPECT_FALSE(controller->hasEscapeMonitors());
    EXPECT_FALSE(escape->isActive());
    clock->advance(1.0);
    EXPECT_FALSE(controller->isVisible());
}

TEST_F(NotchPanelControllerTest, ScreenChangesCloseOnlyWhenTheScreenWentAway)
{
    presentDetail();
    controller->screenParametersChanged();
    EXPECT_TRUE(controller->isVisible());

    // A surface opened on a screen that is no longer among the desktop's screens.
    NotchGeometry unplugged = primaryGeometry();
    // The screen name is still that of the primary screen, so a matching name alone must not keep
    // the panel open; the frame has to match too.
    unplugged.screenFrame = QRectF(5000, 0, 1512, 982);
    controller->present(placeholder(320, 70), unplugged, Placement::belowNotch, false, {}, 320, 70);
    const qint64 before = controller->presentationGeneration();
    controller->screenParametersChanged();
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(controller->presentationGeneration(), before + 1);
}

TEST_F(NotchPanelControllerTest, EscapeReachesTheCancelHandlerOfASurfaceWithoutFocus)
{
    int cancels = 0;
    presentDetail([&] { ++cancels; });
    EXPECT_TRUE(controller->hasEscapeMonitors());
    EXPECT_TRUE(escape->isActive());
    escape->press();
    EXPECT_EQ(cancels, 1);
    // The handler replaces the default: the panel stays until the handler closes it.
    EXPECT_TRUE(controller->isVisible());

    // Without a handler Escape closes the panel at once.
    presentDetail();
    // Presenting again without a handler has replaced the earlier one, so this press takes the
    // default path and raises the generation once.
    const qint64 before = controller->presentationGeneration();
    escape->press();
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(controller->presentationGeneration(), before + 1);
    EXPECT_FALSE(escape->isActive());
}

TEST_F(NotchPanelControllerTest, SurfaceThatTakesFocusHasNoEscapeMonitors)
{
    presentDetail();
    // Makes sure that there are monitors to remove before the surface that takes focus replaces
    // this one.
    ASSERT_TRUE(escape->isActive());
    int cancels = 0;
    controller->present(placeholder(640, 200), primaryGeometry(), Placement::belowNotch, true,
                        [&] { ++cancels; }, 640, 200);
    EXPECT_FALSE(controller->hasEscapeMonitors());
    EXPECT_FALSE(escape->isActive());
    EXPECT_TRUE(controller->panel()->takesFocus());
    // The panel itself answers Escape with the handler.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key synchronously, so the handler has run by the next line. The
    // scripted observer is inactive here and cannot be the source of the count.
    QCoreApplication::sendEvent(controller->panel(), &press);
    EXPECT_EQ(cancels, 1);
}

TEST(NotchPanel, CompositedPanelIsTranslucentOutsideItsOutline)
{
    for (const bool compositing : {true, false}) {
        SCOPED_TRACE(compositing);
        NotchPanel panel(false, compositing);
        panel.resize(400, 200);
        QPainterPath outline;
        // The outline covers x from 100 to 300 and y from 0 to 80 in window coordinates, so the
        // pixel (200, 40) lies inside it and (20, 20) outside.
        outline.addRect(100, 0, 200, 80);
        panel.setOutline(outline);
        panel.setSurface({Qt::black, Qt::black, Qt::black}, 0, 80);
        const QImage image = panel.grab().toImage();
        // Both variants must paint the inside opaque black; they differ in how the outside is kept
        // clear, by transparent pixels or by a window mask.
        EXPECT_EQ(panel.testAttribute(Qt::WA_TranslucentBackground), compositing);
        EXPECT_EQ(qAlpha(image.pixel(200, 40)), 255);
        EXPECT_EQ(qGray(image.pixel(200, 40)), 0);
        if (compositing) {
            // Nothing outside the outline: the desktop shows through and the window is not cut.
            EXPECT_EQ(qAlpha(image.pixel(20, 20)), 0);
            EXPECT_TRUE(panel.mask().isEmpty());
        } else {
            // Opaque: the window itself is cut to the outline.
            EXPECT_EQ(panel.mask().boundingRect(), QRect(100, 0, 200, 80));
        }
    }
}
