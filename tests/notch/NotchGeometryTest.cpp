/*
 * Pins the numbers of the notch geometry with no window or clock involved. Screen measurements
 * become notch metrics, these and the content size become frames and an outline, a morph leads
 * from one frame and outline to another, and a last conversion gives window coordinates. Until
 * that conversion y grows upward from the panel's bottom, so a shape that hangs from the top of a
 * 620-point panel ends at y = 620. Many expected values are literals, so a changed layout constant
 * fails here.
 */
#include "core/notch/NotchGeometry.h"
#include "core/notch/NotchLayout.h"
#include "core/notch/NotchMaskPath.h"
#include "core/notch/NotchMetrics.h"
#include "core/notch/NotchMorph.h"
#include "core/notch/NotchPanelCoordinates.h"
#include "core/notch/NotchSpring.h"
#include "core/notch/NotchTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace kestrelink;
using Step = NotchMaskPath::Step;

namespace {

struct MetricsCase {
    const char* name;
    NotchMetrics::ScreenMeasurements screen;
    NotchMetrics expected;
};

NotchMetrics::ScreenMeasurements screen(double width, double inset, std::optional<double> left,
                                        std::optional<double> right, double bar)
{
    return {width, inset, left, right, bar};
}

} // namespace

TEST(NotchMetrics, MeasuresNotchedAndPlainScreens)
{
    // A housing exists only if both auxiliary areas are known and leave some width: 1512 - 650 -
    // 650 = 212, while 1300 leaves 0 and falls back to 180. With a housing a positive inset wins
    // over the bar, 32 against 37. Without one the inset is ignored, so the one-area case gives 30
    // and not 32. A bar height below 22 is raised to 22 in both situations.
    const MetricsCase cases[] = {
        {"housing with a safe-area inset", screen(1512, 32, 650, 650, 37), {true, 212, 32}},
        {"housing without inset uses the bar", screen(1512, 0, 650, 650, 37), {true, 212, 37}},
        {"housing with a low bar", screen(1512, 0, 650, 650, 10), {true, 212, 22}},
        {"only one auxiliary area", screen(1512, 32, 650, std::nullopt, 30), {false, 180, 30}},
        {"areas leave no width", screen(1300, 32, 650, 650, 30), {false, 180, 30}},
        {"plain screen with a top bar", screen(1920, 0, std::nullopt, std::nullopt, 24),
         {false, 180, 24}},
        {"plain screen without a bar", screen(1920, 0, std::nullopt, std::nullopt, 0),
         {false, 180, 22}},
    };
    for (const MetricsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NotchMetrics measured = NotchMetrics::measure(c.screen);
        EXPECT_EQ(measured.hasNotch, c.expected.hasNotch);
        EXPECT_DOUBLE_EQ(measured.notchWidth, c.expected.notchWidth);
        EXPECT_DOUBLE_EQ(measured.notchHeight, c.expected.notchHeight);
    }
}

// A panel hangs from the top of the work area. At the screen's own top edge its content keeps
// the housing's band above it; below a top bar the bar stands there, and the content starts at
// the panel's top.
TEST(NotchGeometry, ContentUnderTheNotchStartsBelowTheBandOrAtTheTopOfTheWorkArea)
{
    const QRectF screen(0, 0, 1280, 720);
    const struct {
        const char* name;
        QRectF workArea;
        QRectF placement;
        double inset;
    } cases[] = {
        {"work area not known", QRectF(), screen, 24},
        {"no top bar", QRectF(0, 0, 1280, 690), QRectF(0, 0, 1280, 690), 24},
        {"a bar only at the side", QRectF(48, 0, 1232, 720), QRectF(48, 0, 1232, 720), 24},
        {"a top bar", QRectF(0, 49, 1280, 671), QRectF(0, 49, 1280, 671), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotchGeometry geometry;
        geometry.screenFrame = screen;
        geometry.workArea = c.workArea;
        geometry.metrics = {false, 180, 24};
        // Only the top edge decides the inset. The side bar moves the placement area 48 points to
        // the right, yet its top still meets the screen's top, so the 24 points stay.
        EXPECT_EQ(geometry.placementArea(), c.placement);
        EXPECT_DOUBLE_EQ(geometry.belowNotchInset(), c.inset);
    }
}

TEST(NotchLayout, ContentFrameHangsCentredFromTheTopEdge)
{
    struct Case {
        const char* name;
        QSizeF panel;
        NotchContentPlacement placement;
        double contentWidth;
        double notchHeight;
        double contentHeight;
        QRectF expected;
    };
    using enum NotchContentPlacement;
    // Hanging content is widened by a 16-point flare on both sides: 640 + 32 = 672, centred at
    // (1512 - 672) / 2 = 420. Its height is notch plus content, 32 + 200 = 232, so its lower edge
    // lies at 620 - 232 = 388. The band gets no flares and ignores the content height. Width and
    // height are both limited to the panel: 672 becomes 500 on the narrow one, and 24 + 1000
    // becomes 620.
    const Case cases[] = {
        {"hanging content gets its flares", {1512, 620}, belowNotch, 640, 32, 200,
         {420, 388, 672, 232}},
        {"band is the notch height", {1512, 620}, notchBand, 640, 32, 200, {436, 588, 640, 32}},
        {"negative content height gives the notch", {1512, 620}, belowNotch, 640, 32, -50,
         {420, 588, 672, 32}},
        {"narrow screen: as wide as the panel", {500, 620}, belowNotch, 640, 24, 70,
         {0, 526, 500, 94}},
        {"tall content stops at the panel", {1920, 620}, belowNotch, 320, 24, 1000,
         {784, 0, 352, 620}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NotchLayout::contentFrame(c.panel, c.placement, c.contentWidth, c.notchHeight,
                                            c.contentHeight),
                  c.expected);
    }
    EXPECT_DOUBLE_EQ(NotchLayout::cappedContentWidth(700), 640);
    EXPECT_DOUBLE_EQ(NotchLayout::cappedContentWidth(320), 320);
    EXPECT_EQ(NotchLayout::notchRect({1920, 620}, 180, 24), QRectF(870, 596, 180, 24));
    // The band's radii fit half the notch height with a limit of 10: 14 gives 7, while 32 would
    // give 16 and is held at 10.
    EXPECT_DOUBLE_EQ(NotchLayout::targetCornerRadius(notchBand, 14), 7);
    EXPECT_DOUBLE_EQ(NotchLayout::targetCornerRadius(notchBand, 32), 10);
    EXPECT_DOUBLE_EQ(NotchLayout::targetCornerRadius(belowNotch, 32), 24);
}

TEST(NotchLayout, BandPutsTheNotchBetweenTwoWings)
{
    // The wings add 2 * 56 to the 180-point notch, which makes 292, centred at (1920 - 292) / 2 =
    // 814. The three parts touch without a gap: 814 + 56 = 870 and 870 + 180 = 1050.
    const NotchLayout::Band wide = NotchLayout::bandLayout(1920, 620, 56, 180, 24);
    EXPECT_EQ(wide.band, QRectF(814, 596, 292, 24));
    EXPECT_EQ(wide.leftWing, QRectF(814, 596, 56, 24));
    EXPECT_EQ(wide.notch, QRectF(870, 596, 180, 24));
    EXPECT_EQ(wide.rightWing, QRectF(1050, 596, 56, 24));

    // A band wider than the panel is squeezed out of the wings.
    const NotchLayout::Band narrow = NotchLayout::bandLayout(200, 620, 56, 180, 24);
    // The notch keeps its 180 points and the wings share the remaining 200 - 180 = 20.
    EXPECT_EQ(narrow.band, QRectF(0, 596, 200, 24));
    EXPECT_EQ(narrow.leftWing, QRectF(0, 596, 10, 24));
    EXPECT_EQ(narrow.notch, QRectF(10, 596, 180, 24));
    EXPECT_EQ(narrow.rightWing, QRectF(190, 596, 10, 24));

    // Negative wings count as none; a notch taller than the panel is cut to it.
    const NotchLayout::Band clipped = NotchLayout::bandLayout(1920, 20, -8, 180, 24);
    EXPECT_EQ(clipped.band, QRectF(870, 0, 180, 20));
    EXPECT_DOUBLE_EQ(clipped.leftWing.width(), 0);
    EXPECT_DOUBLE_EQ(clipped.rightWing.width(), 0);
}

TEST(NotchLayout, ContentHeightFilterIgnoresInvalidAndNegligibleChanges)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double height;
        bool accepted;
    };
    // Against the current 200 a change has to exceed half a point, so 200.5 is still ignored and
    // 200.51 passes. Zero and negative heights differ by far more but are refused as invalid, like
    // infinity and NaN.
    const Case cases[] = {{0, false},      {-5, false},    {inf, false},   {-inf, false},
                          {nan, false},    {200.4, false}, {199.6, false}, {200.5, false},
                          {200.51, true},  {201, true},    {12, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_EQ(NotchLayout::isContentHeightChange(c.height, 200), c.accepted);
    }
}

TEST(NotchMaskPath, HangingOutlineHasFlaresAndQuadraticCorners)
{
    // The outline is compared step by step, order included, because a morph blends two outlines by
    // element index. Reordering the steps would pair unrelated corners.
    const NotchMaskPath path = NotchMaskPath::build(100, 30, 24, NotchContentPlacement::belowNotch);
    // Flare min(30/3, 16) = 10, radius min((100 - 20)/2, 30/3, 24) = 10.
    const QList<NotchMaskPath::Element> expected = {
        {Step::moveTo, {0, 30}, {}},      {Step::lineTo, {100, 30}, {}},
        {Step::quadTo, {90, 20}, {90, 30}}, {Step::lineTo, {90, 10}, {}},
        {Step::quadTo, {80, 0}, {90, 0}},   {Step::lineTo, {20, 0}, {}},
        {Step::quadTo, {10, 10}, {10, 0}},  {Step::lineTo, {10, 20}, {}},
        {Step::quadTo, {0, 30}, {10, 30}},  {Step::close, {}, {}},
    };
    EXPECT_EQ(path.elements(), expected);

    // Flares stop growing at 16 points; the corner radius follows the request.
    const NotchMaskPath tall = NotchMaskPath::build(672, 90, 24, NotchContentPlacement::belowNotch);
    // Here the flare is min(90/3, 16) = 16 and the radius min(320, 30, 24) = 24, so the flare ends
    // at (672 - 16, 90 - 16) and the bottom corner at 656 - 24 = 632.
    EXPECT_EQ(tall.elements()[2].point, QPointF(656, 74));
    EXPECT_EQ(tall.elements()[4].point, QPointF(632, 0));
}

TEST(NotchMaskPath, BandOutlineHasStraightSides)
{
    const NotchMaskPath path = NotchMaskPath::build(292, 24, 10, NotchContentPlacement::notchBand);
    // Radius min(146, 8, 10) = 8; no flares, so both sides stay on x = 0 and x = width.
    EXPECT_EQ(path.elements()[2].point, QPointF(292, 24));
    // The indices match those of the flared outline. With a flare of 0 the quadratic step at index
    // 2 shrinks to the corner (292, 24) instead of being left out.
    EXPECT_EQ(path.elements()[3].point, QPointF(292, 8));
    EXPECT_EQ(path.elements()[4].point, QPointF(284, 0));
    EXPECT_EQ(path.elements()[7].point, QPointF(0, 24));
    for (const NotchMaskPath::Element& e : path.elements()) {
        // The closing step carries no point of its own to check.
        if (e.step == Step::close)
            continue;
        EXPECT_TRUE(e.point.x() == 0 || e.point.x() == 292 || e.point.y() == 0) << e.point.x();
    }
}

TEST(NotchSpring, SamplesOvershootOnceAndLandOnTheTarget)
{
    const auto& s = NotchSpring::samples();
    // 37 samples span 36 intervals of 0.01 s. The peak at index 16 is therefore 0.16 s into the
    // motion, a time that the panel controller's tests rely on.
    ASSERT_EQ(s.size(), 37u);
    EXPECT_DOUBLE_EQ(s[0], 0);
    EXPECT_DOUBLE_EQ(s[36], 1);
    const auto peak = std::max_element(s.begin(), s.end());
    EXPECT_EQ(peak - s.begin(), 16);
    EXPECT_NEAR(*peak, 1.0384, 0.0001);
    // Rising until the peak, the samples follow the spring's closed form.
    for (int i = 1; i <= 16; ++i)
        EXPECT_GT(s[i], s[i - 1]) << i;
    EXPECT_NEAR(s[1], NotchSpring::progressAt(0.01), 1e-12);
    // The sample before the last is still short of 1, while the last is exactly 1; that lets a
    // morph end on its target without a remainder.
    EXPECT_NEAR(s[35], 0.9988, 0.0001);
}

TEST(NotchMorph, SpringStartsOnScreenShapeOvershootsAndEndsOnTarget)
{
    // Both rectangles are centred on x = 960 and reach up to y = 620. Interpolating between them,
    // even beyond 1, has to leave these two values alone, which the peak checks below rely on.
    const QRectF notch(870, 596, 180, 24);
    const QRectF target(624, 396, 672, 224);
    const NotchMaskShape onScreen{
        notch, NotchMaskPath::build(180, 24, 10, NotchContentPlacement::belowNotch)};
    const NotchMorph morph =
        NotchMorph::spring(onScreen, target, 24, NotchContentPlacement::belowNotch);

    ASSERT_EQ(morph.keyframes().size(), 37);
    EXPECT_EQ(morph.keyframes().first(), onScreen);
    EXPECT_EQ(morph.keyframes().last(), morph.target());
    EXPECT_EQ(morph.target().path,
              NotchMaskPath::build(672, 224, 24, NotchContentPlacement::belowNotch));
    // At the peak the shape is larger than its target and still hangs from the top edge.
    const QRectF peak = morph.keyframes()[16].frame;
    EXPECT_GT(peak.width(), target.width());
    EXPECT_GT(peak.height(), target.height());
    EXPECT_NEAR(peak.center().x(), 960, 1e-9);
    EXPECT_NEAR(peak.y() + peak.height(), 620, 1e-9);
    // Between keyframes the shape moves linearly.
    const NotchMaskShape between = morph.shapeAt(16.5 / 36);
    EXPECT_NEAR(between.frame.width(),
                (morph.keyframes()[16].frame.width() + morph.keyframes()[17].frame.width()) / 2,
                1e-9);
    EXPECT_EQ(morph.shapeAt(1), morph.target());
}

TEST(NotchMorph, PlainMorphBlendsFrameAndOutline)
{
    const NotchMaskShape from{QRectF(624, 396, 672, 224),
                              NotchMaskPath::build(672, 224, 24, NotchContentPlacement::belowNotch)};
    const NotchMorph morph = NotchMorph::plain(from, QRectF(870, 596, 180, 24), 10,
                                               NotchContentPlacement::belowNotch);
    // A plain morph stores no keyframes; shapeAt() has to blend its two end shapes directly.
    EXPECT_TRUE(morph.keyframes().isEmpty());
    EXPECT_EQ(morph.shapeAt(0), from);
    EXPECT_EQ(morph.shapeAt(1), morph.target());
    const NotchMaskShape half = morph.shapeAt(0.5);
    // Every value is the mean of both ends: x (624 + 870) / 2 = 747, y (396 + 596) / 2 = 496,
    // width (672 + 180) / 2 = 426 and height (224 + 24) / 2 = 124.
    EXPECT_EQ(half.frame, QRectF(747, 496, 426, 124));
    EXPECT_EQ(half.path.elements()[1].point,
              (from.path.elements()[1].point + morph.target().path.elements()[1].point) / 2);
}

TEST(NotchPanelCoordinates, TurnsUpwardGeometryIntoWindowGeometry)
{
    EXPECT_EQ(NotchPanelCoordinates::panelFrame(QRectF(1920, 0, 1280, 800), 620),
              QRectF(1920, 0, 1280, 620));
    // The window's y is the panel height minus the shape's upper edge: 620 - (388 + 232) = 0.
    EXPECT_EQ(NotchPanelCoordinates::toWindow(QRectF(420, 388, 672, 232), 620),
              QRectF(420, 0, 672, 232));
    // The top-left corner of an outline is the shape's top-left on the window.
    EXPECT_EQ(NotchPanelCoordinates::toWindow(QPointF(0, 232), QRectF(420, 388, 672, 232), 620),
              QPointF(420, 0));
    // An outline point is relative to its frame, so the frame's origin is added first: x = 420 +
    // 10, and y = 620 - (388 + 0) = 232.
    EXPECT_EQ(NotchPanelCoordinates::toWindow(QPointF(10, 0), QRectF(420, 388, 672, 232), 620),
              QPointF(430, 232));
    // Towards the top edge is up on the window.
    EXPECT_EQ(NotchPanelCoordinates::offsetToWindow(QPointF(0, 7)), QPointF(0, -7));
}

TEST(NotchTiming, CurvesPassThroughTheirControlPolygons)
{
    // Each curve starts at 0 and ends at 1; the expanding one is past 90 % halfway.
    for (const QEasingCurve& curve : {NotchTiming::expand(), NotchTiming::collapse(),
                                      NotchTiming::reveal(), NotchTiming::easeOut()}) {
        EXPECT_NEAR(curve.valueForProgress(0), 0, 1e-6);
        EXPECT_NEAR(curve.valueForProgress(1), 1, 1e-6);
    }
    // Expanding and revealing do most of their way in the first half, whereas collapsing starts
    // slowly and has covered less than 30 % by then.
    EXPECT_GT(NotchTiming::expand().valueForProgress(0.5), 0.9);
    EXPECT_LT(NotchTiming::collapse().valueForProgress(0.5), 0.3);
    EXPECT_GT(NotchTiming::reveal().valueForProgress(0.5), 0.9);
}
