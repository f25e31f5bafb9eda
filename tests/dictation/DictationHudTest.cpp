// The recording display: what each theme draws in each state, the status strip and the live
// panel, the views' bond with the controller, the floating panel's place and size, and the
// theme picker.
#include "app/dictation/DirectDictationStatusView.h"
#include "app/dictation/FloatingRecordingPanel.h"
#include "app/dictation/LiveDictationPanelView.h"
#include "app/dictation/LiveRecordingThemeView.h"
#include "app/dictation/RecordingHudParts.h"
#include "app/dictation/RecordingThemePicker.h"
#include "app/dictation/RecordingThemeSurface.h"
#include "app/shell/DictationStatusPresenter.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/SymbolIcon.h"
#include "core/dictation/DictationHud.h"
#include "tests/dictation/DictationControllerRig.h"
#include "tests/notch/FixedMotionPreference.h"
#include "tests/notch/ScriptedEscapeKeyObserver.h"
#include "tests/support/TestHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

// Readable texts in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace kestrelink;
using namespace kestrelink::test;
using Kind = DictationState::Kind;
using Look = RecordingThemeSurface::Look;

namespace {

// The live panel tells this failure from others by its message, since an error state carries
// nothing else here to go by: the same kind of state with kFailure shows "Needs attention"
// instead. The text must therefore stay equal to the one the controller reports, which the status
// strip test compares after failWithoutAudio().
const QString kNoSpeech = QStringLiteral("No speech was detected.");
// Long on purpose: at the error card's width of 320 it has to wrap, which the height check in
// CardsPerThemeAndState relies on.
const QString kFailure = QStringLiteral("Recording is too long to transcribe (over 24 MB). Your audio is saved in "
                                        "Dictations. Retry now or come back later.");

// Puts the start into the past, so a surface that counts from it shows a known elapsed time
// without waiting. 61.5 gives a start 61500 ms ago and reads "1:01". Callers that compare the text
// pass half seconds, which leaves about half a second to build and read the surface before the
// next second shows.
DictationState recordingFor(double seconds)
{
    return DictationState::recording(QDateTime::currentDateTime().addMSecs(qint64(-seconds * 1000)));
}

// The text a surface shows as its status (an elapsed time, a label or a message).
QString statusText(const QWidget& root)
{
    // Surfaces build their status from different widgets but share the object name, so the lookup
    // goes by name and the type decides how the text is read.
    auto* status = root.findChild<QWidget*>(QStringLiteral("statusText"));
    // A surface without a status yields the same empty string as one with an empty status, so
    // comparing with "" does not tell the two apart.
    if (!status)
        return {};
    if (auto* time = qobject_cast<HudElapsedTime*>(status))
        return time->text();
    if (auto* label = qobject_cast<QLabel*>(status))
        return label->text();
    // A container is read through its inner label named "message".
    if (auto* message = status->findChild<QLabel*>(QStringLiteral("message")))
        return message->text();
    // Last resort for a status that has no text of its own, such as a drawn symbol: what it tells
    // assistive technology.
    return status->accessibleName();
}

bool hasButton(const QWidget& root, const char* name)
{
    // Asks isHidden() and not isVisible(), because many surfaces here are never shown. Qt calls a
    // child of an unshown parent not visible, although nothing has hidden it.
    auto* button = root.findChild<QAbstractButton*>(QString::fromLatin1(name));
    return button && !button->isHidden();
}

// Builds surfaces without a controller. The callbacks count into the fixture's own fields through
// a captured this, so a surface must not outlive the test that made it.
class HudDrawingTest : public ::testing::Test {
protected:
    // Shared with the surfaces. The tests set reduces before they make a surface, so that it holds
    // from the first drawing on.
    std::shared_ptr<FixedMotionPreference> motion = std::make_shared<FixedMotionPreference>();

    // Makes a surface in one theme and state at its natural size, unshown. The centre gap of 180
    // matters to the band alone, which becomes 56 + 180 + 56 = 292 wide. The caller owns the
    // result.
    std::unique_ptr<RecordingThemeSurface> surface(RecordingTheme theme, const DictationState& state,
                                                   double level = 0, bool retry = false, bool openSaved = false)
    {
        RecordingSurfaceValues values;
        values.theme = theme;
        values.state = state;
        values.level = level;
        values.centerGap = 180;
        values.liveMessage = QStringLiteral("Listening…");
        values.onStop = [this] { ++stops; };
        values.onCancel = [this] { ++cancels; };
        // Leaving the callback empty is how a caller says that the action is not possible; the
        // surface then leaves out the button. The same goes for onOpenSaved.
        if (retry)
            values.onRetry = [this] { ++retries; };
        if (openSaved)
            values.onOpenSaved = [this] { ++opens; };
        auto made = std::make_unique<RecordingThemeSurface>(values, motion);
        // Without a layout pass from being shown, the surface would keep a default size; this
        // gives it the size it asks for.
        made->adjustSize();
        return made;
    }
    int stops = 0;
    int cancels = 0;
    int retries = 0;
    int opens = 0;
};

// Checks how a level becomes a drawing: bar heights for four themes, the orb's opacity for glow,
// and the limit to the range 0 to 1 in both.
TEST_F(HudDrawingTest, LevelBarsOfEachThemeAndTheGlowOrb)
{
    // Otherwise the bars would ease towards a new level, and heights read right after setLevel()
    // would be values on the way.
    motion->reduces = true;
    struct Case {
        RecordingTheme theme;
        int count;
        double width;
    };
    const Case cases[] = {{RecordingTheme::minimal, 10, 2},
                          {RecordingTheme::spectrum, 15, 3},
                          {RecordingTheme::notch, 7, 2},
                          {RecordingTheme::classic, 12, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.theme).toStdString());
        auto shown = surface(c.theme, recordingFor(3), 0.6);
        auto* bars = shown->findChild<HudLevelBars*>();
        ASSERT_NE(bars, nullptr);
        EXPECT_EQ(bars->barCount(), c.count);
        EXPECT_EQ(bars->barWidth(), c.width);
        // The size is asserted before the loop, since the loop indexes the list up to the expected
        // count.
        const QList<double> heights = bars->shownHeights();
        ASSERT_EQ(heights.size(), c.count);
        // A bar is 4 high at rest and grows by up to 20 times its profile value. The profile has
        // nine entries and repeats, so in a row of 12 the bars 9 to 11 use entries 0 to 2 again.
        // At level 0.6, a profile value of 0.5 would give 4 + 0.5 * 20 * 0.6 = 10.
        for (int i = 0; i < c.count; ++i)
            EXPECT_DOUBLE_EQ(heights[i], 4 + DictationHud::levelBarProfile[i % 9] * 20 * 0.6) << i;

        shown->setLevel(1.7);
        // The reference surface is a temporary, which C++ keeps alive to the end of the full
        // expression, so its bars still exist while their heights are read.
        EXPECT_EQ(bars->shownHeights(), (surface(c.theme, recordingFor(3), 1)->findChild<HudLevelBars*>()->shownHeights()))
            << "above 1 draws as 1";
        shown->setLevel(-0.2);
        // Below zero counts as zero: the profile term vanishes and the resting height of 4 remains
        // for the whole row.
        EXPECT_EQ(bars->shownHeights(), QList<double>(c.count, 4.0));
    }
    // Compares the first and the last of the spectrum's 15 bars, the two ends of the run of
    // colours.
    EXPECT_NE(surface(RecordingTheme::spectrum, recordingFor(1))->findChild<HudLevelBars*>()->barColour(0),
              surface(RecordingTheme::spectrum, recordingFor(1))->findChild<HudLevelBars*>()->barColour(14))
        << "the spectrum runs through hues";

    auto glow = surface(RecordingTheme::glow, recordingFor(1), 0.5);
    EXPECT_EQ(glow->findChild<HudLevelBars*>(), nullptr);
    auto* orb = glow->findChild<HudGlowOrb*>();
    ASSERT_NE(orb, nullptr);
    // The opacity runs from 0.35 at silence to 0.75 at full level, so 0.5 gives 0.35 + 0.4 * 0.5 =
    // 0.55. The levels 3 and -1 below land exactly on the two ends.
    EXPECT_DOUBLE_EQ(orb->glowOpacity(), 0.55);
    glow->setLevel(3);
    EXPECT_DOUBLE_EQ(orb->glowOpacity(), 0.75);
    glow->setLevel(-1);
    EXPECT_DOUBLE_EQ(orb->glowOpacity(), 0.35);
}

// One row per combination. The rows show two rules: an error is a 320 wide card without a leading
// indicator in the themes listed, notch included, and the trailing button stops while recording
// but dismisses in other states.
TEST_F(HudDrawingTest, CardsPerThemeAndState)
{
    struct Case {
        const char* name;
        RecordingTheme theme;
        DictationState state;
        bool retry;
        bool openSaved;
        Look look;
        int width;
        QString status;
        bool leading;
        const char* trailing; // symbol, or null for none
        bool retryButton;
        bool openButton;
    };
    // The start times are taken as the table is built, so time spent on earlier rows counts
    // towards later ones. The half seconds leave room for that: 600.5 reads "10:00" until another
    // half second has passed.
    const Case cases[] = {
        {"minimal recording", RecordingTheme::minimal, recordingFor(61.5), false, false, Look::card, 156, "1:01",
         true, "stop.fill", false, false},
        {"glow recording", RecordingTheme::glow, recordingFor(5.5), false, false, Look::card, 278, "5", true,
         "stop.fill", false, false},
        {"minimal transcribing", RecordingTheme::minimal, DictationState::transcribing(), false, false, Look::card,
         156, "Working", true, "xmark", false, false},
        {"spectrum transcribing", RecordingTheme::spectrum, DictationState::transcribing(), false, false, Look::card,
         254, "Transcribing…", true, "xmark", false, false},
        {"classic completed", RecordingTheme::classic, DictationState::completed(), false, false, Look::card, 232,
         "Inserted", true, nullptr, false, false},
        {"glow idle", RecordingTheme::glow, DictationState::idle(), false, false, Look::card, 278, "", true, "xmark",
         false, false},
        {"spectrum error, no saved audio", RecordingTheme::spectrum, DictationState::error(kNoSpeech), false, false,
         Look::card, 320, kNoSpeech, false, "xmark", false, false},
        {"classic error, retry only", RecordingTheme::classic, DictationState::error(kFailure), true, false,
         Look::card, 320, kFailure, false, "xmark", true, false},
        {"minimal error, both", RecordingTheme::minimal, DictationState::error(kFailure), true, true, Look::card, 320,
         kFailure, false, "xmark", true, true},
        {"notch error is a card", RecordingTheme::notch, DictationState::error(kFailure), true, true, Look::card, 320,
         kFailure, false, "xmark", true, true},
        {"notch recording is the band", RecordingTheme::notch, recordingFor(600.5), false, false, Look::band,
         56 + 180 + 56, "10:00", true, nullptr, false, false},
        {"live is its panel", RecordingTheme::live, recordingFor(1), false, false, Look::livePanel, 500, "", false,
         nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = surface(c.theme, c.state, 0.5, c.retry, c.openSaved);
        EXPECT_EQ(shown->look(), c.look);
        EXPECT_EQ(shown->sizeHint().width(), c.width);
        if (c.look == Look::card) {
            // A lower bound and not an exact height, because a wrapped message makes the card
            // taller than its theme's minimum.
            EXPECT_GE(shown->sizeHint().height(), minimumHeight(c.theme));
            const QString status = statusText(*shown);
            // While recording, the glow card joins the elapsed time with a "Listening" label
            // inside one widget, so both parts are checked here instead of the table's text.
            if (c.theme == RecordingTheme::glow && c.state.is(Kind::recording)) {
                EXPECT_EQ(status, QStringLiteral("0:05"));
                const auto labels = shown->findChild<HudElapsedTime*>()->findChildren<QLabel*>();
                // Searches all labels, so the check does not depend on the order in which the
                // widget creates them.
                EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                        [](QLabel* l) { return l->text() == QStringLiteral("Listening"); }));
            } else {
                EXPECT_EQ(status, c.status);
            }
        } else if (c.look == Look::band) {
            EXPECT_EQ(statusText(*shown), c.status);
        }
        // Compares presence on both sides, so an indicator that appears where none belongs fails
        // as well as a missing one.
        EXPECT_EQ(shown->findChild<QWidget*>(QStringLiteral("leadingIndicator")) != nullptr, c.leading);
        auto* trailing = shown->findChild<HudCircleButton*>(QStringLiteral("trailingButton"));
        EXPECT_EQ(trailing != nullptr, c.trailing != nullptr);
        // EXPECT does not stop the test, so a missing button has to be kept from being
        // dereferenced here.
        if (trailing && c.trailing)
            EXPECT_EQ(trailing->symbol(), QString::fromLatin1(c.trailing));
        EXPECT_EQ(hasButton(*shown, "retryButton"), c.retryButton);
        EXPECT_EQ(hasButton(*shown, "openSavedButton"), c.openButton);
    }

    // The error card wraps a long message over more than one line and keeps its corners.
    auto error = surface(RecordingTheme::notch, DictationState::error(kFailure), 0, true, true);
    EXPECT_GT(error->sizeHint().height(), 80);
    const QRectF bounds = error->outline().boundingRect();
    EXPECT_EQ(bounds.width(), 320);
    // With a radius of 30 the corner's arc is centred at (30, 30). The point (2, 2) is about 39.6
    // away from that centre, more than 30, and so lies outside the shape.
    EXPECT_FALSE(error->outline().contains(bounds.topLeft() + QPointF(2, 2))) << "rounded with radius 30";
}

// The same button changes its meaning with the state. A click on the trailing button calls onStop
// while recording and onCancel on an error; the band's button changes its tooltip in the same way.
TEST_F(HudDrawingTest, ButtonsActAndTheBandNamesTheShortcut)
{
    auto card = surface(RecordingTheme::classic, recordingFor(2));
    card->findChild<QAbstractButton*>(QStringLiteral("trailingButton"))->click();
    EXPECT_EQ(stops, 1);
    // Copies the current values and changes the state alone, so the callbacks from surface() stay
    // connected for the next click.
    card->setValues([&] {
        RecordingSurfaceValues v = card->values();
        v.state = DictationState::error(kFailure);
        return v;
    }());
    // Looked up again after setValues(), as a surface may build new widgets for a new state and an
    // earlier pointer could then dangle.
    card->findChild<QAbstractButton*>(QStringLiteral("trailingButton"))->click();
    EXPECT_EQ(cancels, 1);

    // Filled in by hand, because surface() sets no shortcut and the tooltip depends on one.
    RecordingSurfaceValues band;
    band.theme = RecordingTheme::notch;
    band.state = recordingFor(2);
    band.centerGap = 180;
    band.stopShortcut = QStringLiteral("Ctrl+Alt+Space");
    band.onStop = [this] { ++stops; };
    RecordingThemeSurface shown(band, motion);
    auto* stop = shown.findChild<QAbstractButton*>(QStringLiteral("bandStopButton"));
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->toolTip(), QStringLiteral("Stop dictation (Ctrl+Alt+Space)"));
    EXPECT_EQ(stop->accessibleName(), QStringLiteral("Stop dictation"));
    stop->click();
    // Two, because the click on the card's stop button above has already counted once.
    EXPECT_EQ(stops, 2);
    // Transcribing takes away the stop action, so the tooltip is "Dismiss". The missing shortcut
    // shows its effect only further down, back in recording, where the tooltip loses its bracketed
    // part.
    band.stopShortcut.reset();
    band.state = DictationState::transcribing();
    shown.setValues(band);
    stop = shown.findChild<QAbstractButton*>(QStringLiteral("bandStopButton"));
    EXPECT_EQ(stop->toolTip(), QStringLiteral("Dismiss"));
    EXPECT_EQ(statusText(shown), QStringLiteral("Working"));
    band.state = recordingFor(2);
    shown.setValues(band);
    EXPECT_EQ(shown.findChild<QAbstractButton*>(QStringLiteral("bandStopButton"))->toolTip(),
              QStringLiteral("Stop dictation"));
}

// Covers the live panel's states first, then how it takes new words, then its outline inside the
// notch and on its own.
TEST_F(HudDrawingTest, LivePanelVariants)
{
    struct Case {
        const char* name;
        DictationState state;
        bool retry;
        bool openSaved;
        QString orb;
        QString status;
        bool noWordsOutcome;
        QString advice;
        QString retryTitle; // empty: no retry row
        bool review;
    };
    // The two "no speech" rows differ only in the callbacks: with a kept recording the advice
    // points to it and the retry and review buttons appear, without one it suggests a new
    // dictation. The retry title differs too, "Try again" here and "Retry transcription" after
    // another failure.
    const Case cases[] = {
        {"recording", recordingFor(1), false, false, "mic.fill", "Listening · Live captions", false, {}, {}, false},
        {"no speech, kept", DictationState::error(kNoSpeech), true, true, "mic.slash", "No speech detected", true,
         "Your audio is saved. You can listen to it or try transcribing it again.", "Try again", true},
        {"no speech, nothing kept", DictationState::error(kNoSpeech), false, false, "mic.slash", "No speech detected",
         true, "Try speaking closer to your microphone, then start a new dictation.", {}, false},
        {"other failure", DictationState::error(kFailure), true, false, "text.bubble.fill", "Needs attention", false,
         {}, "Retry transcription", false},
        {"transcribing", DictationState::transcribing(), false, false, "text.bubble.fill", "Finishing…", false, {},
         {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSurfaceValues values;
        values.theme = RecordingTheme::live;
        values.state = c.state;
        // Set for all rows, so the "no speech" rows also show that the outcome replaces words
        // which had already arrived.
        values.liveText = QStringLiteral("words so far");
        values.liveMessage = QStringLiteral("Listening…");
        values.onStop = [] {};
        values.onCancel = [] {};
        if (c.retry)
            values.onRetry = [] {};
        if (c.openSaved)
            values.onOpenSaved = [] {};
        LiveDictationPanelView panel(values, motion);
        EXPECT_EQ(panel.orbSymbol(), c.orb);
        EXPECT_EQ(panel.statusLine(), c.status);
        EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("noWordsOutcome")) != nullptr, c.noWordsOutcome);
        if (c.noWordsOutcome) {
            auto* advice = panel.findChild<HeadTruncatedText*>(QStringLiteral("advice"));
            ASSERT_NE(advice, nullptr);
            EXPECT_EQ(advice->text(), c.advice);
        } else {
            auto* text = panel.findChild<HeadTruncatedText*>(QStringLiteral("liveText"));
            ASSERT_NE(text, nullptr);
            // On an error the failure's message takes the place of the words. Otherwise the label
            // must agree with what the panel itself says it displays.
            EXPECT_EQ(text->text(), c.state.is(Kind::error) ? c.state.message : panel.displayText());
        }
        auto* retry = panel.findChild<HudCapsuleButton*>(QStringLiteral("retryButton"));
        // A missing button reads as an empty string, so one comparison covers both the title and
        // the absence of the retry row.
        EXPECT_EQ(retry ? retry->text() : QString(), c.retryTitle);
        EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("reviewButton")) != nullptr, c.review);
        EXPECT_EQ(panel.findChild<QWidget*>(QStringLiteral("finishButton")) != nullptr, c.state.is(Kind::recording));
        EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("closeButton")), nullptr);
        EXPECT_GE(panel.sizeHint().height(), LiveDictationPanelView::panelMinimumHeight);
        EXPECT_EQ(panel.sizeHint().width(), 500);
    }

    // The words change in place; beyond four lines only the newest show.
    RecordingSurfaceValues values;
    values.theme = RecordingTheme::live;
    values.state = recordingFor(1);
    values.liveMessage = QStringLiteral("Listening…");
    values.embeddedInNotch = true;
    LiveDictationPanelView panel(values, motion);
    // Kept across setText() below: the checks on this same pointer show that new words go into the
    // existing label and not into a rebuilt one.
    auto* text = panel.findChild<HeadTruncatedText*>(QStringLiteral("liveText"));
    EXPECT_EQ(text->text(), QStringLiteral("Listening…"));
    EXPECT_EQ(text->colour(), whiteAt(0.6)) << "the message is the faint placeholder";
    // Taken before the words arrive, as the reference for the growth checked below.
    const int emptyHeight = panel.sizeHint().height();
    QString many;
    for (int i = 0; i < 60; ++i)
        many += QStringLiteral("word ");
    panel.setText(many.trimmed());
    EXPECT_EQ(text->colour(), whiteAt(0.92));
    // The text needs more lines than are drawn. lineCount() gives the full wrap at this width,
    // shownLineCount() the part limited to four.
    EXPECT_GT(text->lineCount(456), 4);
    EXPECT_EQ(text->shownLineCount(456), 4);
    EXPECT_GT(panel.sizeHint().height(), emptyHeight);
    // Tells screen reader users that the words may still change.
    EXPECT_TRUE(text->accessibleName().startsWith(QStringLiteral("Live transcript, provisional: ")));

    // Embedded in the notch: square, no border, no shadow; on its own: rounded with a shadow.
    EXPECT_EQ(panel.graphicsEffect(), nullptr);
    values.embeddedInNotch = false;
    EXPECT_NE(LiveDictationPanelView(values, motion).graphicsEffect(), nullptr);
    // Values go in as a finished copy, so the same settings can serve the embedded surface here
    // and the standing one below.
    RecordingThemeSurface embedded([&] {
        RecordingSurfaceValues v = values;
        v.embeddedInNotch = true;
        return v;
    }(), motion);
    const QPainterPath square = embedded.outline();
    EXPECT_EQ(square.boundingRect().size(), QSizeF(500, embedded.sizeHint().height()));
    // One pixel in from the corner is enough to tell the shapes apart: it is inside a square
    // outline and outside a rounded one.
    EXPECT_TRUE(square.contains(square.boundingRect().topLeft() + QPointF(1, 1)));
    RecordingThemeSurface standing(values, motion);
    const QPainterPath rounded = standing.outline();
    EXPECT_FALSE(rounded.contains(rounded.boundingRect().topLeft() + QPointF(1, 1)));
}

// Checks both settings for the spinner and for the bars: each has to stand still under reduced
// motion and really move without it, or the first half would prove nothing.
TEST_F(HudDrawingTest, ReducedMotionStandsStill)
{
    auto transcribing = surface(RecordingTheme::spectrum, DictationState::transcribing());
    // The spinner turns only while visible, so it has to be shown before it is asked; hiding it
    // stops it again.
    transcribing->show();
    auto* spinner = transcribing->findChild<HudSpinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isTurning());
    transcribing->hide();
    EXPECT_FALSE(spinner->isTurning()) << "nothing turns unseen";

    motion->reduces = true;
    auto still = surface(RecordingTheme::spectrum, DictationState::transcribing());
    still->show();
    spinner = still->findChild<HudSpinner*>();
    EXPECT_FALSE(spinner->isTurning());
    // A fixed resting angle, so still pictures of the spinner come out the same each time.
    EXPECT_EQ(spinner->angle(), -90);

    auto bars = surface(RecordingTheme::classic, recordingFor(1));
    auto* levels = bars->findChild<HudLevelBars*>();
    bars->setLevel(0.8);
    EXPECT_EQ(levels->shownHeights(), levels->targetHeights()) << "no easing";

    motion->reduces = false;
    auto easing = surface(RecordingTheme::classic, recordingFor(1));
    levels = easing->findChild<HudLevelBars*>();
    easing->setLevel(0.8);
    // Read straight after setLevel(), before the event loop has run: the target is already set,
    // while the shown heights have yet to move.
    EXPECT_NE(levels->shownHeights(), levels->targetHeights());
    EXPECT_TRUE(waitUntil([&] { return levels->shownHeights() == levels->targetHeights(); }, 30s));
}

// -- The views on a real controller ---------------------------------------------------------------

class HudControllerTest : public ::testing::Test {
protected:
    // Owned by the fixture, so the controller outlives the views that the test bodies create on it
    // and that keep listening to it.
    DictationControllerRig rig;
    std::shared_ptr<FixedMotionPreference> motion = std::make_shared<FixedMotionPreference>();
    DirectDictationController& controller() { return *rig.controller; }
};

// Walks one view through idle, recording, transcribing and both kinds of failure. The height
// callback matters as much as the text, since the panel around the strip sizes itself by it.
TEST_F(HudControllerTest, StatusStripFollowsEveryStateAndReportsItsHeight)
{
    std::vector<double> heights;
    DirectDictationStatusView view(controller(), [&](double height) { heights.push_back(height); }, motion);
    view.resize(320, 70);
    view.show();
    // The view shows no status in idle but still reports a height, which is the base for the
    // comparisons below.
    EXPECT_EQ(statusText(view), QString()) << "idle shows nothing";
    ASSERT_FALSE(heights.empty());
    const double idleHeight = heights.back();

    rig.record();
    // "0:00" holds because less than a second has passed since the rig began recording.
    EXPECT_EQ(statusText(view), QStringLiteral("Recording 0:00"));
    auto* wave = view.findChild<EqualizerWave*>();
    ASSERT_NE(wave, nullptr);
    rig.level(1);
    EXPECT_DOUBLE_EQ(wave->level(), 1);
    // At full level the six bars all aim at full opacity. The targets are compared, so the
    // animation on the way there does not matter.
    EXPECT_EQ(wave->targetOpacities(), QList<double>(6, 1.0));
    EXPECT_GT(heights.back(), idleHeight);

    rig.stop();
    EXPECT_EQ(statusText(view), QStringLiteral("Transcribing"));
    rig.failKeepingAudio();
    EXPECT_EQ(statusText(view), controller().state().message);
    auto* retry = view.findChild<QAbstractButton*>(QStringLiteral("retryButton"));
    auto* open = view.findChild<QAbstractButton*>(QStringLiteral("openSavedButton"));
    ASSERT_TRUE(retry && open);
    // The buttons were just added and have no final positions until the layout has run; without
    // this the comparison of their y values would mean nothing.
    view.layout()->activate();
    // Mapped to the view, because the buttons may sit in different parents and their own y values
    // would then not compare.
    EXPECT_LT(retry->mapTo(&view, QPoint()).y(), open->mapTo(&view, QPoint()).y()) << "retry comes first";
    const double errorHeight = heights.back();
    EXPECT_GT(errorHeight, idleHeight + 30);

    std::optional<QUuid> opened;
    controller().onOpenSavedRecording = [&](const QUuid& id) { opened = id; };
    // Read before the click, because the click ends the dictation and takes the controller back to
    // idle. The id has to be the one handed to onOpenSavedRecording.
    const QUuid entry = *controller().recordingEntryID();
    open->click();
    EXPECT_EQ(rig.kind(), Kind::idle);
    EXPECT_EQ(opened, entry);

    // A failure without a kept recording offers nothing to retry.
    rig.record();
    rig.failWithoutAudio();
    EXPECT_EQ(statusText(view), kNoSpeech);
    EXPECT_FALSE(hasButton(view, "retryButton"));
    EXPECT_FALSE(hasButton(view, "openSavedButton"));
}

// The first half clicks the strip's retry button on a kept recording. The second calls the shared
// open function on a controller that has never recorded.
TEST_F(HudControllerTest, RetryFromTheStripTranscribesAgainAndOpenWithoutEntryDoesNothing)
{
    DirectDictationStatusView view(controller(), {}, motion);
    rig.record();
    rig.stop();
    rig.failKeepingAudio();
    view.findChild<QAbstractButton*>(QStringLiteral("retryButton"))->click();
    EXPECT_EQ(rig.kind(), Kind::transcribing);

    // A new rig, so that no entry from the dictation above exists. The function must then return
    // before it cancels: stateChanged is counted to show that nothing happened at all.
    DictationControllerRig fresh;
    bool called = false;
    fresh.controller->onOpenSavedRecording = [&](const QUuid&) { called = true; };
    int changes = 0;
    QObject::connect(fresh.controller.get(), &DirectDictationController::stateChanged, [&] { ++changes; });
    LiveRecordingThemeView::openSavedRecording(fresh.controller.get());
    EXPECT_FALSE(called);
    EXPECT_EQ(changes, 0) << "not even cancelled";
}

// The theme view copies the controller's state, level and possible actions into its surface, and
// calls back when the size it needs has changed.
TEST_F(HudControllerTest, ThemeViewFeedsTheSurfaceAndReportsNewSizes)
{
    std::vector<QSizeF> sizes;
    LiveRecordingThemeView view(controller(), RecordingTheme::spectrum, 0,
                                [&](QSizeF size) { sizes.push_back(size); }, {motion, std::nullopt});
    view.show();
    ASSERT_FALSE(sizes.empty());
    // The spectrum card at rest, reported already when shown. The error card later has to be
    // wider, 320, and taller.
    EXPECT_EQ(sizes.back(), QSizeF(254, 58));

    rig.record();
    EXPECT_EQ(view.surface().values().state.kind, Kind::recording);
    // Outside the live theme the level arrives as it is. The live theme uses a smoothed one, see
    // LiveThemeFollowsCaptionsAndTheSmoothedLevel.
    rig.level(0.7);
    EXPECT_DOUBLE_EQ(view.surface().values().level, 0.7);
    EXPECT_FALSE(view.surface().values().onRetry);
    EXPECT_TRUE(view.surface().values().onOpenSaved) << "the entry exists from the start";

    rig.stop();
    rig.failKeepingAudio();
    ASSERT_TRUE(view.surface().values().onRetry);
    // The new size is reported through a posted event, so the queue has to be delivered before the
    // last report is read. The same call after the level change makes sure that no report is still
    // waiting there.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sizes.back().width(), 320);
    EXPECT_GT(sizes.back().height(), 58);
    const size_t reports = sizes.size();
    rig.level(0.2);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sizes.size(), reports) << "a level change is no new size";

    // Calls the callback directly, which shows that it reaches the controller and does not merely
    // make the button appear.
    view.surface().values().onRetry();
    EXPECT_EQ(rig.kind(), Kind::transcribing);
}

// "Open saved recording" is offered only while the dictation's entry exists: a take too short
// to keep or a start that failed leaves none, also when its entry goes only once the recorder
// has let go of the file.
TEST_F(HudControllerTest, OpenSavedRecordingIsOfferedOnlyWhileTheEntryExists)
{
    // The function reach drives a new rig into an error in its own way. The end state is the same
    // kind in each row, so only the entry can make the difference in what is offered.
    struct Case {
        const char* name;
        std::function<void(DictationControllerRig&)> reach;
        bool offered;
    };
    const std::vector<Case> cases{
        {"kept audio", [](DictationControllerRig& r) { r.record(); r.stop(); r.failKeepingAudio(); }, true},
        {"take too short", [](DictationControllerRig& r) { r.record(); r.failWithoutAudio(); }, false},
        {"take too short, its file finished later",
         [](DictationControllerRig& r) {
             r.record();
             // Holds back the end of the file, so the failure is shown while the entry still
             // exists. finishFiles() then lets it go, and the view has to withdraw the offer
             // although the state does not change again.
             r.microphone->holdFinishing = true;
             r.failWithoutAudio();
             r.microphone->finishFiles();
         },
         false},
        {"microphone refused",
         [](DictationControllerRig& r) {
             // The start waits for the microphone's answer, so the refusal is given by hand after
             // the toggle.
             r.controller->toggle();
             r.microphone->answerStart(DictationError::microphonePermissionDenied);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig of its own for each row, as a recording kept by an earlier row could otherwise
        // still be offered. It is declared before the view and so destroyed after it.
        DictationControllerRig fresh;
        LiveRecordingThemeView view(*fresh.controller, RecordingTheme::spectrum, 0, {}, {motion, std::nullopt});
        view.show();
        c.reach(fresh);
        ASSERT_EQ(fresh.kind(), Kind::error);
        EXPECT_EQ(bool(view.surface().values().onOpenSaved), c.offered);
        EXPECT_EQ(hasButton(view, "openSavedButton"), c.offered);
        std::optional<QUuid> opened;
        fresh.controller->onOpenSavedRecording = [&](const QUuid& id) { opened = id; };
        // Called past the button on purpose: the function itself has to check for the entry,
        // whatever the surface offers.
        LiveRecordingThemeView::openSavedRecording(fresh.controller.get());
        EXPECT_EQ(opened.has_value(), c.offered);
    }
}

TEST_F(HudControllerTest, LiveThemeFollowsCaptionsAndTheSmoothedLevel)
{
    rig.settings.setRecordingTheme(RecordingTheme::live);
    LiveRecordingThemeView view(controller(), RecordingTheme::live, 0, {}, {motion, std::nullopt});
    rig.record();
    auto* panel = view.findChild<LiveDictationPanelView*>();
    ASSERT_NE(panel, nullptr);
    // The view decides this by itself for the live theme; the test passed nothing of the kind.
    EXPECT_TRUE(view.surface().values().embeddedInNotch);
    // The request for recognition comes through the event loop. Asserted, because the answer below
    // needs a request to go to.
    ASSERT_TRUE(waitUntil([&] { return !rig.speech.requests.empty(); }));
    rig.speech.respond({QStringLiteral("book a meeting"), false, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return panel->displayText() == QStringLiteral("book a meeting"); }));
    EXPECT_EQ(panel->statusLine(), QStringLiteral("Listening · Live captions"));
    rig.level(0.9);
    // Compared with the controller's smoothed value and not with 0.9, the level that came in.
    EXPECT_DOUBLE_EQ(view.surface().values().level, controller().liveLevel());
}

// -- Where the shell shows the status ---------------------------------------------------------------

// The notch panel as far as the status goes: what was put in, how it closed.
class FakeNotchSurface final : public DictationNotchSurface {
public:
    // A record of one call to present(). The content is a QPointer, which turns null when the
    // widget is deleted. The field opaque keeps the setting at that moment, so it shows that
    // setOpaqueSurface() was called before present().
    struct Presented {
        QPointer<QWidget> content;
        NotchContentPlacement placement;
        double width;
        double height;
        bool opaque;
        std::function<void()> cancel;
    };
    std::vector<Presented> presented;
    std::vector<bool> hides; // immediately?
    std::vector<double> heights;
    bool visible = false;
    bool opaque = false;
    // Stands in for the panel's window: content becomes its child, is visible through it and is
    // deleted with it.
    QWidget host;

    bool isVisible() const override { return visible; }
    void setOpaqueSurface(bool value) override { opaque = value; }
    void present(QWidget* content, const NotchGeometry&, NotchContentPlacement placement,
                 std::function<void()> cancel, double width, double height) override
    {
        // Has to come before the push_back below, since it finds the old view through the last
        // record. Afterwards it would schedule the new content for deletion.
        dropContent();
        content->setParent(&host);
        content->show();
        host.show();
        presented.push_back({content, placement, width, height, opaque, std::move(cancel)});
        visible = true;
    }
    void updateContentHeight(double height) override { heights.push_back(height); }
    void hide(bool immediately) override
    {
        // Ignoring a hide while nothing shows keeps the list to real closings, so the tests can
        // compare it exactly.
        if (!visible)
            return;
        hides.push_back(immediately);
        visible = false;
        host.hide();
        dropContent();
    }
    // The view last put in. It can still be returned for a while after hide(), until its deferred
    // deletion has run.
    QWidget* content() const { return presented.empty() ? nullptr : presented.back().content.data(); }

private:
    void dropContent()
    {
        // deleteLater() and not delete, because the old view may still be handling the very event
        // that led to its replacement. Asking twice for the same widget does no harm in Qt.
        if (QWidget* old = content())
            old->deleteLater();
    }
};

// Records the calls in order. No widget is made, as the real floating panel has its own tests
// below.
class FakeFloatingSurface final : public DictationFloatingSurface {
public:
    std::vector<RecordingTheme> shows;
    int hides = 0;
    void show(DirectDictationController&, RecordingTheme theme) override { shows.push_back(theme); }
    void hide() override { ++hides; }
};

class StatusPresentationTest : public HudControllerTest {
protected:
    FakeNotchSurface notch;
    FakeFloatingSurface floating;
    // Asked for anew through the callback given to the presenter, so a test can take the screen
    // away or exchange it in the middle of a run. The notch here is 180 wide and 30 high.
    std::optional<NotchGeometry> geometry = NotchGeometry{QStringLiteral("screen"), QRectF(0, 0, 1920, 1080), 1,
                                                          NotchMetrics{false, 180, 30}};
    int cancelledCaptures = 0;
    DictationStatusPresenter presenter{{controller(), notch, floating, rig.settings, rig.notifications,
                                        [this] { return geometry; }, motion, [this] { ++cancelledCaptures; }}};

    // Null also when the content is a view of another type, so a check against nullptr doubles as
    // a check of which view was chosen.
    template <typename View>
    View* shown() const
    {
        return qobject_cast<View*>(notch.content());
    }
};

TEST_F(StatusPresentationTest, NotchThemeKeepsTheBandThroughTheRunAndLeavesAtOnce)
{
    rig.settings.setRecordingTheme(RecordingTheme::notch);
    rig.record();
    // Asserted before back() is used, which is undefined on an empty vector. The references taken
    // from the list stay valid as long as nothing more is presented.
    ASSERT_EQ(notch.presented.size(), 1u);
    const auto& band = notch.presented.back();
    EXPECT_EQ(band.placement, NotchContentPlacement::notchBand);
    EXPECT_EQ(band.width, 56 + 180 + 56);
    EXPECT_EQ(band.height, 30) << "as tall as the notch";
    EXPECT_TRUE(band.opaque);
    auto* view = shown<LiveRecordingThemeView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->surface().look(), Look::band);
    EXPECT_EQ(view->surface().values().centerGap, 180);
    EXPECT_EQ(presenter.presentation(), DictationStatusPresenter::Presentation::recordingBand);

    rig.level(0.5);
    rig.stop();
    rig.complete();
    // The view pointer from above is still good for the same reason: the band was never replaced,
    // it only received new values.
    EXPECT_EQ(notch.presented.size(), 1u) << "transcribing and completed keep the band";
    EXPECT_EQ(view->surface().values().state.kind, Kind::completed);

    // Runs the timer that ends the "completed" display, so the return to idle comes without
    // waiting. The true in the list below means closed at once, without animation.
    rig.scheduler.fire(DictationControllerRig::completedDisplay);
    ASSERT_EQ(rig.kind(), Kind::idle);
    EXPECT_EQ(notch.hides, std::vector<bool>{true});
    EXPECT_FALSE(presenter.presentation());
    EXPECT_TRUE(floating.shows.empty());
}

TEST_F(StatusPresentationTest, NotchErrorSwapsTheBandForTheCardAndEscapeCancels)
{
    rig.settings.setRecordingTheme(RecordingTheme::notch);
    rig.record();
    rig.stop();
    rig.failKeepingAudio();
    // Band and card are separate presentations: the band is hidden first, then the card is put
    // below the notch.
    ASSERT_EQ(notch.presented.size(), 2u);
    EXPECT_EQ(notch.hides, std::vector<bool>{true}) << "the band goes at once";
    const auto& card = notch.presented.back();
    EXPECT_EQ(card.placement, NotchContentPlacement::belowNotch);
    EXPECT_EQ(card.width, 320);
    EXPECT_EQ(card.height, 70);
    EXPECT_FALSE(card.opaque);
    ASSERT_NE(shown<DirectDictationStatusView>(), nullptr);
    // The card starts at a provisional height of 70. Its real height is reported through a posted
    // event and reaches the panel by updateContentHeight().
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(notch.heights.empty()) << "the card's height reaches the panel";
    EXPECT_GT(notch.heights.back(), 70);

    // Escape (the panel's cancel handler) ends the dictation; the card goes at once.
    card.cancel();
    EXPECT_EQ(rig.kind(), Kind::idle);
    EXPECT_EQ(notch.hides, (std::vector<bool>{true, true}));
    EXPECT_FALSE(presenter.presentation());
}

// Unlike the band, the live panel closes with an animation, so the list of hides holds false here.
// It opens at 160 and is then fitted to the view's own height.
TEST_F(StatusPresentationTest, LiveOpensOnceAndClosesAnimated)
{
    rig.settings.setRecordingTheme(RecordingTheme::live);
    rig.record();
    ASSERT_EQ(notch.presented.size(), 1u);
    const auto& live = notch.presented.back();
    EXPECT_EQ(live.placement, NotchContentPlacement::belowNotch);
    EXPECT_EQ(live.width, 500);
    EXPECT_EQ(live.height, 160);
    EXPECT_TRUE(live.opaque);
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(notch.heights.empty()) << "the panel fits the live view's height";
    EXPECT_EQ(notch.heights.back(), shown<LiveRecordingThemeView>()->sizeHint().height());

    rig.stop();
    rig.complete();
    EXPECT_EQ(notch.presented.size(), 1u);
    rig.scheduler.fire(DictationControllerRig::completedDisplay);
    EXPECT_EQ(notch.hides, std::vector<bool>{false});
}

TEST_F(StatusPresentationTest, FloatingThemesShowOnEveryChangeAndHideOnce)
{
    rig.settings.setRecordingTheme(RecordingTheme::glow);
    rig.record();
    rig.level(0.4);
    rig.level(0.8);
    // One show for the start of the recording and none for the two level changes, which the view
    // takes from the controller itself.
    EXPECT_EQ(floating.shows, std::vector<RecordingTheme>{RecordingTheme::glow}) << "levels are the view's";
    rig.stop();
    rig.complete();
    // Recording, transcribing and completed: the presenter calls show() for each, and the panel
    // has to cope with being shown again.
    EXPECT_EQ(floating.shows.size(), 3u);
    EXPECT_TRUE(notch.presented.empty());
    rig.scheduler.fire(DictationControllerRig::completedDisplay);
    EXPECT_EQ(floating.hides, 1);
    // The controller is already idle, so this cancel must not lead to a second hide.
    controller().cancel();
    EXPECT_EQ(floating.hides, 1) << "idle again removes nothing more";
}

TEST_F(StatusPresentationTest, ThemeChangeMidRecordingMovesTheStatusAndDoesNothingWhileIdle)
{
    rig.settings.setRecordingTheme(RecordingTheme::classic);
    EXPECT_TRUE(floating.shows.empty() && notch.presented.empty()) << "nothing to move while idle";
    rig.settings.setRecordingTheme(RecordingTheme::notch);
    rig.record();
    ASSERT_EQ(notch.presented.size(), 1u);
    rig.settings.setRecordingTheme(RecordingTheme::classic);
    EXPECT_EQ(notch.hides, std::vector<bool>{true});
    // Counted although the floating panel was not showing: when the theme changes during a run,
    // the presenter clears both places before it shows the status anew.
    EXPECT_EQ(floating.hides, 1);
    EXPECT_EQ(floating.shows, std::vector<RecordingTheme>{RecordingTheme::classic});
    rig.settings.setRecordingTheme(RecordingTheme::live);
    EXPECT_EQ(floating.hides, 2);
    ASSERT_EQ(notch.presented.size(), 2u);
    EXPECT_EQ(notch.presented.back().width, 500);
}

// Two matters in one run: what the shortcut does with a notch panel that is in use, and what
// becomes of the status while no screen is known.
TEST_F(StatusPresentationTest, ShortcutClearsTheWayAndWithoutAScreenTriesAgainLater)
{
    // The notch panel holds the assistant: it closes at once before the dictation starts.
    notch.visible = true;
    // The microphone has not answered yet, so the capture is cancelled and the panel closed before
    // any recording starts.
    presenter.toggleDirectDictation();
    EXPECT_EQ(cancelledCaptures, 1);
    EXPECT_EQ(notch.hides, std::vector<bool>{true});
    // Only with this answer does the recording begin and the status appear.
    rig.microphone->answerStart();
    ASSERT_EQ(rig.kind(), Kind::recording);
    ASSERT_EQ(notch.presented.size(), 1u);

    // Its own status stays when the shortcut stops the recording.
    presenter.toggleDirectDictation();
    EXPECT_EQ(rig.kind(), Kind::transcribing);
    EXPECT_EQ(notch.hides, std::vector<bool>{true});
    presenter.toggleDirectDictation();
    EXPECT_EQ(rig.kind(), Kind::transcribing) << "a press while transcribing is ignored";
    EXPECT_EQ(notch.presented.size(), 1u);
    controller().cancel();

    // From here on there is no place to present anything. The presenter still remembers the band
    // as its form, as the check below shows, although present() was not called.
    geometry.reset();
    rig.record();
    EXPECT_TRUE(notch.presented.size() == 1u);
    EXPECT_EQ(presenter.presentation(), DictationStatusPresenter::Presentation::recordingBand);
    geometry = NotchGeometry{QStringLiteral("screen"), QRectF(0, 0, 1280, 800), 1, NotchMetrics{}};
    // Transcribing keeps the band's form. The failure after it needs the card, and that change of
    // form makes the presenter present again, now with a screen.
    rig.stop();
    rig.failKeepingAudio();
    EXPECT_EQ(notch.presented.size(), 2u) << "the next form shows once there is a screen";
}

// -- The floating panel ------------------------------------------------------------------------------

class FakePanelScreens final : public RecordingPanelScreens {
public:
    QList<Screen> all;
    // An index into the list of screens, so the main screen follows when a test changes the list.
    // Without a value there is no main screen.
    std::optional<int> main = 0;
    QPoint cursor;

    QList<Screen> screens() const override { return all; }
    std::optional<Screen> mainScreen() const override
    {
        // An index past the end counts as no main screen, which keeps a shortened list from being
        // read out of range.
        if (!main || *main >= all.size())
            return std::nullopt;
        return all[*main];
    }
    QPoint pointer() const override { return cursor; }
    // Changing the list tells nobody. The test sends the signal itself, after the new list is in
    // place, as the panel reads the screens when it hears it.
    void change() { Q_EMIT changed(); }
};

class FloatingPanelTest : public HudControllerTest {
protected:
    // The usable area starts 32 below the screen's top, so a panel here stands at y = 32 + 12 =
    // 44. On the right screen the area starts at 0 and the panel stands at 12.
    const RecordingPanelScreens::Screen left{QStringLiteral("left"), QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)};
    const RecordingPanelScreens::Screen right{QStringLiteral("right"), QRect(1920, 0, 1280, 800),
                                              QRect(1920, 0, 1280, 760)};
    // Uses left and right, which are therefore declared first: members are initialised in the
    // order of their declaration.
    std::shared_ptr<FakePanelScreens> screens = [this] {
        auto made = std::make_shared<FakePanelScreens>();
        made->all = {left, right};
        return made;
    }();
    std::shared_ptr<ScriptedEscapeKeyObserver> escape = std::make_shared<ScriptedEscapeKeyObserver>();
    FloatingRecordingPanel panel{{screens, motion, escape, false, [] { return QStringLiteral("Ctrl+Alt+Space"); }}};

    // Where a panel of `size` stands on `screen`: centred, 12 below the usable area's top.
    static QRect expected(const RecordingPanelScreens::Screen& screen, QSize size)
    {
        const QRect& area = screen.availableFrame;
        // For a 264 x 90 panel on the right screen: x = 1920 + (1280 - 264) / 2 = 2428 and y = 0 +
        // 12, so (2428, 12).
        return {area.x() + (area.width() - size.width()) / 2, area.top() + 12, size.width(), size.height()};
    }
};

// The screen is chosen when the panel goes from hidden to shown, and is kept through further calls
// of show() until the next hide.
TEST_F(FloatingPanelTest, ChoosesTheScreenUnderThePointerAndKeepsIt)
{
    rig.record();
    screens->cursor = QPoint(2500, 400);
    panel.show(controller(), RecordingTheme::classic);
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.activeScreen(), QStringLiteral("right")) << "the pointer's screen, not the main one";
    // The view is surrounded by 16 pixels on each side, hence 32 in both directions.
    const QSize size = panel.hostedView()->sizeHint() + QSize(32, 32);
    EXPECT_EQ(size, QSize(232 + 32, 58 + 32));
    EXPECT_EQ(panel.panel()->geometry(), expected(right, size));
    EXPECT_EQ(panel.hostedView()->surface().values().theme, RecordingTheme::classic);

    // The dictation moves on while the pointer went elsewhere: the display stays put.
    screens->cursor = QPoint(100, 100);
    rig.stop();
    // A second show() while visible is how a new state reaches the panel. It must not look for the
    // pointer again.
    panel.show(controller(), RecordingTheme::classic);
    EXPECT_EQ(panel.activeScreen(), QStringLiteral("right"));
    EXPECT_EQ(panel.hostedView()->surface().values().state.kind, Kind::transcribing);

    panel.hide();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.activeScreen());
    panel.show(controller(), RecordingTheme::classic);
    EXPECT_EQ(panel.activeScreen(), QStringLiteral("left")) << "chosen anew after a hide";
    EXPECT_EQ(panel.panel()->y(), 32 + 12);

    // The remembered screen is unplugged: the panel moves to the main screen at its size.
    panel.hide();
    screens->cursor = QPoint(2500, 400);
    panel.show(controller(), RecordingTheme::classic);
    // The size is taken before the screen goes, because the move must keep it.
    const QSize shown = panel.panel()->size();
    // The main screen is index 0, which is the left one in the shortened list too.
    screens->all = {left};
    screens->change();
    EXPECT_EQ(panel.activeScreen(), QStringLiteral("left"));
    EXPECT_EQ(panel.panel()->geometry(), expected(left, shown));

    // No screen under the pointer: the main one; no main screen either: nothing at all.
    panel.hide();
    screens->cursor = QPoint(-500, -500);
    panel.show(controller(), RecordingTheme::minimal);
    EXPECT_EQ(panel.activeScreen(), QStringLiteral("left"));
    panel.hide();
    // With the pointer outside all screens and no main screen, show() has nowhere to go. It must
    // then leave no escape monitor behind either, since no hide would be expected to remove it.
    screens->main.reset();
    panel.show(controller(), RecordingTheme::minimal);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.hasEscapeMonitors());
}

TEST_F(FloatingPanelTest, FollowsTheReportedSizeBeyondOnePixel)
{
    // Under reduced motion a new frame is set at once, so the geometry can be compared right after
    // each report.
    motion->reduces = true;
    rig.record();
    screens->cursor = QPoint(10, 10);
    panel.show(controller(), RecordingTheme::spectrum);
    struct Step {
        QSizeF reported;
        QSize panel;
    };
    // The steps build on each other, so their order matters. 300 x 80 gives 332 x 112 with the 32
    // around it; half a pixel more changes nothing; 10 more gives 122. A report with no width or
    // no height is ignored, and the frame of the step before stays.
    const Step steps[] = {
        {{300, 80}, {332, 112}},
        {{300, 80.5}, {332, 112}},
        {{300, 90}, {332, 122}},
        {{0, 200}, {332, 122}},
        {{310, 0}, {332, 122}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.reported.height());
        panel.handleContentSize(step.reported);
        EXPECT_EQ(panel.panel()->geometry(), expected(left, step.panel));
    }

    // Without reduced motion the change is animated to the same place.
    motion->reduces = false;
    panel.handleContentSize({300, 140});
    // The target is set immediately while the window is still on its way, so both are checked:
    // first where it is going, then that it arrives.
    EXPECT_TRUE(panel.isResizing());
    EXPECT_EQ(panel.targetFrame(), expected(left, {332, 172}));
    EXPECT_TRUE(waitUntil([&] { return panel.panel()->geometry() == expected(left, {332, 172}); }, 30s));

    panel.hide();
    panel.handleContentSize({400, 400});
    EXPECT_FALSE(panel.isVisible()) << "a late report after the hide does nothing";
}

// Escape can arrive in two ways, through the observer for other programs and as a key event in a
// window of this one. Both may report the same press, which must cancel once.
TEST_F(FloatingPanelTest, EscapeCancelsOncePerPressAndShowTwiceHideOnceLeavesNoMonitor)
{
    rig.record();
    screens->cursor = QPoint(10, 10);
    panel.show(controller(), RecordingTheme::minimal);
    // The second show() must not install a second set of monitors, as the single hide() further
    // down has to remove them all.
    panel.show(controller(), RecordingTheme::minimal);
    EXPECT_TRUE(panel.hasEscapeMonitors());
    EXPECT_TRUE(escape->isActive());

    // Typed in another program: seen, and the cancel follows once the event loop turns.
    escape->press();
    // The cancel does not run inside the observer's callback but follows from the event loop, so
    // the state is unchanged at this point.
    EXPECT_EQ(rig.kind(), Kind::recording);
    EXPECT_TRUE(waitUntil([&] { return rig.kind() == Kind::idle; }, 30s));

    // Typed in one of our windows: the key stops here and cancels once, though the observer
    // sees the same press.
    rig.record();
    panel.show(controller(), RecordingTheme::minimal);
    QWidget window;
    window.show();
    window.activateWindow();
    // activateWindow() is merely a request to the window system. This sets Qt's own idea of the
    // active window, so the test does not depend on whether the request is granted.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }, 30s));
    int cancels = 0;
    // Counts the changes to idle, not the key presses.
    QObject::connect(&controller(), &DirectDictationController::stateChanged, [&](const DictationState& state) {
        if (state.is(Kind::idle))
            ++cancels;
    });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    const bool delivered = QApplication::sendEvent(&window, &press);
    // The observer's report of the same press, after the window has already received the key.
    escape->press();
    // Gives a cancel that is still queued the time to run, so that a second one would be counted.
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(delivered);
    // An accepted event goes no further, so the window below does not act on the same Escape as
    // well.
    EXPECT_TRUE(press.isAccepted());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(rig.kind(), Kind::idle);

    // Other keys pass untouched.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // No presenter takes part here, so the panel and its monitors are still up after the cancel.
    // The key A therefore really passes through them.
    rig.record();
    QApplication::sendEvent(&window, &other);
    EXPECT_EQ(rig.kind(), Kind::recording);

    panel.hide();
    EXPECT_FALSE(panel.hasEscapeMonitors());
    EXPECT_FALSE(escape->isActive());
    // A second hide on a hidden panel has to be harmless.
    panel.hide();
    escape->press();
    QKeyEvent late(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &late);
    // Waits as above, because a cancel from a monitor left behind would come late and otherwise be
    // missed.
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.kind(), Kind::recording) << "no monitor outlives the showing";
}

// -- The theme picker --------------------------------------------------------------------------------

class ThemePickerTest : public ::testing::Test {
protected:
    // Keeps the settings file in a folder that goes away with the test, so the user's own settings
    // are not touched. Declared first, it is removed last, after the objects that use the file.
    QTemporaryDir folder;
    UserDefaults defaults{QStringLiteral("picker"), folder.filePath(QStringLiteral("config"))};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    std::shared_ptr<FixedMotionPreference> motion = std::make_shared<FixedMotionPreference>();
};

TEST_F(ThemePickerTest, ACardWritesTheSettingAndTheWholeBlockFollows)
{
    RecordingThemePicker picker(settings, motion);
    picker.resize(620, 400);
    picker.show();
    QStringList posted;
    // Collects the names of whatever is posted, so the check below also catches a notification
    // that should not have been sent.
    QObject::connect(&notifications, &NotificationCenter::posted, [&](const QString& name) { posted << name; });

    for (const auto& [theme, raw] : RawValueCases<RecordingTheme>::cases) {
        SCOPED_TRACE(raw);
        // Starts each theme with an empty list, as the comparison expects exactly one notification
        // per click.
        posted.clear();
        picker.themeCard(theme)->click();
        EXPECT_EQ(settings.recordingTheme(), theme);
        EXPECT_EQ(defaults.string(QStringLiteral("recordingTheme")), std::optional<QString>(QString::fromLatin1(raw)));
        EXPECT_EQ(posted, QStringList{QStringLiteral("recordingThemeChanged")});
        EXPECT_TRUE(picker.themeCard(theme)->isChecked());
        EXPECT_EQ(picker.themeCard(theme)->accessibleName(), title(theme) + QStringLiteral(" theme"));
        EXPECT_EQ(picker.summaryText(), summary(theme));
        EXPECT_EQ(picker.preview()->values().theme, theme);
        EXPECT_EQ(picker.showsLiveWordsNote(), theme == RecordingTheme::live);
        EXPECT_EQ(picker.previewStage()->height(), theme == RecordingTheme::live ? 255 : 138);
        const auto caption = picker.previewStage()->findChild<QLabel*>(QStringLiteral("previewCaption"))->text();
        const bool fromTop = theme == RecordingTheme::notch || theme == RecordingTheme::live;
        EXPECT_EQ(caption, fromTop ? QStringLiteral("Preview · Expands from the top edge")
                                   : QStringLiteral("Preview · Floating at the top of the screen"));
    }
    int checked = 0;
    // Looks at the whole row after the last click, because the loop above checks only the card
    // just clicked and would not notice an earlier one that stayed checked.
    for (const auto& [theme, raw] : RawValueCases<RecordingTheme>::cases)
        checked += picker.themeCard(theme)->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);

    // The notch preview is only the band, hung from the stage's top edge.
    settings.setRecordingTheme(RecordingTheme::notch);
    // This change came through the settings and not through a click, so it also shows that the
    // picker follows the stored value.
    EXPECT_EQ(picker.preview()->look(), Look::band);
    // The preview uses a gap of 70, which makes the band 56 + 70 + 56 = 182 wide. It is centred,
    // and a y of 0 puts it against the top edge.
    EXPECT_EQ(picker.preview()->geometry(), QRect((picker.previewStage()->width() - 182) / 2, 0, 182, 36));
    EXPECT_EQ(picker.preview()->values().centerGap, 70);
}

// Runs the preview through its states by its own buttons. The first click stops and leads to
// processing, the next one closes and returns to recording.
TEST_F(ThemePickerTest, PreviewStopAndCloseSwitchTheLookAndOnlyTheRecordingLookBreathes)
{
    settings.setRecordingTheme(RecordingTheme::classic);
    RecordingThemePicker picker(settings, motion);
    picker.show();
    EXPECT_TRUE(picker.isPreviewTicking());
    // 0.6 is the level the preview starts from and the one that stays under reduced motion. Any
    // other value shows that the ticking has moved it.
    ASSERT_TRUE(waitUntil([&] { return picker.previewLevel() != 0.6; }, 30s)) << "the level breathes";
    // Remembered to show later that switching the look does not start the time again.
    const QDateTime started = picker.preview()->values().state.startedAt;

    picker.preview()->findChild<QAbstractButton*>(QStringLiteral("trailingButton"))->click();
    EXPECT_EQ(picker.previewState(), RecordingThemePicker::PreviewState::processing);
    EXPECT_EQ(picker.preview()->values().state.kind, Kind::transcribing);
    EXPECT_FALSE(picker.isPreviewTicking());
    picker.preview()->findChild<QAbstractButton*>(QStringLiteral("trailingButton"))->click();
    EXPECT_EQ(picker.previewState(), RecordingThemePicker::PreviewState::recording);
    picker.setPreviewState(RecordingThemePicker::PreviewState::complete);
    EXPECT_EQ(picker.preview()->values().state.kind, Kind::completed);

    // The recording look keeps the time counted from when the picker was made.
    picker.setPreviewState(RecordingThemePicker::PreviewState::recording);
    EXPECT_EQ(picker.preview()->values().state.startedAt, started);
    picker.hide();
    EXPECT_FALSE(picker.isPreviewTicking()) << "nothing moves unseen";

    motion->reduces = true;
    RecordingThemePicker still(settings, motion);
    still.show();
    EXPECT_FALSE(still.isPreviewTicking());
    // Both the picker's level and the one handed to the preview are checked, so the resting value
    // is known to reach the drawing.
    EXPECT_DOUBLE_EQ(still.previewLevel(), 0.6);
    EXPECT_DOUBLE_EQ(still.preview()->values().level, 0.6);
}

// Live words need a speech model of the user's language; choosing the live theme without one
// says what to install, and a model installed meanwhile counts at the next look.
TEST_F(ThemePickerTest, TheLiveThemeWithoutASpeechModelSaysWhatToInstall)
{
    bool hasModel = false;
    // The question is passed as a function, which reads the variable anew whenever it is asked.
    // That is how the third row below can have a model appear between two clicks.
    RecordingThemePicker picker(settings, motion, [&] { return hasModel; });
    picker.show();
    // The same label serves the whole test: it is shown and hidden, not created on demand.
    // isVisible() needs the picker itself to be shown, hence the call above.
    const auto* note = picker.findChild<QLabel*>(QStringLiteral("speechModelNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("Install a speech model for your language")));
    EXPECT_TRUE(note->text().contains(QStringLiteral("pocketsphinx-en-us")));
    struct Case {
        RecordingTheme theme;
        bool hasModel;
        bool shown;
    };
    // Passing through the classic theme in the middle makes the last row a real change back to
    // live, and that choice has to ask again whether there is a model.
    for (const Case& c : {Case{RecordingTheme::live, false, true}, Case{RecordingTheme::classic, false, false},
                          Case{RecordingTheme::live, true, false}}) {
        SCOPED_TRACE(int(c.theme));
        hasModel = c.hasModel;
        picker.themeCard(c.theme)->click();
        EXPECT_EQ(picker.showsSpeechModelNote(), c.shown);
        EXPECT_EQ(note->isVisible(), c.shown);
    }
}

// -- Review screenshots --------------------------------------------------------------------------------

// Every look for review, on a dark and a light desktop, written to the build's screenshots folder.
class HudScreenshotTest : public HudControllerTest {
protected:
    // Resolved from the place of the test program and not from the working directory, so the
    // pictures land in the same folder however the test is started. mkpath() also succeeds when
    // the folder is already there.
    static QString folder()
    {
        const QString path =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots"));
        QDir().mkpath(path);
        return path;
    }

    // `content` on a desktop of `backdrop`, with the floating panel's 16 pixels around it.
    static QImage onDesktop(QWidget* content, const QColor& backdrop, QRect* placed = nullptr)
    {
        QWidget desktop;
        desktop.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, backdrop);
        desktop.setPalette(palette);
        auto* layout = new QVBoxLayout(&desktop);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(content, 0, Qt::AlignCenter);
        desktop.show();
        // Settles the layout before the picture is taken, so that the sizes and the position
        // handed out in placed are the final ones.
        layout->activate();
        QCoreApplication::processEvents();
        const QImage image = desktop.grab().toImage();
        if (placed)
            *placed = content->geometry();
        // Takes the widget back before desktop goes out of scope. A parent deletes its children in
        // Qt, but the caller owns this one, as a unique_ptr in sheet() or as a local object for
        // the status strip.
        content->setParent(nullptr);
        return image;
    }

    // Rows of named pictures, each row once on a dark and once on a light desktop.
    static QImage sheet(const QList<std::pair<QString, std::function<QWidget*()>>>& rows)
    {
        const QColor dark(32, 34, 40);
        const QColor light(233, 234, 238);
        QList<std::array<QImage, 2>> cells;
        int width = 0;
        int height = 0;
        for (const auto& [name, make] : rows) {
            // Two separate widgets, so the picture on the light desktop owes nothing to the one on
            // the dark.
            std::unique_ptr<QWidget> first(make());
            std::unique_ptr<QWidget> second(make());
            QRect placed;
            // placed is filled during this call and read afterwards. One rectangle serves both
            // pictures, as the two widgets are made alike.
            cells.append({onDesktop(first.get(), dark, &placed), onDesktop(second.get(), light)});
            // The display is opaque: just inside its top edge it looks the same on any desktop.
            const QPoint inside(placed.center().x(), placed.top() + 2);
            // A translucent display would let the backdrop through and give two different colours
            // at this point.
            EXPECT_EQ(cells.back()[0].pixelColor(inside), cells.back()[1].pixelColor(inside)) << qPrintable(name);
            // First pass: the sheet is as wide as its widest pair and as high as the rows
            // together, with 18 for a caption in each. Two rows of 90 give 2 * (90 + 18) = 216.
            width = std::max(width, cells.back()[0].width() + cells.back()[1].width());
            height += std::max(cells.back()[0].height(), cells.back()[1].height()) + 18;
        }
        QImage image(width + 160, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(128, 128, 128));
        QPainter painter(&image);
        int y = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            painter.setPen(Qt::black);
            painter.drawText(QRect(4, y, 156, 18), Qt::AlignLeft | Qt::AlignVCenter, rows[i].first);
            painter.drawImage(160, y + 18, cells[i][0]);
            painter.drawImage(160 + cells[i][0].width(), y + 18, cells[i][1]);
            // Has to use the same sum as the first pass, or the last rows would run over the end
            // of the image.
            y += std::max(cells[i][0].height(), cells[i][1].height()) + 18;
        }
        return image;
    }

    // Returns a maker and not a widget, because sheet() needs two of each. The maker runs after
    // this call has returned, so it copies its arguments. Whoever calls it owns the widget.
    std::function<QWidget*()> surface(RecordingTheme theme, DictationState state, bool kept = false,
                                      const QString& words = {}, bool embedded = false)
    {
        return [=, this] {
            RecordingSurfaceValues values;
            values.theme = theme;
            values.state = state;
            values.level = 0.6;
            values.centerGap = 180;
            values.liveText = words;
            values.liveMessage = QStringLiteral("Listening…");
            values.destinationIcon = QImage(QStringLiteral(":/icons/kestrelink.svg"));
            values.destinationName = QStringLiteral("Editor");
            values.onStop = [] {};
            values.onCancel = [] {};
            // A kept recording means both actions together: trying again and opening what was
            // saved.
            if (kept) {
                values.onRetry = [] {};
                values.onOpenSaved = [] {};
            }
            values.embeddedInNotch = embedded;
            auto* made = new RecordingThemeSurface(values, motion);
            // The band has no height of its own to show in a layout, as it takes the notch's. A
            // fixed 32 stands for that here.
            if (RecordingThemeSurface::lookFor(theme, state) == Look::band)
                made->setFixedSize(made->sizeHint().width(), 32);
            return made;
        };
    }

    // False for an empty picture as well as for a file that could not be written, so the caller's
    // EXPECT_TRUE covers both.
    bool save(const QImage& image, const QString& name) const
    {
        return !image.isNull() && image.save(QDir(folder()).filePath(name + QStringLiteral(".png")));
    }
};

TEST_F(HudScreenshotTest, EveryThemeInEveryStateThePanelsAndThePicker)
{
    motion->reduces = true; // still pictures: the spinner at its resting angle
    const QString failure = QStringLiteral("Invalid API key. Please check your key in Settings.") +
                            QStringLiteral(" Your audio is saved in Dictations. Retry now or come back later.");
    for (const auto& [theme, raw] : RawValueCases<RecordingTheme>::cases) {
        SCOPED_TRACE(raw);
        // Words matter to the live theme alone; the others get an empty string.
        const QString words = theme == RecordingTheme::live
                                  ? QStringLiteral("And also, could you book a meeting for tomorrow at 10 AM")
                                  : QString();
        // No row asks for embedding, so the live theme appears here as the panel on its own. The
        // sheet of its variants below passes true for the embedded form.
        const QImage image = sheet({
            {QStringLiteral("recording, level 0.6"), surface(theme, recordingFor(65.5), false, words)},
            {QStringLiteral("transcribing"), surface(theme, DictationState::transcribing())},
            {QStringLiteral("completed"), surface(theme, DictationState::completed())},
            {QStringLiteral("error, audio kept"), surface(theme, DictationState::error(failure), true)},
            {QStringLiteral("error, nothing kept"), surface(theme, DictationState::error(kNoSpeech))},
        });
        EXPECT_TRUE(save(image, QStringLiteral("hud-theme-") + QString::fromLatin1(raw)));
    }

    // The live panel in the notch (flush) and on its own, in its variants.
    const QString many = QStringLiteral("So the plan for next week is to finish the report on Monday, send it to the "
                                        "team on Tuesday, and then on Wednesday we meet the client to walk them through "
                                        "the numbers, the risks and what we would do differently next quarter if the "
                                        "budget allows it, and after that we write everything down for the board.");
    EXPECT_TRUE(save(sheet({
                         {QStringLiteral("listening, no words"), surface(RecordingTheme::live, recordingFor(2), false, {}, true)},
                         {QStringLiteral("words beyond 4 lines"), surface(RecordingTheme::live, recordingFor(40), false, many, true)},
                         {QStringLiteral("finishing"), surface(RecordingTheme::live, DictationState::transcribing(), false, {}, true)},
                         {QStringLiteral("inserted"), surface(RecordingTheme::live, DictationState::completed(), false, {}, true)},
                         {QStringLiteral("no speech, kept"), surface(RecordingTheme::live, DictationState::error(kNoSpeech), true, {}, true)},
                         {QStringLiteral("no speech, not kept"), surface(RecordingTheme::live, DictationState::error(kNoSpeech), false, {}, true)},
                         {QStringLiteral("failure, kept"), surface(RecordingTheme::live, DictationState::error(failure), true, {}, true)},
                     }),
                     QStringLiteral("hud-live-panel-variants")));

    // The status strip, driven by a real dictation.
    QList<QImage> strips;
    DirectDictationStatusView strip(controller(), {}, motion);
    // The width is fixed, so the strip changes in height alone and its pictures can be stacked
    // without alignment.
    strip.setFixedWidth(320);
    // Sizes the strip for its current state and takes a picture. The same strip is used again and
    // again, which works because onDesktop() gives it back without a parent.
    const auto take = [&] {
        strip.adjustSize();
        strips.append(onDesktop(&strip, QColor(32, 34, 40)));
    };
    // Five pictures follow, in this order: recording, transcribing, completed, a failure with kept
    // audio and a failure without.
    rig.record();
    rig.level(0.6);
    take();
    rig.stop();
    take();
    rig.complete();
    take();
    rig.record();
    rig.stop();
    rig.failKeepingAudio();
    take();
    controller().cancel();
    rig.record();
    rig.failWithoutAudio();
    take();
    int stripHeight = 0;
    for (const QImage& image : strips)
        stripHeight += image.height();
    // The first picture's width serves for all, since the fixed strip width and the margins are
    // the same in each.
    QImage strip_sheet(strips.front().width(), stripHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&strip_sheet);
    int y = 0;
    for (const QImage& image : strips) {
        painter.drawImage(0, y, image);
        y += image.height();
    }
    // Ends the painting before the image is read for saving; the painter would otherwise still be
    // active on it.
    painter.end();
    EXPECT_TRUE(save(strip_sheet, QStringLiteral("hud-status-strip")));

    // The picker with each theme chosen, on the dark settings page.
    for (const auto& [theme, raw] : RawValueCases<RecordingTheme>::cases) {
        // Set before the picker is made, so it opens with this theme already chosen.
        rig.settings.setRecordingTheme(theme);
        RecordingThemePicker picker(rig.settings, motion);
        DarkAppearance::apply(&picker);
        // Uses the height the picker asks for, so that the whole page is in the picture.
        picker.resize(640, picker.sizeHint().height());
        picker.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(save(picker.grab().toImage(), QStringLiteral("hud-picker-") + QString::fromLatin1(raw)));
    }
}

} // namespace
