/*
 * Walks the assistant through whole user journeys on an X11 desktop, from the shortcut to the
 * answer pasted into another application. A fixture puts a FieldApp in front, a test presses the
 * chord or calls the presenter, and the opened panel turns up in views with its request and
 * session. The prompts are read back from peer, the results from the field's text, insertResults,
 * library and the clipboard. Other processes take part, so most steps poll with waitUntil().
 * Derived fixtures set their options in the constructor, which runs before SetUp().
 */
#include "tests/assistantflow/FlowFixture.h"

#include "app/assistant/AssistantView.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchScreenMetrics.h"
#include "core/assistant/AssistantProviders.h"
#include "core/common/Logging.h"
#include "platform/hotkeys/X11HotKeyRegistrar.h"
#include "core/catalog/DictationModelCatalog.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/screencapture/TextPicture.h"

#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>

#include <xcb/xcb.h>

using namespace kestrelink;
using namespace kestrelink::test;
using Mode = AssistantSession::Mode;
using PhaseKind = AssistantSession::Phase::Kind;

namespace {

// What the user had copied before the assistant ran. Copying a selection and pasting an answer
// both go through the clipboard, and this content has to be back afterwards.
const QByteArray usersClipboard = "the user's clipboard";

class AssistantRoadTest : public AssistantFlowTest {
protected:
    void SetUp() override
    {
        AssistantFlowTest::SetUp();
        // A failed ASSERT in the base SetUp() returns from that function alone, so going on has to
        // be prevented here as well.
        if (HasFatalFailure())
            return;
        // PRIMARY held by this process answers for nobody else's highlight.
        QGuiApplication::clipboard()->setText(QStringLiteral("ours"), QClipboard::Selection);
        // Ownership is granted by the X server, so it is awaited before any test relies on it.
        ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->ownsSelection(); }));
        ASSERT_TRUE(setClipboardElsewhere(usersClipboard));
    }

    // Starts the field app in front and, where the session has an accessibility bus, waits
    // until the bus shows its field.
    std::unique_ptr<FieldApp> startField(const QString& text, int selectStart, int selectLength)
    {
        // Failures are reported with EXPECT because ASSERT cannot be used in a function that
        // returns a value. Callers therefore check HasFailure() right after the call.
        auto app = std::make_unique<FieldApp>(text, selectStart, selectLength);
        EXPECT_TRUE(app->waitReady());
        EXPECT_TRUE(waitFront(app->pid()));
        EXPECT_TRUE(app->waitActive());
        // Without a bus, a ready, active window in front is all there is to wait for.
        if (!busOn)
            return app;
        // The frontmost application is captured again in each round, because focusedText() is
        // asked about the application captured last. The comparison with the whole text makes sure
        // the bus shows this field.
        const bool onBus = waitUntil([&] {
            textCapture->captureFrontmostApp();
            const auto focused = desktop.accessibility().focusedText(*textCapture->previousApp());
            return focused.has_value() && focused->value == text;
        }, 20s);
        EXPECT_TRUE(onBus) << "the field never showed up on the accessibility bus";
        return app;
    }

    // Acts as the user pressing Insert in the panel.
    void insert(RecordedView& view, const QString& text) { view.request.onInsert(text); }

    // Decides which route captures the selection: the accessibility bus when it is on, a synthetic
    // copy otherwise. Tests branch on it where the two routes leave different traces.
    const bool busOn = accessibilityBusIsOn();

    // Polls, because the old content may come back some time after the paste. Compares raw
    // UTF8_STRING bytes with what SetUp() placed there.
    bool clipboardRestored()
    {
        return waitUntil([] { return clipboardAs(QStringLiteral("UTF8_STRING")) == usersClipboard; },
                         30s);
    }
};

// Checks the full round trip once: chord, capture, request, answer, paste, library entry and
// clean-up. Its steps depend on each other, so the preconditions use ASSERT and the details
// EXPECT.
TEST_F(AssistantRoadTest, ShortcutOverSelectedTextStreamsTheAnswerAndPastesItBack)
{
    // Characters 6 to 10 of the text are "brave", which the session must report as its selection.
    auto app = startField(QStringLiteral("hello brave new world"), 6, 5);
    ASSERT_FALSE(HasFailure());

    InMemoryShortcutStore store; // the default assistant chord: Super+'
    HotkeyService hotkeys(store, std::make_unique<platform::X11HotKeyRegistrar>());
    hotkeys.setCallback(RegisteredHotkey::assistant, [this] { presenter->toggleAssistant(); });
    hotkeys.registerAll();
    ASSERT_FALSE(hotkeys.status().assistantFailed);
    // Read before the press: a higher count afterwards tells that a copy took place.
    const quint64 clipboardChanges = desktop.clipboard().changeCount();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("super+apostrophe")}));

    ASSERT_TRUE(waitForView(1));
    // Without the accessibility bus (a stock desktop) the copy route captured the selection.
    EXPECT_EQ(desktop.clipboard().changeCount() > clipboardChanges, !busOn);
    RecordedView& view = views.front();
    // The session is held by a guarded pointer that turns null when the session is deleted, so it
    // is checked before use.
    ASSERT_TRUE(view.session);
    EXPECT_EQ(view.session->mode(), Mode::transform(QStringLiteral("brave")));
    EXPECT_FALSE(view.request.needsAccessibility);
    EXPECT_FALSE(view.request.screenshot.has_value());
    ASSERT_TRUE(view.request.sourceAppIcon.has_value());
    // Compares a pixel, so that an icon which merely exists is not enough.
    EXPECT_EQ(view.request.sourceAppIcon->toImage().pixelColor(5, 5), QColor(220, 30, 30));
    EXPECT_TRUE(view.session->sourceAppName().has_value());
    EXPECT_EQ(prewarmed, std::vector<AIProvider>{AIProvider::claude});
    EXPECT_FALSE(presenter->hasPendingPresentation());
    // The text around the selection follows the opening, where the bus can read it.
    if (busOn) {
        // The context is read after the panel opens and is not part of the opening request, so it
        // has to be awaited.
        EXPECT_TRUE(waitUntil([&] {
            return view.session
                && view.session->surroundingContext() == QStringLiteral("hello brave new world");
        }, 20s));
    }

    ASSERT_TRUE(runToDone(*view.session, QStringLiteral("make it louder")));
    ASSERT_EQ(view.session->phase().kind, PhaseKind::done) << qPrintable(view.session->phase().error.message);
    // This test leaves peer.fragments as the fixture set them, which gives this answer.
    EXPECT_EQ(view.session->output(), QStringLiteral("Bold and bright"));
    const auto requests = peer.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests.front();
    // Path and key header together show that the request took the Claude route with the Claude key
    // and not that of another provider.
    EXPECT_TRUE(request.path.startsWith("/v1/messages")) << request.path.constData();
    EXPECT_EQ(request.header("x-api-key"), "key-claude");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("model").toString(), QStringLiteral("claude-test-model"));
    EXPECT_EQ(body.value("stream"), true);
    EXPECT_FALSE(FakeProviderPeer::imageOf(request).has_value());
    const QString prompt = FakeProviderPeer::promptOf(request);
    // Only the parts are looked for here; the exact wording of the prompt is covered by the
    // session tests.
    EXPECT_TRUE(prompt.contains(QStringLiteral("make it louder"))) << qPrintable(prompt);
    EXPECT_TRUE(prompt.contains(QStringLiteral("brave"))) << qPrintable(prompt);

    insert(view, view.session->output());
    // Checked without waiting: the panel is already hidden when the insert handler returns.
    EXPECT_FALSE(notchPanel->isVisible());
    // The answer replaces the selected "brave" and leaves the words around it alone.
    ASSERT_TRUE(waitUntil([&] { return app->text() == QStringLiteral("hello Bold and bright new world"); }, 30s))
        << qPrintable(app->text());
    ASSERT_TRUE(waitUntil([&] { return insertResults.size() == 1; }, 20s));
    EXPECT_TRUE(insertResults.front());
    const QList<LibraryEntry> rewrites = entriesOfKind(LibraryEntry::Kind::rewrite);
    ASSERT_EQ(rewrites.size(), 1);
    EXPECT_EQ(rewrites.front().transcript, QStringLiteral("Bold and bright"));
    // Exactly one entry of any kind, so the rewrite was not recorded a second time as something
    // else.
    EXPECT_EQ(library->entries().size(), 1);
    EXPECT_TRUE(clipboardRestored());
    EXPECT_TRUE(waitUntil([&] { return view.session.isNull(); }, 10s)) << "the session outlived its panel";
}

TEST_F(AssistantRoadTest, NothingSelectedOpensComposeThroughTheCopyRouteAndAQuickActionIsInserted)
{
    // A caret after the tenth and last character, with nothing selected.
    auto app = startField(QStringLiteral("Dear team,"), 10, 0);
    ASSERT_FALSE(HasFailure());

    presenter->toggleAssistant();
    // No accessible selection: the synthetic copy runs first.
    EXPECT_TRUE(presenter->hasPendingPresentation());
    // Nothing may open until the copy has shown whether there is a selection.
    EXPECT_TRUE(views.empty());
    ASSERT_TRUE(waitForView(1));
    EXPECT_FALSE(presenter->hasPendingPresentation());
    RecordedView& view = views.front();
    ASSERT_TRUE(view.session);
    // The copy brought no text, so the session opens in compose mode and not with an empty
    // selection.
    EXPECT_EQ(view.session->mode(), Mode::compose());
    EXPECT_FALSE(view.request.needsAccessibility);

    // Two fragments, so the inserted sentence must be the joined answer and not its first or last
    // piece.
    peer.fragments = {QStringLiteral("Thanks for "), QStringLiteral("the week.")};
    ASSERT_TRUE(runToDone(*view.session, QStringLiteral("Write a short thank-you note"), true));
    ASSERT_EQ(view.session->phase().kind, PhaseKind::done);
    insert(view, view.session->output());
    // The text goes in at the caret as it is, with no space added after the comma.
    ASSERT_TRUE(waitUntil([&] { return app->text() == QStringLiteral("Dear team,Thanks for the week."); }, 30s))
        << qPrintable(app->text());
    const QList<LibraryEntry> rewrites = entriesOfKind(LibraryEntry::Kind::rewrite);
    ASSERT_EQ(rewrites.size(), 1);
    EXPECT_EQ(rewrites.front().transcript, QStringLiteral("Thanks for the week."));
    EXPECT_TRUE(clipboardRestored());
}

// Programs keep PRIMARY after their visible selection is gone: an empty selection that the
// focused field reports must not be overruled by that old highlight.
class StaleHighlightTest : public AssistantRoadTest {
protected:
    // The field copies nothing; the copy route need not wait long to find that out.
    StaleHighlightTest() { copyTimeout = std::chrono::milliseconds(1000); }
};

TEST_F(StaleHighlightTest, ADeselectedFieldOpensComposeAlthoughItStillHoldsPrimary)
{
    // Without the bus the field cannot report that its selection is empty, and there would be
    // nothing to set against the old highlight.
    if (!busOn)
        GTEST_SKIP() << "the field reports its selection through the accessibility bus";
    const QString text = QStringLiteral("hello brave new world");
    // Starts with the caret at the end, so that shift+Home selects the whole text.
    auto app = startField(text, int(text.size()), 0);
    ASSERT_FALSE(HasFailure());
    // --clearmodifiers keeps a modifier that is still held from turning the key into another
    // shortcut.
    auto press = [](const char* keys) {
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QString::fromLatin1(keys)});
    };
    ASSERT_TRUE(press("shift+Home"));
    ASSERT_TRUE(waitUntil([&] { return desktop.clipboard().primaryTextOwnedBy(app->pid()) == text; }, 20s))
        << "the field did not publish its selection";
    // End drops the visible selection, while the application goes on owning PRIMARY.
    ASSERT_TRUE(press("End"));
    // The toggle must not run before the bus reports the empty selection, or it could still be
    // given the old one.
    ASSERT_TRUE(waitUntil([&] {
        textCapture->captureFrontmostApp();
        const auto focused = desktop.accessibility().focusedText(*textCapture->previousApp());
        return focused && focused->selectedText.isEmpty();
    }, 20s));
    // The precondition of the test: if PRIMARY had gone too, compose mode would follow anyway and
    // prove nothing.
    ASSERT_EQ(desktop.clipboard().primaryTextOwnedBy(app->pid()), text) << "the old highlight is gone";

    presenter->toggleAssistant();
    ASSERT_TRUE(waitForView(1));
    ASSERT_TRUE(views.front().session);
    EXPECT_EQ(views.front().session->mode(), Mode::compose());
}

// First runs through the states in which a press is refused, then through the ways an open panel
// closes. Setup comes before the dictation check, so an unfinished setup is shown even while
// dictation is busy.
TEST_F(AssistantRoadTest, RefusalsComeInOrderAndASecondPressClosesWhatTheFirstOpened)
{
    auto app = startField(QStringLiteral("hello brave new world"), 6, 5);
    ASSERT_FALSE(HasFailure());

    struct Case {
        const char* name;
        bool onboarded;
        bool dictationIdle;
        // Running number of setup openings per presenter. Both presenters are pressed in each case
        // and share one counter, so it is doubled: 2 after the first case, 4 after the second and
        // still 4 after the third.
        int onboardingShownAfter;
    };
    for (const Case& c : {Case{"setup not finished opens the guided setup", false, true, 1},
                          Case{"setup first, even while dictation runs", false, false, 2},
                          Case{"dictation busy ignores the press", true, false, 2}}) {
        SCOPED_TRACE(c.name);
        onboardingComplete = c.onboarded;
        dictationIdle = c.dictationIdle;
        // A refused press must leave this number alone; an opening that starts or is cut short
        // changes it.
        const qint64 generation = presenter->presentationGeneration();
        presenter->toggleAssistant();
        screenshotPresenter->toggleScreenshotAssistant();
        EXPECT_EQ(onboardingShown, c.onboardingShownAfter * 2);
        EXPECT_EQ(presenter->presentationGeneration(), generation);
        EXPECT_FALSE(presenter->hasPendingPresentation());
        EXPECT_EQ(screenCapture->process(), nullptr);
        // Gives a panel that would open late the time to show up before its absence is checked.
        spinEventLoop(std::chrono::milliseconds(200));
        EXPECT_TRUE(views.empty());
        EXPECT_FALSE(notchPanel->isVisible());
    }
    onboardingComplete = true;
    dictationIdle = true;

    // Open, then the same shortcut closes it with the animation, opening nothing.
    presenter->toggleAssistant();
    ASSERT_TRUE(waitForView(1));
    presenter->toggleAssistant();
    // The animation may already be over on a fast run, so both states are accepted.
    EXPECT_TRUE(notchPanel->isHiding() || !notchPanel->isVisible());
    EXPECT_TRUE(waitUntil([&] { return !notchPanel->isVisible(); }, 20s));
    spinEventLoop(std::chrono::milliseconds(200));
    // Still the one view from the first press: closing used up the second.
    EXPECT_EQ(views.size(), 1u);

    // The ask-about-screen shortcut closes the assistant panel at once.
    presenter->toggleAssistant();
    ASSERT_TRUE(waitForView(2));
    screenshotPresenter->toggleScreenshotAssistant();
    // Checked without waiting, unlike the animated close above. The press is spent on closing, so
    // no screen selection starts either.
    EXPECT_FALSE(notchPanel->isVisible());
    EXPECT_EQ(screenCapture->process(), nullptr);

    // Escape (the panel's cancel handler) and the view's settings link close it too.
    presenter->toggleAssistant();
    ASSERT_TRUE(waitForView(3));
    views.back().request.onOpenSettings();
    EXPECT_FALSE(notchPanel->isVisible());
    EXPECT_EQ(settingsOpened, 1);
    // Closing a panel without inserting leaves no rewrite in the library.
    EXPECT_TRUE(entriesOfKind(LibraryEntry::Kind::rewrite).isEmpty());
}

// Lines logged in one category while it lives, from the thread that logs them.
class CategoryLog {
public:
    // The handler is a plain function pointer and cannot capture, so it finds its target through
    // static members. That allows one live instance at a time. `category` is kept as a pointer and
    // must outlive the object.
    explicit CategoryLog(const char* category)
    {
        s_category = category;
        s_lines = &m_lines;
        // Installed after both statics are set, so it finds them in place from its first message.
        // It does not pass messages on, so other categories stay silent while the object lives.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            // Compares the text of the names, as equal category names may lie at different
            // addresses.
            if (context.category && s_category && qstrcmp(context.category, s_category) == 0)
                s_lines->append(text);
        });
    }
    ~CategoryLog()
    {
        // The old handler returns before the pointers are cleared; the other way round, a message
        // in between would find no list to append to.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        s_category = nullptr;
    }
    // A copy would share the statics and put the previous handler back a second time.
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;
    const QStringList& lines() const { return m_lines; }

private:
    static inline QStringList* s_lines = nullptr;
    static inline const char* s_category = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

// A failed dictation whose audio was kept shows its result until the user retries, cancels or
// toggles it. Meanwhile the assistant's shortcut opens nothing and leaves the result where it
// is, and each press says so in the log; once the dictation is done with, the same shortcut
// opens the assistant again.
TEST_F(AssistantRoadTest, TheAssistantsShortcutWhileADictationResultShowsLeavesItAndSaysSo)
{
    auto app = startField(QStringLiteral("hello brave new world"), 6, 5);
    ASSERT_FALSE(HasFailure());
    InMemoryShortcutStore store; // the default assistant chord: Super+'
    HotkeyService hotkeys(store, std::make_unique<platform::X11HotKeyRegistrar>());
    hotkeys.setCallback(RegisteredHotkey::assistant, [this] { presenter->toggleAssistant(); });
    hotkeys.registerAll();
    ASSERT_FALSE(hotkeys.status().assistantFailed);

    // The dictation's result card, where the dictation status puts it.
    auto* result = new QLabel(QStringLiteral("No speech was detected."));
    // Turns null if the panel deletes the card, which the loop below checks before it uses the
    // pointer.
    QPointer<QWidget> shown(result);
    const std::optional<NotchGeometry> geometry = NotchScreenMetrics::underMouse();
    ASSERT_TRUE(geometry.has_value());
    notchPanel->present(result, *geometry, NotchPanelController::ContentPlacement::belowNotch, false, {}, 320, 70);
    // This is the state the presenter asks about; the card alone would not make it refuse.
    dictationIdle = false;

    // Created after the shortcut is registered, so the lines counted below come from the presses.
    CategoryLog log(Logger::app().categoryName());
    // The second press shows that the message is logged each time: round 2 waits for two lines,
    // not for one.
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("super+apostrophe")}));
        ASSERT_TRUE(waitUntil([&] { return log.lines().size() >= press; }, 20s)) << "the press left no trace";
        EXPECT_EQ(log.lines().last(), "The assistant does not open while dictation is busy or shows its result");
        spinEventLoop(std::chrono::milliseconds(200));
        EXPECT_TRUE(views.empty());
        EXPECT_TRUE(notchPanel->isVisible());
        ASSERT_TRUE(shown);
        // A visible panel is not enough, since it could show something else; the card itself must
        // still be inside it.
        EXPECT_TRUE(notchPanel->hostingView() && notchPanel->hostingView()->isAncestorOf(shown))
            << "the dictation's result was taken off the screen";
    }

    // Cancelled: the result goes, and the shortcut opens the assistant.
    dictationIdle = true;
    // Clears the card from the panel and, with dictation idle again, leaves the next press nothing
    // to be refused for.
    notchPanel->hideImmediately();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("super+apostrophe")}));
    EXPECT_TRUE(waitForView(1));
}

// Interrupts an opening while its capture is still running, in three ways. Each must cancel the
// opening at once, start nothing in its place and put the clipboard back.
TEST_F(AssistantRoadTest, ASecondPressDuringTheCopyCancelsItAndALateCaptureShowsNothing)
{
    // With nothing selected there is no text to open with at once, which leaves the opening
    // pending long enough to interrupt.
    auto app = startField(QStringLiteral("nothing selected here"), 3, 0);
    ASSERT_FALSE(HasFailure());

    struct Case {
        const char* name;
        std::function<void()> interrupt;
    };
    const std::vector<Case> cases{
        {"the assistant shortcut again", [this] { presenter->toggleAssistant(); }},
        {"the ask-about-screen shortcut", [this] { screenshotPresenter->toggleScreenshotAssistant(); }},
        {"closing from the panel's cancel path", [this] { presenter->closeAssistant(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presenter->toggleAssistant();
        // Without a pending opening the interruption would be an ordinary press and the case would
        // test something else.
        ASSERT_TRUE(presenter->hasPendingPresentation());
        const qint64 generation = presenter->presentationGeneration();
        c.interrupt();
        EXPECT_FALSE(presenter->hasPendingPresentation());
        // Cancelling moves the generation on, whereas a refused press leaves it as it was.
        EXPECT_GT(presenter->presentationGeneration(), generation);
        // The ask-about-screen shortcut is spent on the cancellation and starts no selection of
        // its own.
        EXPECT_EQ(screenCapture->process(), nullptr);
        // Whatever the cut-short copy still delivers is dropped.
        EXPECT_TRUE(waitUntil([&] { return !textCapture->isCapturingSelection(); }, 20s));
        spinEventLoop(std::chrono::milliseconds(300));
        // Long enough after the capture has ended for a late result to have opened a panel.
        EXPECT_TRUE(views.empty());
        EXPECT_FALSE(notchPanel->isVisible());
        // Also needed for the next round, which has to start with the user's content on the
        // clipboard again.
        EXPECT_TRUE(clipboardRestored());
    }
    // Without a later capture the field stays as it was.
    EXPECT_EQ(app->text(), QStringLiteral("nothing selected here"));
}

TEST_F(AssistantRoadTest, BlankInsertClosesAndPastesButRecordsNothing)
{
    auto app = startField(QStringLiteral("keep me"), 7, 0);
    ASSERT_FALSE(HasFailure());
    // The panel is opened directly below, without the shortcut's path, so the test itself has the
    // application in front captured first.
    textCapture->captureFrontmostApp();
    AssistantSession* session = presenter->presentAssistant(Mode::compose(), false, std::nullopt);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(waitForView(1));
    // Blanks and a tab, not an empty string, so the check for a blank answer has to look past
    // whitespace.
    insert(views.front(), QStringLiteral("  \t "));
    EXPECT_FALSE(notchPanel->isVisible());
    ASSERT_TRUE(waitUntil([&] { return insertResults.size() == 1; }, 20s));
    EXPECT_TRUE(insertResults.front()) << "the paste is still attempted";
    // No entry of any kind, neither a rewrite nor a dictation.
    EXPECT_TRUE(library->entries().isEmpty());

    // A composed dictation goes in as a dictation entry.
    presenter->presentAssistant(Mode::compose(), false, std::nullopt);
    ASSERT_TRUE(waitForView(2));
    presenter->insertComposedDictation(QStringLiteral("spoken words"));
    ASSERT_TRUE(waitUntil([&] { return insertResults.size() == 2; }, 20s));
    // Exactly one dictation, while the rewrites stay empty: the kind follows the way the text came
    // in, although both go through the same panel.
    ASSERT_EQ(entriesOfKind(LibraryEntry::Kind::dictation).size(), 1);
    EXPECT_TRUE(entriesOfKind(LibraryEntry::Kind::rewrite).isEmpty());
    // Only the end is compared, because the whitespace pasted earlier may stand between "keep me"
    // and the spoken words.
    EXPECT_TRUE(waitUntil([&] { return app->text().endsWith(QStringLiteral("spoken words")); }, 30s))
        << qPrintable(app->text());
}

// Runs a real recording through the recogniser. The second half reuses one session for a missing
// file and then for a cloud model, so each phase check depends on the step before it.
TEST_F(AssistantRoadTest, DictatedComposeIsTranscribedOnTheDeviceAndPastedAsADictation)
{
    auto app = startField(QStringLiteral("Note: "), 6, 0);
    ASSERT_FALSE(HasFailure());
    QTemporaryDir audio;
    const QString spoken = audio.filePath(QStringLiteral("instruction.wav"));
    // The test recording is raw samples; it is wrapped as a WAV file with a rate of 16000 Hz
    // before the session gets it.
    ASSERT_TRUE(writeWav(spoken, readRawPcm(pocketsphinxTestData(QStringLiteral("goforward.raw"))), 16000));

    presenter->toggleAssistant();
    ASSERT_TRUE(waitForView(1));
    RecordedView& view = views.front();
    ASSERT_TRUE(view.session);
    ASSERT_EQ(view.session->mode(), Mode::compose());
    view.session->transcribeDictation(spoken, DictationModelCatalog::defaultModelID());
    // Nobody presses Insert here: in compose mode the transcribed text is pasted by itself. The
    // long limit leaves room for recognition on a slow machine.
    ASSERT_TRUE(waitUntil([&] { return app->text() == QStringLiteral("Note: go forward ten meters"); }, 180s))
        << qPrintable(app->text());
    const QList<LibraryEntry> dictations = entriesOfKind(LibraryEntry::Kind::dictation);
    ASSERT_EQ(dictations.size(), 1);
    EXPECT_EQ(dictations.front().transcript, QStringLiteral("go forward ten meters"));
    EXPECT_TRUE(peer.transcriptionRequests().empty()) << "the on-device model never goes to the cloud";

    // An unreadable recording ends the request with the recogniser's sentence; a cloud model
    // goes to cloud transcription.
    presenter->toggleAssistant();
    ASSERT_TRUE(waitForView(2));
    RecordedView& second = views.back();
    ASSERT_TRUE(second.session);
    // The file does not exist, so the recogniser fails while reading and the session ends in the
    // error phase.
    second.session->transcribeDictation(audio.filePath(QStringLiteral("missing.wav")),
                                        DictationModelCatalog::defaultModelID());
    ASSERT_TRUE(waitUntil([&] { return second.session->phase().kind == PhaseKind::error; }, 60s));
    EXPECT_EQ(second.session->phase().error.message,
              QStringLiteral("The recording could not be read for transcription."));
    // The session deletes each recording once it is transcribed.
    const QString again = audio.filePath(QStringLiteral("again.wav"));
    ASSERT_TRUE(writeWav(again, readRawPcm(pocketsphinxTestData(QStringLiteral("goforward.raw"))), 16000));
    // The model name alone sends this recording to the cloud, where the peer counts the request.
    second.session->transcribeDictation(again, QStringLiteral("whisper-1"));
    ASSERT_TRUE(waitUntil([&] { return peer.transcriptionRequests().size() == 1; }, 30s));
    EXPECT_TRUE(waitUntil([&] { return second.session->phase().kind == PhaseKind::error; }, 20s));
    // Neither failed dictation was recorded; the one entry is from the first half.
    EXPECT_EQ(entriesOfKind(LibraryEntry::Kind::dictation).size(), 1);
}

// The road as the user walks it in the running program: the panel holds the program's own
// view, and every step after the shortcut is a key press or a click on it.
class RealPanelRoadTest : public AssistantRoadTest {
protected:
    // Makes the panel hold an AssistantView, which openWithShortcut() later casts to.
    RealPanelRoadTest() { realView = true; }

    void SetUp() override
    {
        AssistantRoadTest::SetUp();
        if (HasFatalFailure())
            return;
        hotkeys.setCallback(RegisteredHotkey::assistant, [this] { presenter->toggleAssistant(); });
        hotkeys.registerAll();
        ASSERT_FALSE(hotkeys.status().assistantFailed);
    }

    void TearDown() override
    {
        // The callback uses the presenter, so the shortcut is released before the base fixture is
        // taken down.
        hotkeys.unregisterAll();
        AssistantRoadTest::TearDown();
    }

    static bool press(const QString& keys)
    {
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }

    // Clicks `widget` on the screen once the panel is at rest and the X server has the
    // pointer over it: a panel still growing, or a busy machine late to apply its shape, would
    // take the click somewhere else.
    bool click(QWidget& widget)
    {
        if (!waitUntil([&] { return !notchPanel->isMorphing(); }, 30s))
            return false;
        const QPoint centre = widget.mapToGlobal(widget.rect().center());
        // The pointer is moved first and the click sent once Qt reports it over the widget, so a
        // move that has not arrived yet cannot misplace the click.
        return moveTo(centre) && waitUntil([&] { return widget.underMouse(); }, 30s)
            && xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }

    // Presses the assistant chord over the field app and waits until the panel's instruction
    // field has the keyboard.
    void openWithShortcut()
    {
        ASSERT_TRUE(press(QStringLiteral("super+apostrophe")));
        ASSERT_TRUE(waitForView(1));
        recorded = &views.front();
        // The cast gives null for any other widget, so the check after it also proves that the
        // real view was opened.
        view = qobject_cast<AssistantView*>(recorded->widget.data());
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(recorded->session);
        EXPECT_EQ(recorded->session->mode(), Mode::transform(QStringLiteral("brave")));
        // Found by object name; renaming the field in the view breaks this lookup.
        field = view->findChild<QLineEdit*>(QStringLiteral("instructionField"));
        ASSERT_NE(field, nullptr);
        // Both conditions matter for the key presses that follow: they go to the active window,
        // and inside it to the focused field.
        ASSERT_TRUE(waitUntil([&] { return view->window()->isActiveWindow() && field->hasFocus(); }, 20s))
            << "the panel never took the keyboard";
    }

    bool waitForAnswer()
    {
        return waitUntil([&] {
            // The session may disappear while this polls, so it is checked in each round before
            // its phase is read.
            return recorded->session && recorded->session->phase().kind == PhaseKind::done;
        }, 120s);
    }

    // The one request's prompt.
    QString sentPrompt()
    {
        const auto requests = peer.chatRequests();
        EXPECT_EQ(requests.size(), 1u);
        // Returns an empty prompt if nothing was sent, so the caller's checks fail instead of
        // reading from an empty list.
        return requests.empty() ? QString() : FakeProviderPeer::promptOf(requests.front());
    }

    // Expects openWithShortcut() to have run, since it reads `recorded`, and the field to have
    // started with "brave" selected. The assertions return from this helper alone, so tests call
    // it as their last step.
    void expectPastedAndRecorded(FieldApp& app)
    {
        ASSERT_TRUE(waitUntil([&] { return app.text() == QStringLiteral("hello Bold and bright new world"); }, 30s))
            << qPrintable(app.text());
        EXPECT_FALSE(notchPanel->isVisible());
        ASSERT_TRUE(waitUntil([&] { return insertResults.size() == 1; }, 20s));
        EXPECT_TRUE(insertResults.front());
        const QList<LibraryEntry> rewrites = entriesOfKind(LibraryEntry::Kind::rewrite);
        ASSERT_EQ(rewrites.size(), 1);
        EXPECT_EQ(rewrites.front().transcript, QStringLiteral("Bold and bright"));
        EXPECT_TRUE(clipboardRestored());
        // Both guarded pointers have to turn null: the view and its session are deleted once the
        // panel has closed.
        EXPECT_TRUE(waitUntil([&] { return recorded->session.isNull() && recorded->widget.isNull(); }, 10s))
            << "the view or its session outlived the panel";
    }

    InMemoryShortcutStore store; // the default assistant chord: Super+'
    // Built on `store`, so it is declared after it and destroyed before it.
    HotkeyService hotkeys{store, std::make_unique<platform::X11HotKeyRegistrar>()};
    // This and the two pointers below are null until openWithShortcut() sets them. The view and
    // its field go away with the panel, so they must not be used after it has closed.
    RecordedView* recorded = nullptr;
    AssistantView* view = nullptr;
    QLineEdit* field = nullptr;
};

TEST_F(RealPanelRoadTest, ADigitRunsItsQuickActionAndTheInsertButtonPastesTheAnswer)
{
    // Two actions with different instructions: pressing 2 must send the second, and the prompt
    // shows which one was taken.
    settings.setQuickActions({QuickAction(QUuid::createUuid(), QStringLiteral("Louder"),
                                          QStringLiteral("sparkles"), QStringLiteral("Make it louder"), false),
                              QuickAction(QUuid::createUuid(), QStringLiteral("Gentler"),
                                          QStringLiteral("sparkles"), QStringLiteral("Make it gentler"), false)});
    auto app = startField(QStringLiteral("hello brave new world"), 6, 5);
    ASSERT_FALSE(HasFailure());
    openWithShortcut();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(view->quickActionsOnOffer().size(), 2);

    ASSERT_TRUE(press(QStringLiteral("2")));
    ASSERT_TRUE(waitForAnswer()) << "the second quick action never finished";
    // The field shows the action's instruction and not "2", so the digit was taken as a choice.
    EXPECT_EQ(field->text(), QStringLiteral("Make it gentler")) << "the digit reached the field";
    const QString prompt = sentPrompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Make it gentler"))) << qPrintable(prompt);
    EXPECT_FALSE(prompt.contains(QStringLiteral("Make it louder"))) << qPrintable(prompt);
    EXPECT_TRUE(prompt.contains(QStringLiteral("brave"))) << qPrintable(prompt);
    // The view's own text is compared, which shows that the answer reached the widget and not just
    // the session.
    EXPECT_EQ(view->resultText(), QStringLiteral("Bold and bright"));

    auto* insertButton = view->findChild<QAbstractButton*>(QStringLiteral("insertButton"));
    ASSERT_NE(insertButton, nullptr);
    // The button can be clicked only once the view offers it, which may come after the session has
    // reached done.
    ASSERT_TRUE(waitUntil([&] { return insertButton->isVisible() && insertButton->isEnabled(); }, 20s));
    ASSERT_TRUE(click(*insertButton));
    expectPastedAndRecorded(*app);
}

TEST_F(RealPanelRoadTest, ATypedInstructionIsSentWithReturnAndInsertedWithCtrlReturn)
{
    auto app = startField(QStringLiteral("hello brave new world"), 6, 5);
    ASSERT_FALSE(HasFailure());
    openWithShortcut();
    ASSERT_FALSE(HasFatalFailure());

    // Digits inside a typed instruction are text, not quick actions.
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         QStringLiteral("make it 2x louder")}));
    // Return has to wait for the last character; pressed earlier, it would send a shortened
    // instruction.
    ASSERT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("make it 2x louder"); }, 20s))
        << qPrintable(field->text());
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(waitForAnswer()) << "the typed instruction never finished";
    const QString prompt = sentPrompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("make it 2x louder"))) << qPrintable(prompt);
    EXPECT_TRUE(prompt.contains(QStringLiteral("brave"))) << qPrintable(prompt);

    // Inserts from the keyboard, with the focus still in the panel and no click involved.
    ASSERT_TRUE(press(QStringLiteral("ctrl+Return")));
    expectPastedAndRecorded(*app);
}

// Window managers that prevent focus stealing (GNOME's, KDE's) give the panel the keyboard
// only when its request carries the time of the key press that opened it; without the
// keyboard the panel takes no typing and closes neither on Escape nor on a click elsewhere.
TEST_F(RealPanelRoadTest, ThePanelAsksForTheKeyboardWithThePressTimeAndClosesOnEscapeOrClickAway)
{
    auto app = startField(QStringLiteral("hello brave new world"), 6, 5);
    ASSERT_FALSE(HasFailure());
    // Hides the fixture's member of the same name: here it is the application in front, whose
    // window is clicked at the end.
    const auto field = desktop.frontApplications().frontmostApplication();
    ASSERT_TRUE(field.has_value());
    ActivationMonitor monitor;
    // The user was typing in the application just before: it holds a recent user time.
    ASSERT_TRUE(press(QStringLiteral("shift")));
    ASSERT_TRUE(press(QStringLiteral("shift")));
    // Lower bound for the times checked below. It is the X server's clock, the same one that
    // stamps key events, so the values can be compared.
    const quint32 beforePress = monitor.serverTime();
    // What the window manager reads when the panel is mapped, before the toolkit handles the
    // events that follow.
    std::optional<quint32> userTimeAtMap;
    // Runs when the panel is shown. The flush sends the toolkit's queued requests to the server
    // first, so that the property is there when the monitor reads it. Locals are captured by
    // reference and must live as long as the panel can be shown.
    onPanelShown = [&] {
        xcb_flush(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection());
        userTimeAtMap = monitor.userTime(notchPanel->panel()->winId());
    };
    openWithShortcut();
    ASSERT_FALSE(HasFatalFailure());
    // Upper bound: the request's time has to lie between the moment before the press and this one.
    const quint32 afterShown = monitor.serverTime();
    const quint64 panel = view->window()->winId();
    const auto request = monitor.lastRequestFor(panel);
    ASSERT_TRUE(request.has_value()) << "the panel never asked for the keyboard";
    // In the window manager protocol, 1 stands for a normal application and 2 for a pager or
    // similar tool.
    EXPECT_EQ(request->source, 1) << "an application's own request";
    EXPECT_GE(request->time, beforePress) << "the request carries a time from before the press";
    EXPECT_LE(request->time, afterShown);
    ASSERT_TRUE(userTimeAtMap.has_value());
    // Checked apart from the request, because a window manager may judge the panel by this
    // property as soon as it is mapped.
    EXPECT_GE(*userTimeAtMap, beforePress) << "the panel was mapped with a user time from before the press";

    ASSERT_TRUE(press(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !notchPanel->isVisible(); }, 20s)) << "Escape did not close it";
    // The toolkit lets go of the closed panel's focus once the application behind it has it.
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::focusWindow() == nullptr; }, 20s));

    // Opened again, a click on the application behind it closes it.
    ASSERT_TRUE(press(QStringLiteral("super+apostrophe")));
    ASSERT_TRUE(waitForView(2));
    auto* second = views.back().widget.data();
    ASSERT_NE(second, nullptr);
    // The panel must be active before the click, otherwise there would be no focus for it to lose.
    ASSERT_TRUE(waitUntil([&] { return second->window()->isActiveWindow(); }, 20s));
    // Moves to a point 20 by 20 pixels inside the application's window and clicks there in a
    // single call.
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(field->window),
                         QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("click"), QStringLiteral("1")}));
    EXPECT_TRUE(waitUntil([&] { return !notchPanel->isVisible(); }, 20s)) << "a click away did not close it";
    EXPECT_EQ(app->text(), QStringLiteral("hello brave new world"));
}

class UntrustedAssistantTest : public AssistantRoadTest {
protected:
    // Makes the fixture act as if the accessibility permission had not been granted.
    UntrustedAssistantTest() { trusted = false; }
};

TEST_F(UntrustedAssistantTest, OpensComposeAtOnceWithThePermissionPromptAndLeavesTheClipboardAlone)
{
    // Started without startField(), whose last step reads the field through the accessibility bus.
    auto app = std::make_unique<FieldApp>(QStringLiteral("hello brave new world"), 6, 5);
    ASSERT_TRUE(app->waitReady());
    ASSERT_TRUE(waitFront(app->pid()));
    const quint64 changes = desktop.clipboard().changeCount();

    presenter->toggleAssistant();
    EXPECT_FALSE(presenter->hasPendingPresentation());
    // Asserted right after the call and before any waiting, which proves that the panel opened
    // synchronously.
    ASSERT_EQ(views.size(), 1u) << "the panel opens without waiting for a capture";
    RecordedView& view = views.front();
    ASSERT_TRUE(view.session);
    EXPECT_EQ(view.session->mode(), Mode::compose());
    EXPECT_TRUE(view.request.needsAccessibility);
    EXPECT_TRUE(waitForView(1));
    // Time for a copy that should not happen; the count and the content of the clipboard are
    // compared afterwards.
    spinEventLoop(std::chrono::milliseconds(500));
    EXPECT_EQ(desktop.clipboard().changeCount(), changes);
    EXPECT_EQ(clipboardAs(QStringLiteral("UTF8_STRING")), usersClipboard);
    EXPECT_EQ(app->text(), QStringLiteral("hello brave new world"));
}

// Puts a window with known text on the screen, so that both a picked image's size and its
// recognised words can be checked. It needs no field application and derives from the flow fixture
// directly.
class AskAboutScreenTest : public AssistantFlowTest {
protected:
    void SetUp() override
    {
        AssistantFlowTest::SetUp();
        if (HasFatalFailure())
            return;
        QObject::connect(screenCapture.get(), &ScreenCaptureService::pickerShown,
                         [this] { ++pickersShown; });
        const QImage page = textPicture({QStringLiteral("Quarterly report for the garden club"),
                                         QStringLiteral("Invoice number 4711 is overdue")},
                                        QSize(700, 140), 22);
        window = std::make_unique<PictureWindow>(page);
        window->show();
        window->raise();
        window->activateWindow();
        // The two rectangles differ once the window manager has added its frame. Before that the
        // window could still move, and the drag would miss the picture.
        ASSERT_TRUE(waitUntil([&] { return window->frameGeometry() != window->geometry(); }, 20s));
        spinEventLoop(std::chrono::milliseconds(300));
    }

    // Presses the shortcut and drags over the whole picture.
    void pickThePicture()
    {
        const QPoint origin = window->mapToGlobal(QPoint(0, 0));
        // The pointer is at the starting corner before the picker opens, so the drag begins where
        // it should.
        ASSERT_TRUE(moveTo(origin + QPoint(5, 5)));
        screenshotPresenter->toggleScreenshotAssistant();
        ASSERT_NE(screenCapture->process(), nullptr);
        // A drag that starts before the picker is up would land on the picture's window.
        ASSERT_TRUE(waitUntil([&] { return pickersShown > 0; }, 20s));
        // The rectangle runs from (5, 5) to (690, 130) inside the 700 by 140 picture, which
        // selects 685 by 125 pixels.
        ASSERT_TRUE(dragOnScreen(origin + QPoint(5, 5), origin + QPoint(690, 130)));
        ASSERT_TRUE(waitForView(1));
    }

    std::unique_ptr<PictureWindow> window;
    int pickersShown = 0;
};

TEST_F(AskAboutScreenTest, ImageProvidersReceiveThePictureAsJpeg)
{
    // The helper's assertions return from the helper alone, so the next line stops the test if the
    // picking failed.
    pickThePicture();
    ASSERT_FALSE(HasFailure());
    RecordedView& view = views.front();
    ASSERT_TRUE(view.session);
    EXPECT_EQ(view.session->mode(), Mode::screenshot());
    ASSERT_TRUE(view.request.screenshot.has_value());
    EXPECT_FALSE(view.request.screenshot->isNull());

    ASSERT_TRUE(runToDone(*view.session, QStringLiteral("What is overdue?")));
    ASSERT_EQ(view.session->phase().kind, PhaseKind::done) << qPrintable(view.session->phase().error.message);
    const auto requests = peer.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests.front();
    EXPECT_TRUE(request.path.startsWith("/v1/messages")) << request.path.constData();
    const std::optional<AIImageAttachment> image = FakeProviderPeer::imageOf(request);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->mediaType, QStringLiteral("image/jpeg"));
    // Looks at the first bytes of the data, so a picture in another format under a JPEG label
    // would fail.
    EXPECT_TRUE(image->data.startsWith("\xFF\xD8\xFF"));
    // 690 - 5 = 685 and 130 - 5 = 125: the picture is sent at the size of the selection, not
    // scaled.
    EXPECT_EQ(QImage::fromData(image->data).size(), QSize(685, 125));
    // The text suffix belongs to providers that get recognised text instead of the picture, so it
    // must be missing here.
    EXPECT_FALSE(FakeProviderPeer::promptOf(request).contains(AssistantStreamProvider::screenshotTextSuffix()));
    EXPECT_EQ(beeps, 0);
}

TEST_F(AskAboutScreenTest, QwenReceivesTheRecognisedTextAfterTheFixedSuffix)
{
    // Set before the panel opens, so that the session's request goes to this provider.
    choice = {AIProvider::qwen, QStringLiteral("qwen-test-model")};
    pickThePicture();
    ASSERT_FALSE(HasFailure());
    RecordedView& view = views.front();
    ASSERT_TRUE(view.session);
    ASSERT_TRUE(runToDone(*view.session, QStringLiteral("What is overdue?")));
    ASSERT_EQ(view.session->phase().kind, PhaseKind::done) << qPrintable(view.session->phase().error.message);
    const auto requests = peer.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests.front();
    EXPECT_TRUE(request.path.contains("chat/completions")) << request.path.constData();
    EXPECT_EQ(request.header("authorization"), "Bearer key-qwen");
    const QJsonObject message = QJsonDocument::fromJson(request.body).object().value("messages").toArray().last().toObject();
    // A message with a picture would carry a list of parts as its content; a plain string means
    // text alone.
    ASSERT_TRUE(message.value("content").isString()) << "no image goes to Qwen";
    const QString prompt = message.value("content").toString();
    // Splits the prompt in two: the user's question has to stand before the suffix and the
    // recognised text after it.
    const qsizetype at = prompt.indexOf(AssistantStreamProvider::screenshotTextSuffix());
    ASSERT_GE(at, 0) << qPrintable(prompt);
    EXPECT_TRUE(prompt.left(at).contains(QStringLiteral("What is overdue?"))) << qPrintable(prompt);
    const QString recognised =
        prompt.mid(at + AssistantStreamProvider::screenshotTextSuffix().size()).toLower().simplified();
    // Short pieces of each picture line are enough; a misread letter elsewhere should not fail the
    // test.
    EXPECT_TRUE(recognised.contains(QStringLiteral("garden club"))) << qPrintable(recognised);
    EXPECT_TRUE(recognised.contains(QStringLiteral("4711"))) << qPrintable(recognised);
}

TEST_F(AskAboutScreenTest, ASecondPressDuringTheSelectionEndsItWithoutAPanel)
{
    screenshotPresenter->toggleScreenshotAssistant();
    ASSERT_NE(screenCapture->process(), nullptr);
    // The second press has to fall into the running selection, not into the start of the picker.
    ASSERT_TRUE(waitUntil([&] { return pickersShown > 0; }, 20s));
    screenshotPresenter->toggleScreenshotAssistant();
    EXPECT_TRUE(waitUntil([&] { return screenCapture->process() == nullptr; }, 20s));
    spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_TRUE(views.empty());
    EXPECT_FALSE(notchPanel->isVisible());
    // Ending the selection is the user's choice, so it is met with neither a beep nor a permission
    // alert.
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(permissionAlerts, 0);
}

} // namespace
