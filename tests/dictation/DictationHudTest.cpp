// The recording display: what each theme draws in each state, the status strip and the live
// panel, the views' bond with the controller, the floating panel's place and size, and the
// theme picker.
#include "app/dictation/DirectDictationStatusView.h"
#include "app/dictation/LiveDictationPanelView.h"
#include "app/dictation/LiveRecordingThemeView.h"
#include "app/dictation/RecordingHudParts.h"
#include "app/dictation/RecordingThemeSurface.h"
#include "app/shell/DictationStatusPresenter.h"
#include "app/ui/SymbolIcon.h"
#include "core/dictation/DictationHud.h"
#include "tests/dictation/DictationControllerRig.h"
#include "tests/notch/FixedMotionPreference.h"
#include "tests/support/TestHelpers.h"

#include <QAbstractButton>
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

const QString kNoSpeech = QStringLiteral("No speech was detected.");
const QString kFailure = QStringLiteral("Recording is too long to transcribe (over 24 MB). Your audio is saved in "
                                        "Dictations. Retry now or come back later.");

DictationState recordingFor(double seconds)
{
    return DictationState::recording(QDateTime::currentDateTime().addMSecs(qint64(-seconds * 1000)));
}

// The text a surface shows as its status (an elapsed time, a label or a message).
QString statusText(const QWidget& root)
{
    auto* status = root.findChild<QWidget*>(QStringLiteral("statusText"));
    if (!status)
        return {};
    if (auto* time = qobject_cast<HudElapsedTime*>(status))
        return time->text();
    if (auto* label = qobject_cast<QLabel*>(status))
        return label->text();
    if (auto* message = status->findChild<QLabel*>(QStringLiteral("message")))
        return message->text();
    return status->accessibleName();
}

bool hasButton(const QWidget& root, const char* name)
{
    auto* button = root.findChild<QAbstractButton*>(QString::fromLatin1(name));
    return button && !button->isHidden();
}

class HudDrawingTest : public ::testing::Test {
protected:
    std::shared_ptr<FixedMotionPreference> motion = std::make_shared<FixedMotionPreference>();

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
        if (retry)
            values.onRetry = [this] { ++retries; };
        if (openSaved)
            values.onOpenSaved = [this] { ++opens; };
        auto made = std::make_unique<RecordingThemeSurface>(values, motion);
        made->adjustSize();
        return made;
    }
    int stops = 0;
    int cancels = 0;
    int retries = 0;
    int opens = 0;
};

TEST_F(HudDrawingTest, LevelBarsOfEachThemeAndTheGlowOrb)
{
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
        const QList<double> heights = bars->shownHeights();
        ASSERT_EQ(heights.size(), c.count);
        for (int i = 0; i < c.count; ++i)
            EXPECT_DOUBLE_EQ(heights[i], 4 + DictationHud::levelBarProfile[i % 9] * 20 * 0.6) << i;

        shown->setLevel(1.7);
        EXPECT_EQ(bars->shownHeights(), (surface(c.theme, recordingFor(3), 1)->findChild<HudLevelBars*>()->shownHeights()))
            << "above 1 draws as 1";
        shown->setLevel(-0.2);
        EXPECT_EQ(bars->shownHeights(), QList<double>(c.count, 4.0));
    }
    EXPECT_NE(surface(RecordingTheme::spectrum, recordingFor(1))->findChild<HudLevelBars*>()->barColour(0),
              surface(RecordingTheme::spectrum, recordingFor(1))->findChild<HudLevelBars*>()->barColour(14))
        << "the spectrum runs through hues";

    auto glow = surface(RecordingTheme::glow, recordingFor(1), 0.5);
    EXPECT_EQ(glow->findChild<HudLevelBars*>(), nullptr);
    auto* orb = glow->findChild<HudGlowOrb*>();
    ASSERT_NE(orb, nullptr);
    EXPECT_DOUBLE_EQ(orb->glowOpacity(), 0.55);
    glow->setLevel(3);
    EXPECT_DOUBLE_EQ(orb->glowOpacity(), 0.75);
    glow->setLevel(-1);
    EXPECT_DOUBLE_EQ(orb->glowOpacity(), 0.35);
}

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
            EXPECT_GE(shown->sizeHint().height(), minimumHeight(c.theme));
            const QString status = statusText(*shown);
            if (c.theme == RecordingTheme::glow && c.state.is(Kind::recording)) {
                EXPECT_EQ(status, QStringLiteral("0:05"));
                const auto labels = shown->findChild<HudElapsedTime*>()->findChildren<QLabel*>();
                EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                        [](QLabel* l) { return l->text() == QStringLiteral("Listening"); }));
            } else {
                EXPECT_EQ(status, c.status);
            }
        } else if (c.look == Look::band) {
            EXPECT_EQ(statusText(*shown), c.status);
        }
        EXPECT_EQ(shown->findChild<QWidget*>(QStringLiteral("leadingIndicator")) != nullptr, c.leading);
        auto* trailing = shown->findChild<HudCircleButton*>(QStringLiteral("trailingButton"));
        EXPECT_EQ(trailing != nullptr, c.trailing != nullptr);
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
    EXPECT_FALSE(error->outline().contains(bounds.topLeft() + QPointF(2, 2))) << "rounded with radius 30";
}

TEST_F(HudDrawingTest, ButtonsActAndTheBandNamesTheShortcut)
{
    auto card = surface(RecordingTheme::classic, recordingFor(2));
    card->findChild<QAbstractButton*>(QStringLiteral("trailingButton"))->click();
    EXPECT_EQ(stops, 1);
    card->setValues([&] {
        RecordingSurfaceValues v = card->values();
        v.state = DictationState::error(kFailure);
        return v;
    }());
    card->findChild<QAbstractButton*>(QStringLiteral("trailingButton"))->click();
    EXPECT_EQ(cancels, 1);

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
    EXPECT_EQ(stops, 2);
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
            EXPECT_EQ(text->text(), c.state.is(Kind::error) ? c.state.message : panel.displayText());
        }
        auto* retry = panel.findChild<HudCapsuleButton*>(QStringLiteral("retryButton"));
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
    auto* text = panel.findChild<HeadTruncatedText*>(QStringLiteral("liveText"));
    EXPECT_EQ(text->text(), QStringLiteral("Listening…"));
    EXPECT_EQ(text->colour(), whiteAt(0.6)) << "the message is the faint placeholder";
    const int emptyHeight = panel.sizeHint().height();
    QString many;
    for (int i = 0; i < 60; ++i)
        many += QStringLiteral("word ");
    panel.setText(many.trimmed());
    EXPECT_EQ(text->colour(), whiteAt(0.92));
    EXPECT_GT(text->lineCount(456), 4);
    EXPECT_EQ(text->shownLineCount(456), 4);
    EXPECT_GT(panel.sizeHint().height(), emptyHeight);
    EXPECT_TRUE(text->accessibleName().startsWith(QStringLiteral("Live transcript, provisional: ")));

    // Embedded in the notch: square, no border, no shadow; on its own: rounded with a shadow.
    EXPECT_EQ(panel.graphicsEffect(), nullptr);
    values.embeddedInNotch = false;
    EXPECT_NE(LiveDictationPanelView(values, motion).graphicsEffect(), nullptr);
    RecordingThemeSurface embedded([&] {
        RecordingSurfaceValues v = values;
        v.embeddedInNotch = true;
        return v;
    }(), motion);
    const QPainterPath square = embedded.outline();
    EXPECT_EQ(square.boundingRect().size(), QSizeF(500, embedded.sizeHint().height()));
    EXPECT_TRUE(square.contains(square.boundingRect().topLeft() + QPointF(1, 1)));
    RecordingThemeSurface standing(values, motion);
    const QPainterPath rounded = standing.outline();
    EXPECT_FALSE(rounded.contains(rounded.boundingRect().topLeft() + QPointF(1, 1)));
}

TEST_F(HudDrawingTest, ReducedMotionStandsStill)
{
    auto transcribing = surface(RecordingTheme::spectrum, DictationState::transcribing());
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
    EXPECT_EQ(spinner->angle(), -90);

    auto bars = surface(RecordingTheme::classic, recordingFor(1));
    auto* levels = bars->findChild<HudLevelBars*>();
    bars->setLevel(0.8);
    EXPECT_EQ(levels->shownHeights(), levels->targetHeights()) << "no easing";

    motion->reduces = false;
    auto easing = surface(RecordingTheme::classic, recordingFor(1));
    levels = easing->findChild<HudLevelBars*>();
    easing->setLevel(0.8);
    EXPECT_NE(levels->shownHeights(), levels->targetHeights());
    EXPECT_TRUE(waitUntil([&] { return levels->shownHeights() == levels->targetHeights(); }, 2s));
}

// -- The views on a real controller ---------------------------------------------------------------

class HudControllerTest : public ::testing::Test {
protected:
    DictationControllerRig rig;
    std::shared_ptr<FixedMotionPreference> motion = std::make_shared<FixedMotionPreference>();
    DirectDictationController& controller() { return *rig.controller; }
};

TEST_F(HudControllerTest, StatusStripFollowsEveryStateAndReportsItsHeight)
{
    std::vector<double> heights;
    DirectDictationStatusView view(controller(), [&](double height) { heights.push_back(height); }, motion);
    view.resize(320, 70);
    view.show();
    EXPECT_EQ(statusText(view), QString()) << "idle shows nothing";
    ASSERT_FALSE(heights.empty());
    const double idleHeight = heights.back();

    rig.record();
    EXPECT_EQ(statusText(view), QStringLiteral("Recording 0:00"));
    auto* wave = view.findChild<EqualizerWave*>();
    ASSERT_NE(wave, nullptr);
    rig.level(1);
    EXPECT_DOUBLE_EQ(wave->level(), 1);
    EXPECT_EQ(wave->targetOpacities(), QList<double>(6, 1.0));
    EXPECT_GT(heights.back(), idleHeight);

    rig.stop();
    EXPECT_EQ(statusText(view), QStringLiteral("Transcribing"));
    rig.failKeepingAudio();
    EXPECT_EQ(statusText(view), controller().state().message);
    auto* retry = view.findChild<QAbstractButton*>(QStringLiteral("retryButton"));
    auto* open = view.findChild<QAbstractButton*>(QStringLiteral("openSavedButton"));
    ASSERT_TRUE(retry && open);
    view.layout()->activate();
    EXPECT_LT(retry->mapTo(&view, QPoint()).y(), open->mapTo(&view, QPoint()).y()) << "retry comes first";
    const double errorHeight = heights.back();
    EXPECT_GT(errorHeight, idleHeight + 30);

    std::optional<QUuid> opened;
    controller().onOpenSavedRecording = [&](const QUuid& id) { opened = id; };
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

TEST_F(HudControllerTest, RetryFromTheStripTranscribesAgainAndOpenWithoutEntryDoesNothing)
{
    DirectDictationStatusView view(controller(), {}, motion);
    rig.record();
    rig.stop();
    rig.failKeepingAudio();
    view.findChild<QAbstractButton*>(QStringLiteral("retryButton"))->click();
    EXPECT_EQ(rig.kind(), Kind::transcribing);

    DictationControllerRig fresh;
    bool called = false;
    fresh.controller->onOpenSavedRecording = [&](const QUuid&) { called = true; };
    int changes = 0;
    QObject::connect(fresh.controller.get(), &DirectDictationController::stateChanged, [&] { ++changes; });
    LiveRecordingThemeView::openSavedRecording(fresh.controller.get());
    EXPECT_FALSE(called);
    EXPECT_EQ(changes, 0) << "not even cancelled";
}

TEST_F(HudControllerTest, ThemeViewFeedsTheSurfaceAndReportsNewSizes)
{
    std::vector<QSizeF> sizes;
    LiveRecordingThemeView view(controller(), RecordingTheme::spectrum, 0,
                                [&](QSizeF size) { sizes.push_back(size); }, {motion, std::nullopt});
    view.show();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), QSizeF(254, 58));

    rig.record();
    EXPECT_EQ(view.surface().values().state.kind, Kind::recording);
    rig.level(0.7);
    EXPECT_DOUBLE_EQ(view.surface().values().level, 0.7);
    EXPECT_FALSE(view.surface().values().onRetry);
    EXPECT_TRUE(view.surface().values().onOpenSaved) << "the entry exists from the start";

    rig.stop();
    rig.failKeepingAudio();
    ASSERT_TRUE(view.surface().values().onRetry);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sizes.back().width(), 320);
    EXPECT_GT(sizes.back().height(), 58);
    const size_t reports = sizes.size();
    rig.level(0.2);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sizes.size(), reports) << "a level change is no new size";

    view.surface().values().onRetry();
    EXPECT_EQ(rig.kind(), Kind::transcribing);
}

TEST_F(HudControllerTest, LiveThemeFollowsCaptionsAndTheSmoothedLevel)
{
    rig.settings.setRecordingTheme(RecordingTheme::live);
    LiveRecordingThemeView view(controller(), RecordingTheme::live, 0, {}, {motion, std::nullopt});
    rig.record();
    auto* panel = view.findChild<LiveDictationPanelView*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(view.surface().values().embeddedInNotch);
    ASSERT_TRUE(waitUntil([&] { return !rig.speech.requests.empty(); }));
    rig.speech.respond({QStringLiteral("book a meeting"), false, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return panel->displayText() == QStringLiteral("book a meeting"); }));
    EXPECT_EQ(panel->statusLine(), QStringLiteral("Listening · Live captions"));
    rig.level(0.9);
    EXPECT_DOUBLE_EQ(view.surface().values().level, controller().liveLevel());
}

// -- Where the shell shows the status ---------------------------------------------------------------

// The notch panel as far as the status goes: what was put in, how it closed.
class FakeNotchSurface final : public DictationNotchSurface {
public:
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
    QWidget host;

    bool isVisible() const override { return visible; }
    void setOpaqueSurface(bool value) override { opaque = value; }
    void present(QWidget* content, const NotchGeometry&, NotchContentPlacement placement,
                 std::function<void()> cancel, double width, double height) override
    {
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
        if (!visible)
            return;
        hides.push_back(immediately);
        visible = false;
        host.hide();
        dropContent();
    }
    QWidget* content() const { return presented.empty() ? nullptr : presented.back().content.data(); }

private:
    void dropContent()
    {
        if (QWidget* old = content())
            old->deleteLater();
    }
};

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
    std::optional<NotchGeometry> geometry = NotchGeometry{QStringLiteral("screen"), QRectF(0, 0, 1920, 1080), 1,
                                                          NotchMetrics{false, 180, 30}};
    int cancelledCaptures = 0;
    DictationStatusPresenter presenter{{controller(), notch, floating, rig.settings, rig.notifications,
                                        [this] { return geometry; }, motion, [this] { ++cancelledCaptures; }}};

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
    EXPECT_EQ(notch.presented.size(), 1u) << "transcribing and completed keep the band";
    EXPECT_EQ(view->surface().values().state.kind, Kind::completed);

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
    ASSERT_EQ(notch.presented.size(), 2u);
    EXPECT_EQ(notch.hides, std::vector<bool>{true}) << "the band goes at once";
    const auto& card = notch.presented.back();
    EXPECT_EQ(card.placement, NotchContentPlacement::belowNotch);
    EXPECT_EQ(card.width, 320);
    EXPECT_EQ(card.height, 70);
    EXPECT_FALSE(card.opaque);
    ASSERT_NE(shown<DirectDictationStatusView>(), nullptr);
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(notch.heights.empty()) << "the card's height reaches the panel";
    EXPECT_GT(notch.heights.back(), 70);

    // Escape (the panel's cancel handler) ends the dictation; the card goes at once.
    card.cancel();
    EXPECT_EQ(rig.kind(), Kind::idle);
    EXPECT_EQ(notch.hides, (std::vector<bool>{true, true}));
    EXPECT_FALSE(presenter.presentation());
}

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
    EXPECT_EQ(floating.shows, std::vector<RecordingTheme>{RecordingTheme::glow}) << "levels are the view's";
    rig.stop();
    rig.complete();
    EXPECT_EQ(floating.shows.size(), 3u);
    EXPECT_TRUE(notch.presented.empty());
    rig.scheduler.fire(DictationControllerRig::completedDisplay);
    EXPECT_EQ(floating.hides, 1);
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
    EXPECT_EQ(floating.hides, 1);
    EXPECT_EQ(floating.shows, std::vector<RecordingTheme>{RecordingTheme::classic});
    rig.settings.setRecordingTheme(RecordingTheme::live);
    EXPECT_EQ(floating.hides, 2);
    ASSERT_EQ(notch.presented.size(), 2u);
    EXPECT_EQ(notch.presented.back().width, 500);
}

TEST_F(StatusPresentationTest, ShortcutClearsTheWayAndWithoutAScreenTriesAgainLater)
{
    // The notch panel holds the assistant: it closes at once before the dictation starts.
    notch.visible = true;
    presenter.toggleDirectDictation();
    EXPECT_EQ(cancelledCaptures, 1);
    EXPECT_EQ(notch.hides, std::vector<bool>{true});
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

    geometry.reset();
    rig.record();
    EXPECT_TRUE(notch.presented.size() == 1u);
    EXPECT_EQ(presenter.presentation(), DictationStatusPresenter::Presentation::recordingBand);
    geometry = NotchGeometry{QStringLiteral("screen"), QRectF(0, 0, 1280, 800), 1, NotchMetrics{}};
    rig.stop();
    rig.failKeepingAudio();
    EXPECT_EQ(notch.presented.size(), 2u) << "the next form shows once there is a screen";
}

} // namespace
