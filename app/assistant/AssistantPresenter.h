#pragma once

#include "app/assistant/CapturedScreenshot.h"
#include "app/capture/TextCaptureService.h"
#include "core/assistant/AssistantProviders.h"
#include "core/assistant/AssistantSession.h"
#include "core/notch/NotchGeometry.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrelink {

class KeyringPromptSignals;
class LibraryStore;
class NotchPanelController;
namespace platform {
class AccessibilityReader;
class FrontApplicationTracker;
} // namespace platform

// What the assistant panel's view is built from, one per opening.
struct AssistantViewRequest {
    AssistantSession* session = nullptr;
    std::optional<QPixmap> sourceAppIcon;
    bool needsAccessibility = false;
    std::optional<QPixmap> screenshot;
    std::function<void(const QString& text)> onInsert;
    std::function<void()> onOpenSettings;
    std::function<void()> onClose;
    std::function<void(double height)> onContentHeightChange;
};

// Builds the panel's view; the notch panel takes the widget over.
using AssistantViewFactory = std::function<QWidget*(const AssistantViewRequest& request)>;

// The writing assistant from the shortcut to the pasted answer: decides whether a press is
// refused, closes what is open or cancels a running capture, captures the selection of the
// application in front (accessibility first, else a synthetic copy), opens one session and
// its view in the notch panel, and on Insert records the answer in the library and pastes it
// into the application the panel was opened over. Main thread only.
class AssistantPresenter : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        TextCaptureService& textCapture;
        platform::FrontApplicationTracker& frontApplications;
        platform::AccessibilityReader& accessibility;
        NotchPanelController& notchPanel;
        AITextStreamer& streamer;
        CloudTranscriber& cloudTranscriber;
        std::shared_ptr<OnDeviceFileTranscriber> onDeviceTranscriber;
        LibraryStore& library;
        AssistantViewFactory makeView;
    };

    // What the presenter asks of the rest of the program at the moment it needs it.
    struct Hooks {
        std::function<bool()> hasCompletedOnboarding;
        std::function<void()> showOnboardingWindow;
        // False while dictation records, transcribes, or still shows its error or result.
        std::function<bool()> isDictationIdle;
        std::function<void()> openSettings;
        // The provider and model of a request, read when the request is made.
        std::function<AssistantModelChoice()> modelChoice;
        // Readies the provider while the user types; never fails.
        std::function<void(AIProvider provider)> prewarm;
        // The screen the panel opens on; none without any screen.
        std::function<std::optional<NotchGeometry>()> notchGeometry;
        // The recogniser of a screenshot's text for providers that cannot see images.
        std::function<std::shared_ptr<ScreenshotTextSource>(const CapturedScreenshot&)> screenshotTextSource;
        // When the key store waits for the keyring's unlock prompt: the panel then outlives
        // the focus the prompt takes, so that the request goes on once the user answered.
        KeyringPromptSignals* keyringPrompts = nullptr;
    };

    static constexpr std::chrono::milliseconds defaultFlushInterval{40};
    static constexpr double contentWidth = 640;
    static constexpr double initialContentHeight = 200;

    AssistantPresenter(Dependencies dependencies, Hooks hooks,
                       std::chrono::milliseconds uiFlushInterval = defaultFlushInterval,
                       QObject* parent = nullptr);
    ~AssistantPresenter() override;

    // The shortcut, the tray menu's "Open Assistant" and the window command.
    void toggleAssistant();

    AssistantSession* presentAssistantForSelection(const std::optional<QString>& text,
                                                   bool needsAccessibility);
    // Opens the panel; the session lives as long as the panel shows its view. Null when no
    // screen could show it.
    AssistantSession* presentAssistant(const AssistantSession::Mode& mode, bool needsAccessibility,
                                       const std::optional<CapturedScreenshot>& screenshot);
    // Drops a running selection capture (its late result shows nothing) and puts the user's
    // clipboard back if the capture had taken it.
    void cancelPendingAssistantPresentation();

    void insertAssistantResult(const QString& text);
    void insertComposedDictation(const QString& transcript);
    void openSettingsFromAssistant();
    void closeAssistant();
    // Closes the panel at once if it shows the assistant; other surfaces stay.
    void closeAssistantSurface();

    bool hasPendingPresentation() const { return m_pendingAssistantPresentation.has_value(); }
    qint64 presentationGeneration() const { return m_assistantPresentationGeneration; }
    // The session of the panel on screen, if it shows the assistant.
    AssistantSession* currentSession() const { return m_session.data(); }
    bool isShowingAssistant() const;

Q_SIGNALS:
    // A paste after Insert has been attempted; `pasted` false left the text on the clipboard.
    void insertFinished(bool pasted);

private:
    void presentAfterAccessibilityRead(const std::optional<QString>& text, bool trusted);
    void attachSelectionContext(QPointer<AssistantSession> session, const QString& captured);
    void captureSelectionForAssistant();
    void insert(const QString& text, bool isDictation);
    void dismissPanel();

    Dependencies m_deps;
    Hooks m_hooks;
    std::chrono::milliseconds m_uiFlushInterval;
    // The running clipboard-route capture, if any.
    std::optional<TextCaptureService::SelectionCapture> m_pendingAssistantPresentation;
    qint64 m_assistantPresentationGeneration = 0;
    QPointer<AssistantSession> m_session;
    QPointer<QWidget> m_view;
};

} // namespace kestrelink
