/*
 * Binds one recording surface to the dictation controller. Changes of state, last audio file or
 * saved recording rebuild the full set of values through refresh(), while level, live words,
 * message and destination go to the surface directly. Button presses travel the other way, through
 * callbacks that values() builds around guarded controller pointers. Size changes pass from the
 * surface through reportSize() to the host.
 */
#include "app/dictation/LiveRecordingThemeView.h"

#include "app/dictation/DirectDictationController.h"

#include <QVBoxLayout>

namespace kestrelink {

LiveRecordingThemeView::LiveRecordingThemeView(DirectDictationController& controller, RecordingTheme theme,
                                               double centerGap, std::function<void(QSizeF)> onSizeChange,
                                               Options options, QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_theme(theme)
    , m_centerGap(centerGap)
    , m_onSizeChange(std::move(onSizeChange))
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("recordingThemeView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // values() reads the members set above, and the connections below need the surface, so it is
    // built between the two.
    m_surface = new RecordingThemeSurface(values(), m_options.motion, this);
    layout->addWidget(m_surface);

    const bool live = theme == RecordingTheme::live;
    connect(&controller, &DirectDictationController::stateChanged, this, &LiveRecordingThemeView::refresh);
    connect(&controller, &DirectDictationController::lastAudioFileChanged, this, &LiveRecordingThemeView::refresh);
    connect(&controller, &DirectDictationController::savedRecordingChanged, this, &LiveRecordingThemeView::refresh);
    // The same choice of level as in values(); otherwise a refresh would make the meter jump
    // between two sources.
    connect(&controller, live ? &DirectDictationController::liveLevelChanged
                              : &DirectDictationController::inputLevelChanged,
            m_surface, &RecordingThemeSurface::setLevel);
    connect(&controller, &DirectDictationController::liveTextChanged, m_surface, &RecordingThemeSurface::setLiveText);
    connect(&controller, &DirectDictationController::livePreviewMessageChanged, m_surface,
            &RecordingThemeSurface::setLiveMessage);
    connect(&controller, &DirectDictationController::destinationChanged, this, [this] {
        if (m_controller)
            m_surface->setDestination(m_controller->destinationIcon(), m_controller->destinationName());
    });
    connect(m_surface, &RecordingThemeSurface::contentSizeChanged, this, &LiveRecordingThemeView::reportSize);
}

void LiveRecordingThemeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The host learns the first size once it shows the view.
    reportSize(m_surface->sizeHint());
}

void LiveRecordingThemeView::reportSize(QSize size)
{
    // An empty size is not remembered, so the next real one still goes out. Storing the size
    // before the callback ends a nested report of the same size here.
    if (size == m_reportedSize || size.isEmpty())
        return;
    m_reportedSize = size;
    if (m_onSizeChange)
        m_onSizeChange(QSizeF(size));
}

RecordingSurfaceValues LiveRecordingThemeView::values() const
{
    RecordingSurfaceValues v;
    v.theme = m_theme;
    v.centerGap = m_centerGap;
    v.embeddedInNotch = m_theme == RecordingTheme::live;
    v.stopShortcut = m_options.stopShortcut;
    DirectDictationController* controller = m_controller;
    // Without a controller the surface keeps its theme and layout values but gets no callbacks.
    if (!controller)
        return v;
    v.state = controller->state();
    v.level = m_theme == RecordingTheme::live ? controller->liveLevel() : controller->inputLevel();
    v.liveText = controller->liveText();
    v.liveMessage = controller->livePreviewMessage();
    v.destinationIcon = controller->destinationIcon();
    v.destinationName = controller->destinationName();
    // The surface may keep these callbacks after the controller is destroyed, so each checks a
    // guarded pointer.
    QPointer<DirectDictationController> weak = controller;
    v.onStop = [weak] {
        if (weak)
            weak->toggle();
    };
    v.onCancel = [weak] {
        if (weak)
            weak->cancel();
    };
    // Retry needs an audio file. The lastAudioFileChanged connection runs this again when that
    // changes.
    if (controller->lastAudioFile()) {
        v.onRetry = [weak] {
            if (weak)
                weak->retryTranscription();
        };
    }
    // Only while there is an entry to open: a take too short to keep or a failed start
    // left none.
    if (controller->hasSavedRecording())
        v.onOpenSaved = [weak] { openSavedRecording(weak); };
    return v;
}

void LiveRecordingThemeView::refresh()
{
    m_surface->setValues(values());
}

void LiveRecordingThemeView::openSavedRecording(DirectDictationController* controller)
{
    QPointer<DirectDictationController> weak = controller;
    if (!weak)
        return;
    // Taken before cancel(), so the entry to open does not depend on the state cancelling leaves
    // behind.
    const std::optional<QUuid> id = weak->recordingEntryID();
    if (!id || !weak->hasSavedRecording())
        return;
    weak->cancel();
    // Checked again because cancel() may run handlers that destroy the controller.
    if (weak && weak->onOpenSavedRecording)
        weak->onOpenSavedRecording(*id);
}

QPainterPath LiveRecordingThemeView::outline() const
{
    // Moves the path from the surface's coordinates into this widget's.
    return m_surface->outline().translated(m_surface->pos());
}

QSize LiveRecordingThemeView::sizeHint() const
{
    return m_surface->sizeHint();
}

} // namespace kestrelink
