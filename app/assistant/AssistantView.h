#pragma once

#include "app/ui/AccentGradient.h"
#include "core/assistant/AssistantSession.h"
#include "core/ai/AIProvider.h"
#include "core/assistant/QuickAction.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace kestrelink {

class AssistantKeyboardMonitor;
class AssistantViewParts;
class DictationRecorder;
class SettingsManager;

// The content of the assistant panel: what the request works on, the instruction (typed,
// dictated, a quick action or a translation), the streamed answer, its editor, and Regenerate,
// Copy and Insert. It holds only input and editing state and leaves every request to the
// session. The host creates one per opening, puts it on the panel's dark surface, sizes the
// panel to the reported height and acts on the callbacks; the view never closes or resizes
// the panel itself.
class AssistantView : public QWidget {
    Q_OBJECT
public:
    // `screenshot` present puts the view in screenshot mode. The view owns the recorder and
    // the key monitor; the session must outlive the view or be destroyed with it.
    AssistantView(AssistantSession& session, std::optional<QPixmap> sourceAppIcon,
                  bool needsAccessibility, std::optional<QPixmap> screenshot,
                  SettingsManager& settings, std::unique_ptr<DictationRecorder> dictationRecorder,
                  std::unique_ptr<AssistantKeyboardMonitor> keyboardMonitor,
                  AccentGradient accentGradient = AccentGradient::panelDefault(),
                  QWidget* parent = nullptr);
    ~AssistantView() override;

    // Receives the text to insert (Insert and Ctrl+Return only).
    std::function<void(const QString& text)> onInsert;
    // "Provider settings…", the status line's "Settings" and an API-key error's "Open Settings".
    std::function<void()> onOpenSettings;
    // The close button and Escape.
    std::function<void()> onClose;
    // The measured height of the whole view, insets included, whenever it changes.
    std::function<void(qreal height)> onContentHeightChange;
    // Opens the desktop's accessibility settings; on failure the text telling the user what to
    // do instead. Defaults to the desktop settings launcher.
    std::function<std::expected<void, QString>()> openAccessibilitySettings;

    // How long after appearing the instruction field takes the keyboard focus.
    void setFocusDelay(std::chrono::milliseconds delay) { m_focusDelay = delay; }

    bool isScreenshotMode() const { return m_screenshot.has_value(); }
    QString instruction() const;
    void setInstruction(const QString& text);
    bool isEditingResult() const { return m_isEditingResult; }
    QString editableResult() const { return m_editableResult; }
    // The quick actions offered: the screenshot ones in screenshot mode, the user's otherwise.
    QList<QuickAction> quickActionsOnOffer() const;
    int visibleQuickActionRows() const;
    // 42 per row and 4 between rows, for the rows in view.
    int quickActionListHeight() const;
    int resultMaximumHeight() const;
    // What Copy and Insert act on.
    QString resultText() const;
    bool canCopyOrInsert() const;
    qreal reportedContentHeight() const { return m_reportedHeight; }
    // How often the quoted selection was shortened to its lines: once per selection and width.
    int quotedSelectionShortenings() const;

    // The operations behind the controls.
    void submitInstruction();
    void runQuickAction(const QuickAction& action);
    void toggleDictation();
    void startDictation();
    void stopDictation();
    void beginEditing();
    void finishEditing();
    void cancelEditing();
    void copyResult();
    void insertResult();

    // The digit shortcut decision for one key press headed for `window`; true consumes it.
    bool handleKeyDown(QKeyEvent* event, QWidget* window);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Down from the instruction field onto the quick actions, and Up and Down among them;
    // true when the key moved the focus (or was held at the list's end, or on a row for Left
    // and Right).
    bool moveThroughQuickActions(QObject* watched, const QKeyEvent& key);
    bool isBusy() const;
    void appear();
    void disappear();
    void refresh();
    void phaseDidChange();
    void outputDidChange();
    void updateResultHeight();
    void fadeInPhaseArea();
    void rebuildQuickActions();
    void refreshModelMenu();
    void rebuildModelMenuItems();
    void scheduleHeightReport();
    void reportContentHeight();

    QPointer<AssistantSession> m_session;
    std::optional<QPixmap> m_sourceAppIcon;
    bool m_needsAccessibility;
    std::optional<QPixmap> m_screenshot;
    SettingsManager& m_settings;
    std::unique_ptr<DictationRecorder> m_recorder;
    std::unique_ptr<AssistantKeyboardMonitor> m_keyboardMonitor;
    AccentGradient m_accentGradient;

    QString m_editableResult;
    bool m_isEditingResult = false;
    QString m_resultBeforeEditing;
    bool m_appeared = false;
    bool m_heightReportPending = false;
    // The typed instruction last sent: a failed request gives it back to the field.
    QString m_sentInstruction;
    qreal m_reportedHeight = 0;
    std::chrono::milliseconds m_focusDelay{80};
    std::unique_ptr<AssistantViewParts> m_parts;
};

// A quick action's prompt with its placeholders filled in from the dictation style.
QString expandQuickActionPlaceholders(const QString& prompt);
QString expandQuickActionPlaceholders(const QString& prompt, const QString& styleName);
// The model menu's label: the display name of the model `modelId` among `provider`'s models,
// or the id itself when the provider has no such model.
QString assistantModelMenuLabel(AIProvider provider, const QString& modelId);

} // namespace kestrelink
