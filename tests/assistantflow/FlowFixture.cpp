/*
 * Supports end-to-end tests of the text-capture and assistant panel code on a real X11 desktop.
 * Helpers drive the mouse and clipboard through external tools, a child process reports on its
 * text field through stdout, and an Xlib connection records window activation requests. A scripted
 * HTTP peer answers in two streaming formats, and its recorded requests are read back as prompts
 * and images. The fixture wires real services to that peer, a temporary library and a test
 * keychain, then exposes counters and lists that its hooks fill. SetUp must finish before a test
 * uses the presenters, and TearDown dismantles them in dependency order.
 */
#include "tests/assistantflow/FlowFixture.h"
#include "tests/library/LibraryFixtures.h"

#include "app/capture/RecognizerFileTranscriber.h"
#include "app/assistant/RecognizerScreenshotTextSource.h"
#include "app/assistant/AssistantPanelViewFactory.h"
#include "app/notch/NotchScreenMetrics.h"
#include "platform/accessibility/AtspiAccessibilityBus.h"

#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcessEnvironment>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestrelink::test {

// Returns true only for a normal exit with code 0. Output is stored for a failing exit code too,
// but is left untouched when the program does not start within 10 seconds or is still running
// after 30.
bool runTool(const QString& program, const QStringList& arguments, const QByteArray& input,
             QByteArray* output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    // A null array means no input at all, while an empty but non-null one reaches write() with
    // zero bytes. The child sees end of file in both cases.
    if (!input.isNull())
        process.write(input);
    // Tools that read stdin until end of file, such as xclip -i, would wait forever without this.
    process.closeWriteChannel();
    // QProcess learns of the exit while events are handled, so this wait relies on waitUntil
    // processing them. On timeout the QProcess destructor kills the child.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30s))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool xdotool(const QStringList& arguments)
{
    return runTool(QStringLiteral("xdotool"), arguments);
}

// Asks the current clipboard owner for one target format. The tool's result is dropped, so a
// target the owner does not offer and an empty one both come back as an empty array.
QByteArray clipboardAs(const QString& target)
{
    QByteArray output;
    runTool(QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
             QStringLiteral("-t"), target},
            {}, &output);
    return output;
}

bool setClipboardElsewhere(const QByteArray& data)
{
    // The xclip process becomes the selection owner, so the content belongs to another client than
    // the test. Its exit result is not used; success is judged by reading the same bytes back.
    runTool(QStringLiteral("xclip"),
            {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
             QStringLiteral("-t"), QStringLiteral("UTF8_STRING")},
            data);
    return waitUntil([&] { return clipboardAs(QStringLiteral("UTF8_STRING")) == data; }, 10s);
}

// Succeeds once Qt reports the pointer at exactly the requested point, so a following click does
// not start from a stale position.
bool moveTo(QPoint global)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                    QString::number(global.y())})
        && waitUntil([&] { return QCursor::pos() == global; }, 10s);
}

bool dragOnScreen(QPoint from, QPoint to)
{
    // The stop halfway gives the target a motion event between press and release. A drag from
    // (100,100) to (300,200) passes through (200,150).
    const QPoint middle = (from + to) / 2;
    // Press, moves and release travel in one xdotool call, so the button is not left held between
    // separate processes. If the first move fails, nothing is pressed.
    return moveTo(from)
        && xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                    QString::number(middle.x()), QString::number(middle.y()),
                    QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
                    QStringLiteral("mouseup"), QStringLiteral("1")});
}

FieldApp::FieldApp(const QString& text, int selectStart, int selectLength)
{
    // Connected before start() so no early report is missed. canReadLine leaves a partly received
    // line buffered until its newline arrives.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
        while (m_process.canReadLine()) {
            // Drops the trailing newline, so "text:abc\n" becomes "text:abc" and mid(5) then
            // yields "abc". Without it the exact comparisons with "active" and "escape" would
            // fail.
            const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("text:")))
                m_text = line.mid(5);
            else if (line.startsWith(QLatin1String("ready:")))
                m_ready = true;
            else if (line == QLatin1String("active"))
                m_active = true;
            else if (line == QLatin1String("escape"))
                ++m_escapes;
        }
    });
    // Seeds the expected content, so the text is already known before the child sends its first
    // "text:" line.
    m_text = text;
    m_process.start(QStringLiteral(TEXTCAPTURE_FIELD_APP),
                    {QStringLiteral("--text"), text, QStringLiteral("--select-start"),
                     QString::number(selectStart), QStringLiteral("--select-length"),
                     QString::number(selectLength)});
}

FieldApp::~FieldApp()
{
    // Kills instead of asking the child to close, then waits so that its window does not linger
    // into the next test.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool FieldApp::waitReady()
{
    return waitUntil([this] { return m_ready; }, 20s);
}

bool FieldApp::waitActive()
{
    // The handler only sets this flag, so the wait reports that the window was active at some time
    // since launch, not that it is active now.
    return waitUntil([this] { return m_active; }, 20s);
}

// Opens its own X connection, separate from Qt's, so reading events here takes none away from the
// application. Without a display the other methods return 0 or nullopt.
ActivationMonitor::ActivationMonitor()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    const Window root = DefaultRootWindow(m_display);
    // Activation requests go to the root window with both masks; any client may listen.
    XSelectInput(m_display, root, StructureNotifyMask | SubstructureNotifyMask);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // A one-pixel InputOnly window that is never mapped: it draws nothing and exists to carry the
    // property that serverTime() changes.
    m_window = XCreateWindow(m_display, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    // Makes the server process the event selection before the constructor returns. Requests sent
    // afterwards are then certain to be delivered here.
    XSync(m_display, False);
}

ActivationMonitor::~ActivationMonitor()
{
    if (m_display) {
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
}

// Obtains the X server's current timestamp, which can be compared with the times carried by
// activation requests and user-time properties.
quint32 ActivationMonitor::serverTime()
{
    if (!m_display)
        return 0;
    const Atom property = XInternAtom(m_display, "KESTRELINK_TEST_TIME", False);
    unsigned char nothing = 0;
    // Appending zero bytes leaves the value as it was, yet the server still sends a PropertyNotify
    // stamped with its time.
    XChangeProperty(m_display, m_window, property, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    // Blocks until the event for this window arrives. Root window messages already queued stay
    // there for lastRequestFor() to collect.
    XWindowEvent(m_display, m_window, PropertyChangeMask, &event);
    return quint32(event.xproperty.time);
}

// Moves all pending activation messages into m_requests, then searches that history from the
// newest back. Requests for other windows are kept, so asking about one window does not lose those
// of another.
std::optional<ActivationMonitor::Request> ActivationMonitor::lastRequestFor(quint64 window)
{
    if (!m_display)
        return std::nullopt;
    const Atom activeWindow = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    // Flushes and waits for a round trip, so events the server has already sent to this client are
    // in the queue before XPending counts them.
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // By the EWMH convention, the first data item is the source indication (1 for an
        // application, 2 for a pager) and the second is the timestamp of the user action.
        if (event.type == ClientMessage && event.xclient.message_type == activeWindow)
            m_requests.push_back({quint64(event.xclient.window), event.xclient.data.l[0],
                                  quint32(event.xclient.data.l[1])});
    }
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if (it->window == window)
            return *it;
    }
    return std::nullopt;
}

std::optional<quint32> ActivationMonitor::userTime(quint64 window)
{
    if (!m_display)
        return std::nullopt;
    // Reads one 32-bit item from a property. A missing property or one of another shape gives
    // nullopt.
    auto cardinal = [this](Window on, const char* name) -> std::optional<unsigned long> {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(m_display, on, XInternAtom(m_display, name, False),
                                              0, 1, False, AnyPropertyType, &type, &format,
                                              &items, &remaining, &data);
        std::optional<unsigned long> value;
        // Xlib hands out format 32 data as an array of long, which is 8 bytes on 64-bit Linux, so
        // the value is read as unsigned long and not as a 32-bit integer.
        if (status == Success && data && format == 32 && items == 1)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    };
    // EWMH lets a client keep its user time on a separate window named by this property. The
    // lookup follows it when present and otherwise reads the window itself.
    const auto timeWindow = cardinal(Window(window), "_NET_WM_USER_TIME_WINDOW");
    const auto time = cardinal(timeWindow ? Window(*timeWindow) : Window(window), "_NET_WM_USER_TIME");
    if (!time)
        return std::nullopt;
    return quint32(*time);
}

PictureWindow::PictureWindow(QImage picture)
    : m_picture(std::move(picture))
{
    setWindowTitle(QStringLiteral("capture target"));
    // The window matches the picture's size and paints it unscaled from the corner, so a point in
    // the window is the same point in the picture.
    setFixedSize(m_picture.size());
    move(300, 250);
}

void PictureWindow::paintEvent(QPaintEvent*)
{
    QPainter(this).drawImage(0, 0, m_picture);
}

namespace {

// Builds a complete message stream with one text delta per fragment: "Hel" and "lo" give two
// deltas that a client joins to "Hello". A blank line ends each event.
QByteArray claudeEvents(const QStringList& fragments)
{
    QByteArray body = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\"}}\n\n"
                      "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
    for (const QString& fragment : fragments) {
        const QJsonObject delta{{"type", "content_block_delta"}, {"index", 0},
                                {"delta", QJsonObject{{"type", "text_delta"}, {"text", fragment}}}};
        // JSON escaping turns a newline inside a fragment into \n, so it cannot break the data
        // line or end the event early.
        body += "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact) + "\n\n";
    }
    body += "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
            "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
            "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return body;
}

QByteArray chatCompletionEvents(const QStringList& fragments)
{
    QByteArray body;
    for (const QString& fragment : fragments) {
        const QJsonObject chunk{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", fragment}}}}}}};
        body += "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
    }
    // This format ends with a literal marker instead of a JSON event.
    body += "data: [DONE]\n\n";
    return body;
}

bool isClaude(const RecordedRequest& request) { return request.path.startsWith("/v1/messages"); }
bool isChatCompletion(const RecordedRequest& request) { return request.path.contains("chat/completions"); }
bool isTranscription(const RecordedRequest& request) { return request.path.contains("audio/transcriptions"); }

// Takes the last entry of the messages array whatever its role. A body that is not JSON or has no
// messages gives an empty object, from which callers read no text and no image.
QJsonObject userMessage(const RecordedRequest& request)
{
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value("messages").toArray();
    return messages.isEmpty() ? QJsonObject{} : messages.last().toObject();
}

} // namespace

FakeProviderPeer::FakeProviderPeer()
{
    // The fragments are read when a request arrives, so a test can change the reply between two
    // runs. Paths of neither chat format, transcription included, get a 500 error.
    server.setHandler([this](const RecordedRequest& request) -> std::optional<ScriptedResponse> {
        if (isClaude(request))
            return ScriptedResponse::eventStream({claudeEvents(fragments)});
        if (isChatCompletion(request))
            return ScriptedResponse::eventStream({chatCompletionEvents(fragments)});
        return ScriptedResponse::text(500, R"({"error":{"message":"not here"}})");
    });
}

std::vector<RecordedRequest> FakeProviderPeer::chatRequests() const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests())
        if (isClaude(request) || isChatCompletion(request))
            found.push_back(request);
    return found;
}

std::vector<RecordedRequest> FakeProviderPeer::transcriptionRequests() const
{
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server.requests())
        if (isTranscription(request))
            found.push_back(request);
    return found;
}

// Accepts both content shapes: a plain string, or an array of blocks whose text parts are joined
// without a separator. Image blocks are skipped.
QString FakeProviderPeer::promptOf(const RecordedRequest& request)
{
    const QJsonValue content = userMessage(request).value("content");
    if (content.isString())
        return content.toString();
    QString text;
    for (const QJsonValue& block : content.toArray())
        if (block.toObject().value("type") == QLatin1String("text"))
            text += block.toObject().value("text").toString();
    return text;
}

// Returns the first block of type "image" with its base64 data decoded. An image in a block of
// another type gives nullopt.
std::optional<AIImageAttachment> FakeProviderPeer::imageOf(const RecordedRequest& request)
{
    for (const QJsonValue& block : userMessage(request).value("content").toArray()) {
        const QJsonObject source = block.toObject().value("source").toObject();
        if (block.toObject().value("type") == QLatin1String("image"))
            return AIImageAttachment{QByteArray::fromBase64(source.value("data").toString().toLatin1()),
                                     source.value("media_type").toString()};
    }
    return std::nullopt;
}

TextCaptureService::Timings AssistantFlowTest::timings() const
{
    TextCaptureService::Timings t;
    t.copyTimeout = copyTimeout;
    t.restoreAfterCapture = std::chrono::milliseconds(500);
    t.restoreAfterPaste = std::chrono::milliseconds(800);
    return t;
}

// A failed assertion leaves SetUp early with the services still null, and GoogleTest still calls
// TearDown. The trusted flag and copyTimeout are consumed here, so they must be set beforehand;
// onboardingComplete, dictationIdle, choice and realView are looked up on each call and can change
// during a test.
void AssistantFlowTest::SetUp()
{
    ASSERT_TRUE(desktop.isAvailable());
    ASSERT_TRUE(desktop.accessibility().isTrusted()) << "the rig's display synthesizes keys";
    ASSERT_TRUE(libraryDir.isValid());
    library = std::make_unique<LibraryStore>(libraryDir.path());
    // One reference serves text capture and both presenters, so they agree on whether
    // accessibility is granted.
    platform::AccessibilityReader& accessibility =
        trusted ? static_cast<platform::AccessibilityReader&>(desktop.accessibility()) : untrusted;
    const TextCaptureService::Layers layers = desktop.layers();
    // Rebuilds the layers to swap only the accessibility reader; the other four come from the
    // desktop rig.
    textCapture = std::make_unique<TextCaptureService>(
        TextCaptureService::Layers{layers.frontApplications, accessibility, layers.clipboard,
                                   layers.keys, layers.clock},
        timings());
    notchPanel = std::make_unique<NotchPanelController>();
    screenCapture = std::make_unique<ScreenCaptureService>();
    // Each cloud provider gets its own recognizable key, so a recorded request can show whose key
    // was used.
    for (AIProvider provider : AIProviders::cloudProviders())
        keychain.saveAPIKey(provider, QStringLiteral("key-") + rawValue(provider));
    // All four base URLs point at the same peer, which tells the formats apart by request path.
    const QUrl base = peer.baseUrl();
    aiService = std::make_unique<AIServiceManager>(keychain, client,
                                                   SystemLanguageModel::systemDefault(),
                                                   ProviderBaseURLs{base, base, base, base});

    AssistantPresenter::Hooks hooks;
    hooks.hasCompletedOnboarding = [this] { return onboardingComplete; };
    hooks.showOnboardingWindow = [this] { ++onboardingShown; };
    hooks.isDictationIdle = [this] { return dictationIdle; };
    hooks.openSettings = [this] { ++settingsOpened; };
    hooks.modelChoice = [this] { return choice; };
    // The callback runs before the provider is recorded, so inside it the prewarmed list does not
    // yet hold this entry.
    hooks.prewarm = [this](AIProvider provider) {
        if (onPanelShown)
            onPanelShown();
        prewarmed.push_back(provider);
        aiService->prewarm(provider);
    };
    hooks.notchGeometry = [] { return NotchScreenMetrics::underMouse(); };
    hooks.screenshotTextSource = [](const CapturedScreenshot& screenshot) {
        return std::make_shared<RecognizerScreenshotTextSource>(screenshot.cgImage);
    };
    AssistantPresenter::Dependencies deps{*textCapture,
                                          desktop.frontApplications(),
                                          accessibility,
                                          *notchPanel,
                                          *aiService,
                                          *aiService,
                                          std::make_shared<RecognizerFileTranscriber>(
                                              platform::OnDeviceFileRecognizer::Options{
                                                  {}, QLocale(QLocale::English, QLocale::UnitedStates)}),
                                          *library,
                                          [this, ownView = AssistantPanelViewFactory::make(settings)](
                                              const AssistantViewRequest& request) {
                                              QWidget* widget = nullptr;
                                              if (realView) {
                                                  widget = ownView(request);
                                              } else {
                                                  widget = new QWidget;
                                                  widget->setMinimumSize(600, 180);
                                              }
                                              // Each view request is recorded with its session and
                                              // widget, whether the widget is real or a plain
                                              // placeholder. waitForView() counts these entries,
                                              // and tests reach the session through them.
                                              views.push_back({request, request.session, widget});
                                              return widget;
                                          }};
    presenter = std::make_unique<AssistantPresenter>(deps, hooks, std::chrono::milliseconds(10));
    QObject::connect(presenter.get(), &AssistantPresenter::insertFinished,
                     [this](bool pasted) { insertResults.push_back(pasted); });

    ScreenshotAssistantPresenter::Hooks screenshotHooks;
    // Shares the first three hooks with the text presenter, so both flows obey the same flags and
    // add to the same onboarding counter.
    screenshotHooks.hasCompletedOnboarding = hooks.hasCompletedOnboarding;
    screenshotHooks.showOnboardingWindow = hooks.showOnboardingWindow;
    screenshotHooks.isDictationIdle = hooks.isDictationIdle;
    screenshotHooks.showScreenRecordingPermissionAlert = [this] { ++permissionAlerts; };
    screenshotHooks.beep = [this] { ++beeps; };
    screenshotPresenter = std::make_unique<ScreenshotAssistantPresenter>(
        ScreenshotAssistantPresenter::Dependencies{*presenter, *screenCapture, *textCapture,
                                                   accessibility, *notchPanel},
        screenshotHooks);
}

void AssistantFlowTest::TearDown()
{
    // Stops a screen picker that is still running, so it does not outlive the test. The null
    // checks here cover a SetUp that stopped early.
    if (screenCapture)
        if (auto* picker = screenCapture->process())
            picker->interrupt();
    if (notchPanel && notchPanel->isVisible())
        notchPanel->hideImmediately();
    // Lets deferred deletions and pending clipboard restores run out.
    spinEventLoop(std::chrono::milliseconds(50));
    // The screenshot presenter was given a reference to the other presenter, so it has to go
    // first.
    screenshotPresenter.reset();
    presenter.reset();
}

bool AssistantFlowTest::accessibilityBusIsOn()
{
    return platform::AtspiAccessibilityBus().isBusEnabled();
}

bool AssistantFlowTest::waitFront(qint64 pid)
{
    // The frontmost application may be absent for a moment while focus changes; that counts as not
    // yet, and the wait goes on.
    return waitUntil([&] {
        const auto front = desktop.frontApplications().frontmostApplication();
        return front && front->processId == pid;
    }, 20s);
}

// The count is a total since SetUp, not the number now open: waiting for a second panel means
// passing 2. The panel must also be visible.
bool AssistantFlowTest::waitForView(size_t count)
{
    return waitUntil([&] { return views.size() >= count && notchPanel->isVisible(); }, 30s);
}

// An error phase ends the wait as well and returns true, so callers must check the phase to tell
// success from failure. False means neither was reached within 120 seconds.
bool AssistantFlowTest::runToDone(AssistantSession& session, const QString& instruction,
                                  bool fromQuickAction)
{
    session.run(instruction, fromQuickAction);
    return waitUntil([&] {
        const auto kind = session.phase().kind;
        return kind == AssistantSession::Phase::Kind::done
            || kind == AssistantSession::Phase::Kind::error;
    }, 120s);
}

QList<LibraryEntry> AssistantFlowTest::entriesOfKind(LibraryEntry::Kind kind) const
{
    QList<LibraryEntry> found;
    for (const LibraryEntry& entry : test::wholeEntries(*library))
        if (entry.kind == kind)
            found.append(entry);
    return found;
}

} // namespace kestrelink::test
