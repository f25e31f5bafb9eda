#pragma once

#include "app/capture/DesktopTextCaptureLayers.h"
#include "app/assistant/ScreenCaptureService.h"
#include "app/capture/TextCaptureService.h"
#include "app/assistant/AssistantPresenter.h"
#include "app/notch/NotchPanelController.h"
#include "app/assistant/ScreenshotAssistantPresenter.h"
#include "core/ai/AIServiceManager.h"
#include "core/ai/AITextStreamer.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrelink::test {

// Runs a program to its end while the event loop keeps serving our own windows and
// clipboard to it; true when it exited with 0.
bool runTool(const QString& program, const QStringList& arguments, const QByteArray& input = {},
             QByteArray* output = nullptr);
bool xdotool(const QStringList& arguments);
QByteArray clipboardAs(const QString& target);
// Another program (xclip) owns the clipboard with `data` as UTF-8 text.
bool setClipboardElsewhere(const QByteArray& data);
bool moveTo(QPoint global);
bool dragOnScreen(QPoint from, QPoint to);

// The other application of the road: a text field in a process of its own.
class FieldApp {
public:
    FieldApp(const QString& text, int selectStart, int selectLength);
    ~FieldApp();
    bool waitReady();
    // Until its window has the keyboard.
    bool waitActive();
    qint64 pid() const { return m_process.processId(); }
    QString text() const { return m_text; }
    // How many Escape presses reached the field.
    int escapes() const { return m_escapes; }

private:
    QProcess m_process;
    int m_escapes = 0;
    bool m_ready = false;
    bool m_active = false;
    QString m_text;
};

// What the window manager is told about activation, seen from a connection of the test's own:
// the server's time now, the `_NET_ACTIVE_WINDOW` requests sent to the root window, and the
// user time a window carries (through its `_NET_WM_USER_TIME_WINDOW` where it names one).
class ActivationMonitor {
public:
    struct Request {
        quint64 window = 0;
        long source = 0;
        quint32 time = 0;
    };

    ActivationMonitor();
    ~ActivationMonitor();
    ActivationMonitor(const ActivationMonitor&) = delete;
    ActivationMonitor& operator=(const ActivationMonitor&) = delete;

    quint32 serverTime();
    // The last request for `window` seen so far.
    std::optional<Request> lastRequestFor(quint64 window);
    std::optional<quint32> userTime(quint64 window);

private:
    struct _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    std::vector<Request> m_requests;
};

// A window that shows one picture, for the region picker to pick from.
class PictureWindow final : public QWidget {
public:
    explicit PictureWindow(QImage picture);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_picture;
};

// The providers' side of the road: one peer on 127.0.0.1 that answers Claude's and Qwen's
// streaming requests with scripted text, and refuses everything else.
class FakeProviderPeer {
public:
    FakeProviderPeer();

    QUrl baseUrl() const { return server.baseUrl(); }
    // The requests that asked for an answer, in order.
    std::vector<RecordedRequest> chatRequests() const;
    std::vector<RecordedRequest> transcriptionRequests() const;
    // The user message's text, and the image it carried (Claude's content blocks, or the
    // plain content of an OpenAI-style message).
    static QString promptOf(const RecordedRequest& request);
    static std::optional<AIImageAttachment> imageOf(const RecordedRequest& request);

    // Each fragment becomes one streamed delta.
    QStringList fragments{QStringLiteral("Bold "), QStringLiteral("and "), QStringLiteral("bright")};
    FakeHttpServer server;
};

// An accessibility layer of a session where keys cannot be synthesized: it reads nothing.
class UntrustedReader final : public platform::AccessibilityReader {
public:
    bool isTrusted() override { return false; }
    std::unique_ptr<FocusedElement> focusedElement(const platform::RunningApplication&) override
    {
        struct Nothing final : FocusedElement {
            std::optional<QString> selectedText() override { return std::nullopt; }
            std::optional<QString> selectedTextOfFocusedObject() override { return std::nullopt; }
            std::optional<FocusedText> focusedText() override { return std::nullopt; }
        };
        return std::make_unique<Nothing>();
    }
};

// What the panel's view was built with. Unless the test asks for the program's own view, the
// widget is a plain stand-in and the test acts as the user on the session and the callbacks.
struct RecordedView {
    AssistantViewRequest request;
    QPointer<AssistantSession> session;
    QPointer<QWidget> widget;
};

class AssistantFlowTest : public ::testing::Test {
protected:
    TextCaptureService::Timings timings() const;

    void SetUp() override;
    void TearDown() override;

    bool waitFront(qint64 pid);
    // Whether this session's accessibility bus is on (it is off on a stock desktop).
    static bool accessibilityBusIsOn();
    bool waitForView(size_t count);
    // Sends `instruction` and waits for the whole answer.
    bool runToDone(AssistantSession& session, const QString& instruction, bool fromQuickAction = false);
    QList<LibraryEntry> entriesOfKind(LibraryEntry::Kind kind) const;

    // False: the program runs without accessibility trust.
    bool trusted = true;
    // How long the copy route waits for the copied text. A loaded machine may need long; the
    // poll ends as soon as the text lands, so only a copy that brings nothing waits it out.
    std::chrono::milliseconds copyTimeout = std::chrono::seconds(10);
    // True: the panel shows the program's own assistant view, as the running app does.
    bool realView = false;
    UntrustedReader untrusted;
    TempXdg xdg;
    UserDefaults defaults{QStringLiteral("flow")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    QTemporaryDir libraryDir;
    std::unique_ptr<LibraryStore> library;
    DesktopTextCaptureLayers desktop;
    std::unique_ptr<TextCaptureService> textCapture;
    std::unique_ptr<NotchPanelController> notchPanel;
    std::unique_ptr<ScreenCaptureService> screenCapture;
    FakeProviderPeer peer;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    std::unique_ptr<AIServiceManager> aiService;
    std::unique_ptr<AssistantPresenter> presenter;
    std::unique_ptr<ScreenshotAssistantPresenter> screenshotPresenter;

    std::vector<RecordedView> views;
    bool onboardingComplete = true;
    int onboardingShown = 0;
    bool dictationIdle = true;
    int settingsOpened = 0;
    int permissionAlerts = 0;
    int beeps = 0;
    std::vector<AIProvider> prewarmed;
    // Runs right after the presenter showed the panel, before any further event is handled.
    std::function<void()> onPanelShown;
    AssistantModelChoice choice{AIProvider::claude, QStringLiteral("claude-test-model")};
    std::vector<bool> insertResults;
};

} // namespace kestrelink::test
