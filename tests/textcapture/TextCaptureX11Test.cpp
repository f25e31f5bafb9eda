#include "app/capture/DesktopTextCaptureLayers.h"
#include "app/capture/TextCaptureService.h"
#include "tests/textcapture/TextCaptureReads.h"
#include "tests/support/TestHelpers.h"
#include "tests/ai/LogCapture.h"
#include "tests/textcapture/TextCaptureFakes.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using namespace kestrelink::platform;

namespace {

// Runs a short command while the event loop keeps serving our own clipboard to it.
QByteArray run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15s);
    return process.readAllStandardOutput();
}

QByteArray clipboardAs(const QString& target)
{
    return run(QStringLiteral("xclip"),
               {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                QStringLiteral("-t"), target});
}

// Another program (xclip) owns the clipboard with `data` under `target`.
void setClipboardElsewhere(const QByteArray& data, const QString& target)
{
    run(QStringLiteral("xclip"),
        {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
         QStringLiteral("-t"), target},
        data);
    ASSERT_TRUE(waitUntil([&] { return clipboardAs(target) == data; }, 10s));
}

// The test's other application: a text field in a process of its own.
class FieldApp {
public:
    struct Options {
        QString text;
        int selectStart = 0;
        int selectLength = 0;
        bool accessible = true;
    };

    explicit FieldApp(const Options& options)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!options.accessible) {
            // Without a session bus the toolkit never finds the accessibility bus.
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=/nonexistent"));
            environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
            environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        }
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
                if (line.startsWith(QLatin1String("text:")))
                    m_text = line.mid(5);
                else if (line.startsWith(QLatin1String("ready:")))
                    m_ready = true;
            }
        });
        m_process.start(QStringLiteral(TEXTCAPTURE_FIELD_APP),
                        {QStringLiteral("--text"), options.text, QStringLiteral("--select-start"),
                         QString::number(options.selectStart), QStringLiteral("--select-length"),
                         QString::number(options.selectLength)});
    }
    ~FieldApp() { quit(); }

    void quit()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    bool waitReady() { return waitUntil([this] { return m_ready; }, 20s); }
    qint64 pid() const { return m_process.processId(); }
    QString text() const { return m_text; }

private:
    QProcess m_process;
    bool m_ready = false;
    QString m_text;
};

QByteArray pngBytes()
{
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(QColor(200, 40, 90));
    image.setPixelColor(3, 2, QColor(10, 220, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Another program's clipboard, served from a thread with a connection of its own: each type
// answers with its bytes once it is ready (at once unless it says otherwise, and after 20 s at
// the latest), or is refused when it has no bytes.
class ClipboardOwner {
public:
    struct Offer {
        QByteArray type;
        std::optional<QByteArray> bytes;
        std::function<bool()> ready;
    };

    explicit ClipboardOwner(std::vector<Offer> offers) : m_offers(std::move(offers))
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        XSetSelectionOwner(m_display, m_clipboard, m_window, CurrentTime);
        XSync(m_display, False);
        m_thread = std::thread([this] { serve(); });
    }
    ~ClipboardOwner()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display) {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
    }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    bool owns() const { return m_display && XGetSelectionOwner(m_display, m_clipboard) == m_window; }

private:
    void serve()
    {
        const Atom targets = XInternAtom(m_display, "TARGETS", False);
        while (!m_stop) {
            if (XPending(m_display) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != SelectionRequest)
                continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.target == targets) {
                std::vector<Atom> atoms{targets};
                for (const Offer& offer : m_offers)
                    atoms.push_back(XInternAtom(m_display, offer.type.constData(), False));
                XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(atoms.data()),
                                int(atoms.size()));
                reply.xselection.property = request.property;
            } else {
                for (const Offer& offer : m_offers) {
                    if (XInternAtom(m_display, offer.type.constData(), False) != request.target)
                        continue;
                    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (offer.ready && !offer.ready() && !m_stop && std::chrono::steady_clock::now() < giveUp)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    if (offer.bytes) {
                        XChangeProperty(m_display, request.requestor, request.property, request.target,
                                        8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(offer.bytes->constData()),
                                        int(offer.bytes->size()));
                        reply.xselection.property = request.property;
                    }
                }
            }
            XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
            XFlush(m_display);
        }
    }

    std::vector<Offer> m_offers;
    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A program of its own that takes the clipboard when told to and then answers for it badly
// (tests/textcapture/ClipboardOwnerApp.cpp): never, or in pieces that come too slowly.
class BadClipboardOwner {
public:
    explicit BadClipboardOwner(const QStringList& arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line == QLatin1String("ready"))
                    m_ready = true;
                else if (line.startsWith(QLatin1String("request ")))
                    requests.append(line.mid(8));
                else if (line.startsWith(QLatin1String("piece ")))
                    ++pieces;
                else if (line == QLatin1String("done"))
                    done = true;
            }
        });
        m_process.start(QStringLiteral(TEXTCAPTURE_CLIPBOARD_OWNER), arguments);
    }
    ~BadClipboardOwner()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    bool waitReady() { return waitUntil([this] { return m_ready; }, 20s); }
    qint64 pid() const { return m_process.processId(); }
    // Takes the clipboard, as a program does when Ctrl+C reaches it.
    void take() { m_process.write("take\n"); }

    QStringList requests;
    int pieces = 0;
    bool done = false;

private:
    QProcess m_process;
    bool m_ready = false;
};

class TextCaptureX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isAvailable());
        ASSERT_TRUE(keys.isAvailable());
        ASSERT_TRUE(accessibility.isTrusted()) << "the rig's display synthesizes keys";
    }

    bool waitFront(qint64 pid)
    {
        return waitUntil([&] {
            const auto front = tracker.frontmostApplication();
            return front && front->processId == pid;
        }, 20s);
    }

    // A field that just started may reach the accessibility bus after the capture asked for
    // its focused object; each try is a fresh capture, as a second press of the shortcut.
    bool waitAccessible()
    {
        return waitUntil([&] {
            if (accessibleSelection(service).has_value())
                return true;
            service.captureFrontmostApp();
            return false;
        }, 10s);
    }

    // Takes PRIMARY for this process, so that no other program's highlight answers for it.
    void takePrimary()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("ours"), QClipboard::Selection);
        ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->ownsSelection(); }));
    }

    static TextCaptureService::Timings timings()
    {
        TextCaptureService::Timings t;
        // A loaded machine may need long for the copy; the poll ends as soon as it lands.
        t.copyTimeout = std::chrono::seconds(10);
        t.restoreAfterCapture = std::chrono::milliseconds(500);
        t.restoreAfterPaste = std::chrono::milliseconds(500);
        return t;
    }

    DesktopTextCaptureLayers desktop;
    X11FrontApplicationTracker& tracker = desktop.frontApplications();
    X11Clipboard& clipboard = desktop.clipboard();
    XTestKeySynthesizer& keys = desktop.keys();
    AtspiAccessibilityReader& accessibility = desktop.accessibility();
    TextCaptureService service{desktop.layers(), timings()};
};

TEST_F(TextCaptureX11Test, AccessibilityPathReadsTheSelectionAndLeavesTheClipboardAlone)
{
    setClipboardElsewhere("the user's clipboard", QStringLiteral("UTF8_STRING"));
    FieldApp app({QStringLiteral("hello brave new world"), 6, 5, true});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    takePrimary();

    service.captureFrontmostApp();
    ASSERT_TRUE(service.previousApp().has_value());
    EXPECT_EQ(service.previousApp()->processId, app.pid());
    const QImage icon = tracker.icon(*service.previousApp());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.pixelColor(5, 5), QColor(220, 30, 30));
    const quint64 before = clipboard.changeCount();

    ASSERT_TRUE(waitAccessible())
        << "the field never showed up on the accessibility bus";
    EXPECT_EQ(accessibleSelection(service), QStringLiteral("brave"));
    std::optional<std::optional<QString>> result;
    service.getSelectedText([&](std::optional<QString> text) { result = text; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, QStringLiteral("brave"));
    const auto context = selectionContext(service, TextCaptureService::contextRadius);
    EXPECT_EQ(context.selectedText, QStringLiteral("brave"));
    EXPECT_EQ(context.context, QStringLiteral("hello brave new world"));
    EXPECT_EQ(selectionContext(service, 2).context, QStringLiteral("o brave n"));

    EXPECT_EQ(clipboard.changeCount(), before);
    EXPECT_EQ(clipboardAs(QStringLiteral("UTF8_STRING")), "the user's clipboard");
}

// The accessibility bus counts characters; the context window counts UTF-16 units.
TEST_F(TextCaptureX11Test, SelectionRangeAfterAnEmojiIsConvertedToUtf16Units)
{
    const QString text = QStringLiteral("\U0001F600\U0001F600 hello brave world");
    const qsizetype at = text.indexOf(QStringLiteral("brave"));
    FieldApp app({text, int(at), 5, true});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    takePrimary();
    service.captureFrontmostApp();
    ASSERT_TRUE(waitAccessible());
    EXPECT_EQ(accessibleSelection(service), QStringLiteral("brave"));
    const auto context = selectionContext(service, 7);
    EXPECT_EQ(context.selectedText, QStringLiteral("brave"));
    EXPECT_EQ(context.context, QStringLiteral(" hello brave world"));
    EXPECT_EQ(selectionContext(service, 8).context, QStringLiteral("\U0001F600 hello brave world"))
        << "a window edge inside the emoji moves outwards";
}

// A focused object the lookup cannot find within its budget (no focus event told where it
// is, and the search ran out of time) leaves the capture to the synthetic copy.
TEST_F(TextCaptureX11Test, ALookupOutOfTimeFallsThroughToTheCopy)
{
    FieldApp app({QStringLiteral("hello brave new world"), 6, 5, true});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    takePrimary();
    service.captureFrontmostApp();
    ASSERT_TRUE(waitAccessible())
        << "the field never showed up on the accessibility bus";

    // Started after the field took the focus, this reader has seen no focus event.
    AtspiAccessibilityReader outOfTime({}, std::chrono::milliseconds(0));
    const TextCaptureService::Layers layers = desktop.layers();
    TextCaptureService late({layers.frontApplications, outOfTime, layers.clipboard, layers.keys,
                             layers.clock},
                            timings());
    late.captureFrontmostApp();
    EXPECT_EQ(accessibleSelection(late), std::nullopt);
    const quint64 before = clipboard.changeCount();
    std::optional<std::optional<QString>> result;
    late.getSelectedText([&](std::optional<QString> text) { result = text; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, QStringLiteral("brave"));
    EXPECT_GT(clipboard.changeCount(), before) << "the text came through the copy";
    ASSERT_TRUE(waitUntil([&] { return !late.hasPendingClipboardRestore(); }, 10s));
}

TEST_F(TextCaptureX11Test, WithoutAccessibilityTheCopyFallbackRestoresEveryFormat)
{
    const QByteArray png = pngBytes();
    setClipboardElsewhere(png, QStringLiteral("image/png"));
    FieldApp app({QStringLiteral("hello brave new world"), 6, 5, false});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    takePrimary();

    service.captureFrontmostApp();
    EXPECT_EQ(accessibleSelection(service), std::nullopt);

    std::optional<std::optional<QString>> result;
    service.getSelectedText([&](std::optional<QString> text) { result = text; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, QStringLiteral("brave"));

    ASSERT_TRUE(waitUntil([&] { return !service.hasPendingClipboardRestore(); }, 10s));
    EXPECT_EQ(clipboardAs(QStringLiteral("image/png")), png);
    EXPECT_TRUE(clipboardAs(QStringLiteral("TARGETS")).contains("image/png"));
    EXPECT_EQ(app.text(), QString()) << "the field was not changed";
}

// A user may let go of the shortcut's modifier before its key. While a key is down its grab
// keeps the keyboard, so a copy sent then would never reach the application: the copy waits
// until every key is up.
TEST_F(TextCaptureX11Test, TheCopyWaitsUntilEveryKeyIsLetGo)
{
    FieldApp app({QStringLiteral("hello brave new world"), 6, 5, false});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    takePrimary();
    service.captureFrontmostApp();
    // A key the field does nothing with, held down.
    run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("F12")});
    ASSERT_TRUE(keys.keysHeld());
    std::optional<std::optional<QString>> result;
    service.getSelectedText([&](std::optional<QString> text) { result = text; });
    spinEventLoop(std::chrono::milliseconds(400));
    EXPECT_FALSE(result.has_value()) << "the copy went out while a key was down";
    run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("F12")});
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, QStringLiteral("brave"));
    ASSERT_TRUE(waitUntil([&] { return !service.hasPendingClipboardRestore(); }, 10s));
}

// The program may be killed in the middle of its paste. The keys it pressed must come up
// without it: otherwise the X server keeps Ctrl and V down for the whole desktop, and what the
// user types next acts as shortcuts.
TEST_F(TextCaptureX11Test, AKillDuringThePasteLeavesNoKeyDown)
{
    ASSERT_FALSE(keys.keysHeld());
    // The keys' own events, seen by a window of another connection.
    Display* watcher = XOpenDisplay(nullptr);
    ASSERT_NE(watcher, nullptr);
    const auto closeWatcher = qScopeGuard([watcher] { XCloseDisplay(watcher); });
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A connection of its own, as the program has, killed as soon as the stroke is out.
        XTestKeySynthesizer strokes;
        const bool sent = strokes.strike({KeySynthesizer::Key::V, true, false});
        ::raise(sent ? SIGKILL : SIGTERM);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the stroke was not sent";

    auto isDown = [watcher](KeySym symbol) {
        char map[32] = {};
        XQueryKeymap(watcher, map);
        const KeyCode code = XKeysymToKeycode(watcher, symbol);
        return (map[code / 8] & (1 << (code % 8))) != 0;
    };
    EXPECT_FALSE(isDown(XK_v));
    EXPECT_FALSE(isDown(XK_Control_L)) << "a key stayed down after the process died";
    EXPECT_FALSE(keys.keysHeld());
}

TEST_F(TextCaptureX11Test, AnotherProgramsCopyDuringTheCaptureIsNotTakenAsTheSelection)
{
    setClipboardElsewhere("the user's clipboard", QStringLiteral("UTF8_STRING"));
    // Nothing selected: the field ignores Ctrl+C and the clipboard stays empty.
    FieldApp app({QStringLiteral("no selection here"), 0, 0, false});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    takePrimary();
    service.captureFrontmostApp();

    std::optional<std::optional<QString>> result;
    service.getSelectedText([&](std::optional<QString> text) { result = text; });
    ASSERT_TRUE(waitUntil([&] { return clipboardAs(QStringLiteral("TARGETS")).isEmpty(); }, 10s));
    ASSERT_FALSE(result.has_value());
    // A password manager copies while the capture waits for the field's copy.
    run(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-selection"),
                                  QStringLiteral("clipboard")}, "secret password");
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !service.hasPendingClipboardRestore(); }, 10s));
    EXPECT_EQ(clipboardAs(QStringLiteral("UTF8_STRING")), "the user's clipboard");
}

// The user's clipboard is saved before a capture or a paste replaces it. Its owner may answer
// slowly: the UI thread keeps running meanwhile, and every type that was read comes back; a
// type that could not be read is named in the log.
TEST_F(TextCaptureX11Test, TheClipboardIsSavedWithoutHoldingUpTheUiThreadAndKeepsWhatWasRead)
{
    using namespace std::chrono_literals;
    // The slow type answers once the UI thread has turned ten times: a save that held the UI
    // thread up would keep it waiting until the owner gives up on it.
    std::atomic<int> ticks = 0;
    ClipboardOwner owner({{"application/x-kestrelink-first", QByteArray("first bytes"), {}},
                          {"application/x-kestrelink-refused", std::nullopt, {}},
                          {"application/x-kestrelink-slow", QByteArray("slow bytes"), [&] { return ticks >= 10; }}});
    ASSERT_TRUE(owner.owns());
    // A transfer waits longer than the owner ever does, however slow the machine.
    X11Clipboard patient(60s);
    LogCapture log(QStringLiteral("com.kestrelink.app.TextCapture"));
    QTimer ui;
    QObject::connect(&ui, &QTimer::timeout, [&] { ++ticks; });
    ui.start(20);

    std::optional<PasteboardSnapshot> taken;
    PasteboardSnapshot::capture(patient, [&](PasteboardSnapshot snapshot) { taken = std::move(snapshot); });
    EXPECT_FALSE(taken.has_value()) << "the owner had not answered yet";
    ASSERT_TRUE(waitUntil([&] { return taken.has_value(); }, 60s));
    EXPECT_GE(ticks, 10) << "the UI thread stood still while the owner took its time";
    ASSERT_EQ(taken->items.size(), 1);
    EXPECT_EQ(taken->items.first().keys(),
              (QStringList{"application/x-kestrelink-first", "application/x-kestrelink-slow"}));
    EXPECT_TRUE(log.find(QStringLiteral("Clipboard format application/x-kestrelink-refused")).size() > 0)
        << qPrintable(log.messages().join(QLatin1Char('\n')));

    taken->restore(patient);
    EXPECT_EQ(clipboardAs(QStringLiteral("application/x-kestrelink-first")), "first bytes");
    EXPECT_EQ(clipboardAs(QStringLiteral("application/x-kestrelink-slow")), "slow bytes");
}

// The program that took the clipboard for the copy does not hand its text over (it hangs), or
// hands it over in pieces so slow that the whole would take twelve seconds, each piece well
// within the silence a transfer allows. The interface thread keeps running while the text is
// read, the capture ends with no text once the copied-text timeout has passed and says why, and
// the user's clipboard comes back as after any capture that copied nothing.
TEST_F(TextCaptureX11Test, ACopyWhoseOwnerHangsOrCrawlsEndsInTimeWithoutHoldingUpTheUiThread)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        QStringList arguments;
        // The request the owner leaves unanswered.
        QString held;
    };
    const Case cases[] = {
        {"hangs", {QStringLiteral("--hang")}, QStringLiteral("TARGETS")},
        {"crawls", {QStringLiteral("--crawl"), QStringLiteral("60"), QStringLiteral("65536"), QStringLiteral("200")},
         QStringLiteral("UTF8_STRING")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setClipboardElsewhere("the user's clipboard", QStringLiteral("UTF8_STRING"));
        BadClipboardOwner owner(c.arguments);
        ASSERT_TRUE(owner.waitReady());
        // The owner is the program in front; its field has no selection to read, and it takes
        // the clipboard when the copy's keys reach it.
        FakeFrontApplicationTracker front;
        front.front = makeApplication(owner.pid(), 0x100, QStringLiteral("Editor"));
        FakeAccessibilityReader unreadable;
        FakeKeySynthesizer copyKeys;
        copyKeys.onPress = [&owner](const KeySynthesizer::Chord& chord) {
            if (chord.key == KeySynthesizer::Key::C)
                owner.take();
        };
        TextCaptureService::Timings bounded = timings();
        bounded.copiedTextTimeout = 4s;
        TextCaptureService capture({front, unreadable, clipboard, copyKeys, desktop.layers().clock}, bounded);
        capture.captureFrontmostApp();
        LogCapture log(QStringLiteral("com.kestrelink.app.TextCapture"));

        std::optional<std::optional<QString>> result;
        capture.getSelectedText([&](std::optional<QString> text) { result = text; });
        ASSERT_TRUE(waitUntil([&] { return owner.requests.contains(c.held) || result.has_value(); }, 20s));
        // The owner holds the request; the interface thread takes its turns all the same.
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        ASSERT_TRUE(waitUntil([&] { return turned; }, 20s));
        EXPECT_FALSE(result.has_value()) << "the interface thread waited for the owner";

        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30s));
        EXPECT_EQ(*result, std::nullopt);
        EXPECT_FALSE(owner.done) << "the transfer was waited out, " << owner.pieces << " pieces";
        EXPECT_FALSE(log.find(QStringLiteral("Couldn't read the copied text")).isEmpty())
            << qPrintable(log.messages().join(QLatin1Char('\n')));
        ASSERT_TRUE(waitUntil([&] { return !capture.hasPendingClipboardRestore(); }, 10s));
        EXPECT_EQ(clipboardAs(QStringLiteral("UTF8_STRING")), "the user's clipboard");
    }
}

TEST_F(TextCaptureX11Test, PastedResultLandsInTheFieldAndTheClipboardComesBack)
{
    setClipboardElsewhere("the user's clipboard", QStringLiteral("UTF8_STRING"));
    FieldApp app({QString(), 0, 0, false});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    service.captureFrontmostApp();

    std::optional<bool> pasted;
    service.pasteResult(QStringLiteral("improved sentence"), [&](bool ok) { pasted = ok; });
    ASSERT_TRUE(waitUntil([&] { return pasted.has_value(); }, 10s));
    EXPECT_TRUE(*pasted);
    EXPECT_TRUE(waitUntil([&] { return app.text() == QLatin1String("improved sentence"); }, 10s))
        << "field text: " << app.text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !service.hasPendingClipboardRestore(); }, 10s));
    EXPECT_EQ(clipboardAs(QStringLiteral("UTF8_STRING")), "the user's clipboard");
}

TEST_F(TextCaptureX11Test, DictatedTranscriptStaysOnTheClipboardAfterThePaste)
{
    setClipboardElsewhere("the user's clipboard", QStringLiteral("UTF8_STRING"));
    FieldApp app({QString(), 0, 0, false});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    service.captureFrontmostApp();

    std::optional<bool> pasted;
    service.pasteDictation(QStringLiteral("dictated words"), [&](bool ok) { pasted = ok; });
    ASSERT_TRUE(waitUntil([&] { return pasted.has_value(); }, 10s));
    EXPECT_TRUE(*pasted);
    EXPECT_TRUE(waitUntil([&] { return app.text() == QLatin1String("dictated words"); }, 10s));
    spinEventLoop(timings().restoreAfterPaste * 2);
    EXPECT_EQ(clipboardAs(QStringLiteral("UTF8_STRING")), "dictated words");
}

TEST_F(TextCaptureX11Test, WithOurWindowInFrontTheLastOtherApplicationIsTheTarget)
{
    FieldApp app({QStringLiteral("some text"), 0, 0, false});
    ASSERT_TRUE(app.waitReady());
    ASSERT_TRUE(waitFront(app.pid()));
    ASSERT_TRUE(waitUntil([&] {
        return service.lastActiveApp() && service.lastActiveApp()->processId == app.pid();
    }, 10s)) << "the activation was not noticed";

    QWidget ours;
    ours.setWindowTitle(QStringLiteral("our own window"));
    ours.resize(200, 100);
    ours.show();
    ours.raise();
    ours.activateWindow();
    ASSERT_TRUE(waitFront(QCoreApplication::applicationPid()));
    spinEventLoop(std::chrono::milliseconds(100));

    service.captureFrontmostApp();
    ASSERT_TRUE(service.previousApp().has_value());
    EXPECT_EQ(service.previousApp()->processId, app.pid());

    app.quit();
    service.captureFrontmostApp();
    EXPECT_FALSE(service.previousApp().has_value()) << "an application that quit is no target";
}

TEST_F(TextCaptureX11Test, TerminalSelectionIsReadWithoutInterruptingItsProgram)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("interrupted"));
    const QString script = QStringLiteral(
        "trap 'echo interrupted > \"%1\"' INT; echo SELECTME and more; "
        "while :; do sleep 0.1; done").arg(marker);
    QProcess terminal;
    terminal.start(QStringLiteral("xterm"),
                   {QStringLiteral("-geometry"), QStringLiteral("60x8+40+40"), QStringLiteral("-e"),
                    QStringLiteral("sh"), QStringLiteral("-c"), script});
    ASSERT_TRUE(terminal.waitForStarted(10000));
    ASSERT_TRUE(waitFront(terminal.processId()));
    const auto xterm = tracker.frontmostApplication();
    ASSERT_TRUE(xterm.has_value());
    EXPECT_EQ(xterm->className, QStringLiteral("XTerm"));
    spinEventLoop(std::chrono::milliseconds(500));

    // A double click on the first word highlights it, and xterm publishes it as PRIMARY.
    const QString window = QString::number(xterm->window);
    ASSERT_TRUE(waitUntil([&] {
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                        QStringLiteral("12"), QStringLiteral("8"), QStringLiteral("click"),
                                        QStringLiteral("--repeat"), QStringLiteral("2"),
                                        QStringLiteral("--delay"), QStringLiteral("60"), QStringLiteral("1")});
        return clipboard.primaryTextOwnedBy(terminal.processId()) == QLatin1String("SELECTME");
    }, 20s)) << "xterm did not publish the selection";

    service.captureFrontmostApp();
    const quint64 before = clipboard.changeCount();
    std::optional<std::optional<QString>> result;
    service.getSelectedText([&](std::optional<QString> text) { result = text; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, QStringLiteral("SELECTME"));
    EXPECT_EQ(clipboard.changeCount(), before);

    // Nothing highlighted: the copy fallback must not send the terminal anything it would
    // take as Ctrl+C.
    takePrimary();
    result.reset();
    service.getSelectedText([&](std::optional<QString> text) { result = text; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, std::nullopt);
    spinEventLoop(std::chrono::milliseconds(700));
    EXPECT_FALSE(QFile::exists(marker)) << "the program in the terminal was interrupted";
    EXPECT_EQ(terminal.state(), QProcess::Running);

    // The marker does show a real Ctrl+C, so its absence above means something.
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--window"), window,
                                    QStringLiteral("ctrl+c")});
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 10s));

    terminal.kill();
    terminal.waitForFinished(10000);
}

} // namespace
namespace {

// Content far larger than one X request travels in pieces, in both directions, and the
// change counter moves for other programs' copies as well as our own writes.
TEST_F(TextCaptureX11Test, ClipboardCarriesLargeContentBothWaysAndCountsEveryChange)
{
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) % 251);

    const quint64 start = clipboard.changeCount();
    setClipboardElsewhere(big, QStringLiteral("application/x-kestrelink-big"));
    EXPECT_GT(clipboard.changeCount(), start);
    const auto snapshot = snapshotOf(clipboard);
    ASSERT_EQ(snapshot.items.size(), 1);
    EXPECT_EQ(snapshot.items.first().value(QStringLiteral("application/x-kestrelink-big")), big);

    const quint64 beforeWrite = clipboard.changeCount();
    clipboard.writeText(QStringLiteral("ours"));
    EXPECT_EQ(clipboard.changeCount(), beforeWrite + 1) << "our own write is counted at once";
    EXPECT_EQ(clipboard.ownerProcessId(), QCoreApplication::applicationPid());
    EXPECT_EQ(clipboardAs(QStringLiteral("UTF8_STRING")), "ours");

    snapshot.restore(clipboard);
    EXPECT_EQ(clipboardAs(QStringLiteral("application/x-kestrelink-big")), big);
    EXPECT_EQ(snapshotOf(clipboard), snapshot);

    clipboard.clear();
    EXPECT_TRUE(clipboard.itemTypes().isEmpty());
    EXPECT_FALSE(clipboard.text().has_value());
}

} // namespace
