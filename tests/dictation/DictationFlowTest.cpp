// Dictation as a user meets it on the rig: the global shortcut, the microphone (speech
// played into the rig's microphone sink), the providers' HTTP side on 127.0.0.1, and the
// words pasted into a text field of another program.
#include "app/capture/DesktopTextCaptureLayers.h"
#include "app/capture/RecognizerFileTranscriber.h"
#include "app/capture/TextCaptureService.h"
#include "app/dictation/DictationShellBinding.h"
#include "app/dictation/DirectDictationController.h"
#include "app/dictation/FloatingRecordingPanel.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"
#include "app/shell/DictationStatusPresenter.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/shell/AppDelegate.h"
#include "core/ai/AIServiceManager.h"
#include "core/catalog/DictationModelCatalog.h"
#include "core/common/NotificationCenter.h"
#include "core/dictation/DictationCleaner.h"
#include "core/dictation/DictationRules.h"
#include "core/library/LibraryStore.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/accessibility/AtspiAccessibilityBus.h"
#include "platform/hotkeys/X11HotKeyRegistrar.h"
#include "platform/session/TerminationSignals.h"
#include "tests/assistantflow/FlowFixture.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"
#include "tests/textcapture/TextCaptureReads.h"
#include "tests/library/LibraryFixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kestrelink;
using namespace kestrelink::test;
using Kind = DictationState::Kind;

namespace {

const QString kCloudModel = QStringLiteral("gpt-4o-mini-transcribe");

// Runs the real controller, shortcut service, recorder and paste path against a fake HTTP peer and
// a field in another process. `SetUp` wires them and each test then drives the chord and watches
// `controller->state()`.
class DictationFlowTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // A failed assertion here skips the test body but not `TearDown`, which is why that one
        // checks `controller` for null.
        ASSERT_TRUE(desktop.isAvailable());
        ASSERT_TRUE(work.isValid());
        library = std::make_unique<LibraryStore>(work.filePath(QStringLiteral("Library")));
        TextCaptureService::Timings timings;
        timings.restoreAfterPaste = std::chrono::milliseconds(800);
        textCapture = std::make_unique<TextCaptureService>(desktop.layers(), timings);
        // Gives each cloud provider a key in the in-memory store, so the tests do not depend on
        // keys saved on the machine.
        for (AIProvider provider : AIProviders::cloudProviders())
            keychain.saveAPIKey(provider, QStringLiteral("key-") + rawValue(provider));
        // All four base URLs point at the one peer. The tests tell uploads from text requests by
        // asking it for transcription and chat requests separately.
        const QUrl base = peer.baseUrl();
        aiService = std::make_unique<AIServiceManager>(keychain, client, SystemLanguageModel::systemDefault(),
                                                       ProviderBaseURLs{base, base, base, base});
        settings.setSelectedProvider(AIProvider::claude);
        settings.setSelectedModel(QStringLiteral("claude-test"));
        settings.setSelectedDictationModel(kCloudModel);
        settings.setDictationCleanupEnabled(true);
        settings.setRecordingTheme(RecordingTheme::notch);

        DirectDictationController::Dependencies d;
        d.store = library.get();
        d.settings = &settings;
        d.textCapture = textCapture.get();
        d.frontApplications = &desktop.frontApplications();
        // The same service streams the cleanup text and uploads the audio. Both are raw pointers,
        // so it has to outlive the controller.
        d.textModels = aiService.get();
        d.cloudTranscriber = aiService.get();
        // Pins recognition to US English, so the words expected by the tests do not hang on the
        // locale of the machine.
        d.onDeviceTranscriber = std::make_shared<RecognizerFileTranscriber>(
            platform::OnDeviceFileRecognizer::Options{{}, QLocale(QLocale::English, QLocale::UnitedStates)});
        d.prewarm = [this](AIProvider provider) { return aiService->prewarm(provider); };
        d.microphone = std::make_unique<RecorderMicrophone>();
        d.livePreview = LiveDictationPreview::Backends::desktop();
        // The binding takes over the controller, and `controller` below is only a view into it.
        binding = std::make_shared<DictationShellBinding>(std::make_unique<DirectDictationController>(std::move(d)));
        controller = &binding->controller();

        // Grabs real keys on the X server but keeps shortcuts in memory, so the user's own
        // settings are neither read nor changed.
        hotkeys = std::make_unique<HotkeyService>(shortcuts, std::make_unique<platform::X11HotKeyRegistrar>());
        // Set before registering, so a press finds its callback from the first grab on. One chord
        // both starts and stops, as the callback toggles.
        hotkeys->setCallback(RegisteredHotkey::dictation, [this] { controller->toggle(); });
        hotkeys->registerAll();
        // X11 gives a key combination to one client only. If another program holds it, the test
        // stops here rather than timing out later on a chord nobody answers.
        ASSERT_FALSE(hotkeys->status().dictationFailed);
    }
    void TearDown() override
    {
        // Ends a take that a failed test left running, before the services it uses are destroyed.
        if (controller)
            controller->cancel();
        // Lets work that the cancel queued run while the members still exist.
        spinEventLoop(std::chrono::milliseconds(100));
    }

    // Starts the field program and returns once it is in front. It uses EXPECT because ASSERT
    // cannot leave a function that returns a value, so callers check `HasFailure()` right after
    // it.
    std::unique_ptr<FieldApp> startField(const QString& text, int selectStart, int selectLength)
    {
        auto app = std::make_unique<FieldApp>(text, selectStart, selectLength);
        EXPECT_TRUE(app->waitReady());
        // Compares process ids, so that keys and paste go to this field and not to a window that
        // was in front before.
        EXPECT_TRUE(waitUntil([&] {
            const auto front = desktop.frontApplications().frontmostApplication();
            return front && front->processId == app->pid();
        }, 20s));
        if (selectLength > 0) {
            // The selection must be readable before the shortcut reads it.
            EXPECT_TRUE(waitUntil([&] {
                // Captures anew on each poll, since a selection can become readable later than the
                // window comes to the front.
                textCapture->captureFrontmostApp();
                return accessibleSelection(*textCapture).has_value();
            }, 20s));
        }
        return app;
    }
    // True only means that xdotool ran. The key arrives through the X server and the event loop,
    // so each caller waits for the state to change afterwards.
    static bool pressChord() { return xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}); }
    bool waitFor(Kind kind, std::chrono::milliseconds timeout = 30s)
    {
        return waitUntil([&] { return controller->state().kind == kind; }, timeout);
    }
    bool waitForEnd(std::chrono::milliseconds timeout = 120s)
    {
        // Also ends on an error, so a failed dictation shows its message at once instead of using
        // up the timeout. Callers must still check which of the two it was.
        return waitUntil([&] {
            const Kind kind = controller->state().kind;
            return kind == Kind::completed || kind == Kind::error;
        }, timeout);
    }
    // Reads the library again on each call, so it shows the current status. It needs a recording
    // to have begun, because the entry id is dereferenced unchecked.
    std::optional<LibraryEntry> entry() const { return test::entryOf(*library, *controller->recordingEntryID()); }
    void answerTranscription(const QString& text)
    {
        // Queues one reply in the form {"text": ...}. It has to be queued before the chord that
        // ends the take, which sets off the upload.
        peer.server.enqueue(ScriptedResponse::text(200, QJsonDocument(QJsonObject{{"text", text}}).toJson()));
    }
    // Waits until the microphone heard something and then stayed quiet for a moment.
    bool waitForSpeechThenQuiet(std::chrono::milliseconds timeout = 60s)
    {
        // Silence before the first word must not count as the end, so nothing is reported until
        // the level has passed 0.05 once.
        bool heard = false;
        auto quietSince = std::chrono::steady_clock::now();
        return waitUntil([&] {
            const auto now = std::chrono::steady_clock::now();
            // Each loud poll restarts the quiet period. If the last one is at 2.0 s, the wait ends
            // after 3.5 s; a pause between words shorter than 1.5 s does not end it.
            if (controller->inputLevel() > 0.05) {
                heard = true;
                quietSince = now;
            }
            return heard && now - quietSince > 1500ms;
        }, timeout);
    }
    // Starts playing a recording once into the rig's microphone, with silence around it.
    bool playOnce(const QString& raw)
    {
        const QString wav = work.filePath(QStringLiteral("once.wav"));
        // Raw audio has no header, so rate, encoding, width and channels are given before the
        // input name. The pad adds 0.5 s of silence in front and 1 s behind, which keeps the first
        // and last word clear of the edges.
        if (!runTool(QStringLiteral("sox"), {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                             QStringLiteral("16000"), QStringLiteral("-e"), QStringLiteral("signed"),
                                             QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                             QStringLiteral("1"), raw, wav, QStringLiteral("pad"),
                                             QStringLiteral("0.5"), QStringLiteral("1")}))
            return false;
        // The sound server plays it from its own memory: a player of its own, which a busy
        // machine can starve, would leave gaps in the words that change what is recognised.
        const QString sample = QStringLiteral("kestrelink-once");
        // Playing returns without waiting for the sound to end, so a caller that needs the whole
        // speech waits with `waitForSpeechThenQuiet`.
        return runTool(QStringLiteral("pactl"), {QStringLiteral("upload-sample"), wav, sample})
            && runTool(QStringLiteral("pactl"), {QStringLiteral("play-sample"), sample, QStringLiteral("mic_sink")});
    }

    // Members are destroyed in reverse order, and that order matters: the shortcut service goes
    // first, then the binding with its controller, and only later the AI service, text capture,
    // library and settings they point to.
    QTemporaryDir work;
    UserDefaults defaults{QStringLiteral("dictationflow"), work.filePath(QStringLiteral("config"))};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    std::unique_ptr<LibraryStore> library;
    DesktopTextCaptureLayers desktop;
    std::unique_ptr<TextCaptureService> textCapture;
    FakeProviderPeer peer;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    std::unique_ptr<AIServiceManager> aiService;
    std::shared_ptr<DictationShellBinding> binding;
    DirectDictationController* controller = nullptr;
    InMemoryShortcutStore shortcuts;
    std::unique_ptr<HotkeyService> hotkeys;
};

// The cloud path from end to end: the upload must hold the whole take, the transcript must reach
// the cleanup prompt, and the cleaned words must arrive both in the field and in the library.
TEST_F(DictationFlowTest, ShortcutRecordsUploadsCleansUpAndPastesIntoTheField)
{
    auto app = startField(QString(), 0, 0);
    // `startField` only records its failures, so the test has to stop here itself.
    ASSERT_FALSE(HasFailure());
    MicFeed feed(work.path());
    ASSERT_TRUE(feed.isValid());
    // Sound must already flow before the chord, or the take could begin with silence and its
    // length would prove less.
    ASSERT_TRUE(feed.waitUntilHeard());
    answerTranscription(QStringLiteral("go forward ten meters"));
    // The cleanup reply comes in two pieces, so the text pasted later also shows that the stream
    // was joined in order.
    peer.fragments = {QStringLiteral("Go forward "), QStringLiteral("ten meters.")};

    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitFor(Kind::recording));
    // Timed from the moment the test sees the recording state, so the figure leaves out the
    // start-up time.
    const auto began = std::chrono::steady_clock::now();
    spinEventLoop(2500ms);
    ASSERT_TRUE(pressChord());
    // The clock is read once the state has changed, so the delay between key press and reaction
    // counts as part of the take.
    ASSERT_TRUE(waitUntil([&] { return controller->state().kind != Kind::recording; }));
    const double takeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(controller->state().kind, Kind::completed) << qPrintable(controller->state().message);

    const auto uploads = peer.transcriptionRequests();
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads.front().formFileNames.count("file"), 1u);
    EXPECT_EQ(uploads.front().formFileNames.find("file")->second, QByteArray("dictation.m4a"));
    const QByteArray audio = uploads.front().formFields.find("file")->second;
    // An MP4 file opens with a four-byte box size followed by the box type, so bytes 4 to 7 read
    // "ftyp".
    EXPECT_EQ(audio.mid(4, 4), QByteArray("ftyp"));
    const QString copy = work.filePath(QStringLiteral("uploaded.m4a"));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(audio);
    // Closing flushes the bytes, which the decoder then reads through the path.
    file.close();
    const auto samples = platform::AudioFileReader::decodeAll(copy, 16000, 1);
    ASSERT_TRUE(samples);
    // At 16 kHz mono, 40,000 samples are 2.5 s, the time the take was held. The 1 s tolerance
    // covers polling and recorder delays at both ends.
    EXPECT_NEAR(double(samples->size()) / 16000.0, takeSeconds, 1.0) << "the upload is the whole take";

    const auto chats = peer.chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    // Builds the expectation with the same function as the app, so this checks the words and
    // options passed in, not the wording of the prompt.
    EXPECT_EQ(FakeProviderPeer::promptOf(chats.front()),
              DictationCleaner::makePrompt(QStringLiteral("go forward ten meters"), DictationStyle::clean, {},
                                           QString(), std::nullopt));
    // Polled because the field is another process and may show the paste later than the controller
    // reports completion.
    EXPECT_TRUE(waitUntil([&] { return app->text() == QStringLiteral("Go forward ten meters."); }, 30s))
        << qPrintable(app->text());
    ASSERT_TRUE(entry());
    EXPECT_EQ(entry()->status, LibraryEntry::Status::ready);
    // The library keeps the cleaned text, not the raw transcript.
    EXPECT_EQ(entry()->transcript, QStringLiteral("Go forward ten meters."));
}

TEST_F(DictationFlowTest, OnTheDeviceThePackagedSpeechIsCaptionedTranscribedAndPasted)
{
    // With the default model and cleanup off, neither the audio nor the words need a provider. The
    // expected text below is therefore lower case and has no full stop.
    settings.setSelectedDictationModel(DictationModelCatalog::defaultModelID());
    settings.setDictationCleanupEnabled(false);
    settings.setRecordingTheme(RecordingTheme::live);
    auto app = startField(QString(), 0, 0);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitFor(Kind::recording));
    // The speech plays once: the live captions listen before it starts, however long a busy
    // machine takes to open their stream.
    ASSERT_TRUE(waitUntil([&] { return controller->livePreviewMessage() == LiveDictationPreview::listeningText(); }, 30s))
        << "the live captions never listened: " << qPrintable(controller->livePreviewMessage());
    ASSERT_TRUE(playOnce(pocketsphinxTestData(QStringLiteral("goforward.raw"))));
    // Stopping earlier could cut off the last words, and the final transcript is compared in full.
    ASSERT_TRUE(waitForSpeechThenQuiet());
    // Captions are checked for a part of the sentence only, while the pasted text below has to
    // match all of it.
    EXPECT_TRUE(waitUntil([&] { return controller->liveText().contains(QStringLiteral("go forward")); }, 30s))
        << "live words: " << qPrintable(controller->liveText());
    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(controller->state().kind, Kind::completed) << qPrintable(controller->state().message);
    EXPECT_TRUE(waitUntil([&] { return app->text() == QStringLiteral("go forward ten meters"); }, 30s))
        << qPrintable(app->text());
    EXPECT_TRUE(peer.server.requests().empty()) << "nothing leaves this computer";
}

TEST_F(DictationFlowTest, WordsSpokenOverASelectionRewriteIt)
{
    // Position 6 and length 5 select "brave": "hello" takes 0 to 4 and the space is 5.
    auto app = startField(QStringLiteral("hello brave new world"), 6, 5);
    ASSERT_FALSE(HasFailure());
    MicFeed feed(work.path(), QStringLiteral("make it bold"));
    ASSERT_TRUE(feed.waitUntilHeard());
    // The peer supplies the transcript, so the instruction is exact whatever the feed sounded
    // like.
    answerTranscription(QStringLiteral("make it bold"));
    peer.fragments = {QStringLiteral("BRAVE")};

    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitFor(Kind::recording));
    spinEventLoop(1500ms);
    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(controller->state().kind, Kind::completed) << qPrintable(controller->state().message);
    const auto chats = peer.chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    // With a selection, the spoken words become the instruction and the selected text its
    // material, in place of the cleanup prompt.
    EXPECT_EQ(FakeProviderPeer::promptOf(chats.front()),
              QStringLiteral("make it bold. Only return the result, nothing else.\n\nText:\nbrave"));
    // Only the five selected characters change; the text on both sides must survive the paste.
    EXPECT_TRUE(waitUntil([&] { return app->text() == QStringLiteral("hello BRAVE new world"); }, 30s))
        << qPrintable(app->text());
    // The entry stores the result of the rewrite, not the spoken instruction.
    EXPECT_EQ(entry()->transcript, QStringLiteral("BRAVE"));
}

// Qt fields keep PRIMARY after their visible selection is gone. A dictation started in such a
// field pastes its words at the cursor and rewrites nothing, whether the field answers on the
// accessibility bus (an empty selection) or the bus is off (no answer at all); the suite runs
// again with the bus off for this test.
TEST_F(DictationFlowTest, AnOldHighlightKeptAsPrimaryIsNotRewritten)
{
    const bool busOn = platform::AtspiAccessibilityBus().isBusEnabled();
    const QString text = QStringLiteral("hello brave new world");
    // Places the cursor behind all 21 characters with nothing selected, so `startField` does not
    // wait for a selection.
    auto app = startField(text, int(text.size()), 0);
    ASSERT_FALSE(HasFailure());
    auto press = [](const char* keys) {
        // Lifts modifiers that are still held, so the field gets exactly the keys named here.
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QString::fromLatin1(keys)});
    };
    // From the end of the line this selects the whole text backwards, which puts it into PRIMARY.
    ASSERT_TRUE(press("shift+Home"));
    ASSERT_TRUE(waitUntil([&] { return desktop.clipboard().primaryTextOwnedBy(app->pid()) == text; }, 20s))
        << "the field did not publish its selection";
    // Drops the visible highlight and leaves the cursor at the end, so a correct paste lands after
    // the old text.
    ASSERT_TRUE(press("End"));
    if (busOn) {
        ASSERT_TRUE(waitUntil([&] {
            // The capture records the application that `previousApp()` returns, so it comes before
            // the question about focus.
            textCapture->captureFrontmostApp();
            const auto focused = desktop.accessibility().focusedText(*textCapture->previousApp());
            return focused && focused->value == text && focused->selectedText.isEmpty();
        }, 20s)) << "the field still reports a selection";
    }
    // Without the bus nothing tells when the field took the key; it reads its events in order,
    // so it has taken it before any later question about its selection or any paste.
    ASSERT_EQ(desktop.clipboard().primaryTextOwnedBy(app->pid()), text) << "the old highlight is gone";

    MicFeed feed(work.path());
    ASSERT_TRUE(feed.isValid());
    ASSERT_TRUE(feed.waitUntilHeard());
    answerTranscription(QStringLiteral("thanks for reading"));
    peer.fragments = {QStringLiteral("Thanks for reading.")};

    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitFor(Kind::recording));
    spinEventLoop(1500ms);
    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(controller->state().kind, Kind::completed) << qPrintable(controller->state().message);

    const auto chats = peer.chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    // A rewrite would have sent the old text under "Text:" instead, so the exact prompt shows
    // which path was taken.
    EXPECT_EQ(FakeProviderPeer::promptOf(chats.front()),
              DictationCleaner::makePrompt(QStringLiteral("thanks for reading"), DictationStyle::clean, {},
                                           QString(), std::nullopt))
        << "the words are cleaned up as a dictation, not sent as an instruction over the old highlight";
    EXPECT_TRUE(waitUntil([&] { return app->text().contains(QStringLiteral("Thanks for reading.")); }, 30s))
        << qPrintable(app->text());
    EXPECT_TRUE(app->text().startsWith(text)) << "the old highlight was replaced: " << qPrintable(app->text());
    ASSERT_TRUE(entry());
    EXPECT_EQ(entry()->kind, LibraryEntry::Kind::dictation);
}

// Sends a real SIGTERM to the test process during a take and checks that quitting stores the audio
// with an entry marked as failed.
TEST_F(DictationFlowTest, TerminationMidTakeKeepsTheRecordingForARetry)
{
    // Must be installed before the signal is sent, as the default action of SIGTERM would end the
    // test process.
    platform::TerminationSignals termination;
    ASSERT_TRUE(termination.isInstalled());
    ShellServices services;
    services.makeDictationController = [this] {
        // The shell gets the controller of this test; the test keeps it alive.
        struct Shared final : ShellDictation {
            // Shared with the fixture, so the controller can still be questioned after the shell
            // has handled termination.
            std::shared_ptr<DictationShellBinding> binding;
            DictationMenuState state() const override { return binding->state(); }
            void handleAppTermination() override { binding->handleAppTermination(); }
            void setOnStateChanged(std::function<void(DictationMenuState)> f) override
            {
                binding->setOnStateChanged(std::move(f));
            }
            void setOnOpenSavedRecording(std::function<void(const QUuid&)> f) override
            {
                binding->setOnOpenSavedRecording(std::move(f));
            }
        };
        auto shared = std::make_unique<Shared>();
        shared->binding = binding;
        return shared;
    };
    AppDelegate delegate(std::move(services));
    bool exited = false;
    // Replaces the real exit with a flag, so the process lives on to check what was stored.
    delegate.exitApplication = [&] { exited = true; };
    // Ties the signal to the same forced quit the shell performs. With the delegate as context,
    // the connection goes away together with it.
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &delegate,
                     [&delegate](int) { delegate.forceQuit(); });

    auto app = startField(QString(), 0, 0);
    ASSERT_FALSE(HasFailure());
    MicFeed feed(work.path());
    ASSERT_TRUE(feed.waitUntilHeard());
    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitFor(Kind::recording));
    spinEventLoop(2500ms);
    ::kill(::getpid(), SIGTERM);
    // Waiting runs the event loop, which delivers the termination request. Once the flag is set
    // the entry has to be complete, since the checks below do not poll.
    ASSERT_TRUE(waitUntil([&] { return exited; }));

    const auto stored = entry();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, LibraryEntry::Status::failed);
    EXPECT_EQ(stored->error, DictationRules::interruptedByQuit());
    EXPECT_TRUE(library->hasAudio(*stored));
    ASSERT_TRUE(controller->lastAudioFile());
    const auto samples = platform::AudioFileReader::decodeAll(*controller->lastAudioFile(), 16000, 1);
    ASSERT_TRUE(samples);
    // More than 16,000 samples means over 1 s of audio. The take ran about 2.5 s, which leaves
    // room for what the recorder had not yet written.
    EXPECT_GT(samples->size(), size_t(16000)) << "the take's audio is on disk";
}

} // namespace

// The floating display over another program's field: it sits at the top of the work area,
// typing still goes to the field, and Escape typed there cancels and still reaches it.
TEST_F(DictationFlowTest, FloatingDisplayStaysOutOfTheKeyboardsWayAndEscapeCancels)
{
    // Chosen before the presenter exists, so the first take already uses the floating panel.
    settings.setRecordingTheme(RecordingTheme::classic);
    auto app = startField(QString(), 0, 0);
    ASSERT_FALSE(HasFailure());
    // Being in front is not enough here: the field needs the keyboard, because the test types into
    // it.
    ASSERT_TRUE(app->waitActive());

    NotchPanelController notchPanel;
    FloatingRecordingPanel floatingPanel(FloatingRecordingPanel::desktopEnvironment());
    NotchPanelDictationSurface notchSurface(notchPanel);
    FloatingPanelDictationSurface floatingSurface(floatingPanel);
    // Connects the controller to both displays and picks one by theme. It refers to the surfaces
    // and panels, which are declared first and so outlive it.
    DictationStatusPresenter presenter({*controller, notchSurface, floatingSurface, settings, notifications,
                                        [] { return NotchScreenMetrics::underMouse(); }, nullptr, {}});

    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitFor(Kind::recording));
    ASSERT_TRUE(waitUntil([&] { return floatingPanel.isVisible(); }));
    QWidget* window = floatingPanel.panel();
    QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const QRect frame = window->geometry();
    // The panel sits 12 pixels below the top of the work area, which leaves out desktop bars.
    EXPECT_EQ(frame.top(), area.top() + 12);
    // One pixel of slack, because an odd width cannot be centred exactly in an even one.
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
    EXPECT_FALSE(notchPanel.isVisible());
    // Gives the panel time to be painted before the picture is taken.
    spinEventLoop(300ms);
    {
        const QString folder = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots"));
        // The pictures are for people to look at; nothing below depends on their being saved.
        QDir().mkpath(folder);
        screen->grabWindow(0).save(QDir(folder).filePath(QStringLiteral("hud-floating-x11.png")));
    }

    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("still here")}));
    EXPECT_TRUE(waitUntil([&] { return app->text() == QStringLiteral("still here"); }, 20s)) << qPrintable(app->text());
    // Null means that no window of this process is active, so the focus stayed with the field.
    EXPECT_EQ(QApplication::activeWindow(), nullptr) << "the display never took the keyboard";
    // Ordinary typing must not end the take; only Escape does.
    EXPECT_EQ(controller->state().kind, Kind::recording);

    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    // A cancelled take returns to idle and not to completed, so nothing is pasted.
    EXPECT_TRUE(waitFor(Kind::idle, 10s));
    EXPECT_TRUE(waitUntil([&] { return app->escapes() == 1; }, 10s)) << "the field still got its Escape";
    EXPECT_TRUE(waitUntil([&] { return !floatingPanel.isVisible(); }));
    // With the panel gone, Escape must no longer be watched, or later presses in other programs
    // would still be picked up.
    EXPECT_FALSE(floatingPanel.hasEscapeMonitors());

    // The notch theme: the band around the notch, which Escape typed in the field also ends.
    settings.setRecordingTheme(RecordingTheme::notch);
    ASSERT_TRUE(pressChord());
    ASSERT_TRUE(waitFor(Kind::recording));
    // Waits for the opening animation too, so the band has its final shape in the picture.
    ASSERT_TRUE(waitUntil([&] { return notchPanel.isVisible() && !notchPanel.isMorphing(); }));
    spinEventLoop(400ms);
    // Cuts a strip 400 by 80 pixels around the middle of the top edge: with a centre at 960 it
    // spans x from 760 to 1160.
    screen->grabWindow(0, area.center().x() - 200, 0, 400, 80)
        .save(QDir(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots")))
                  .filePath(QStringLiteral("hud-notch-band-x11.png")));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(waitFor(Kind::idle, 10s));
    // The count runs on from the first half of the test, so 2 means one more Escape reached the
    // field.
    EXPECT_TRUE(waitUntil([&] { return app->escapes() == 2; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return !notchPanel.isVisible(); }));
}
