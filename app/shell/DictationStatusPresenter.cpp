/*
 * Shows the progress of a dictation in the notch panel for the notch and live themes and in the
 * floating panel for the others. The controller's state changes arrive in
 * directDictationStateChanged(), which asks for a band or a detail card, or dismisses the status
 * on idle. m_presentation ties the steps together: it is set while a status is meant to be up, and
 * both the notch paths and the dismissal decide by it. A theme change dismisses the status and
 * presents the current state again. The small classes at the end pass the calls on to the panels.
 */
#include "app/shell/DictationStatusPresenter.h"

#include "app/dictation/DirectDictationController.h"
#include "app/dictation/DirectDictationStatusView.h"
#include "app/dictation/FloatingRecordingPanel.h"
#include "app/dictation/LiveRecordingThemeView.h"
#include "app/notch/NotchPanelController.h"
#include "core/common/NotificationCenter.h"
#include "core/notch/NotchLayout.h"
#include "core/settings/SettingsManager.h"
#include "core/shortcuts/Shortcut.h"
#include "core/shortcuts/ShortcutVocabulary.h"

#include <QPointer>

namespace kestrelink {

using Kind = DictationState::Kind;

DictationStatusPresenter::DictationStatusPresenter(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    connect(&m_deps.controller, &DirectDictationController::stateChanged, this,
            &DictationStatusPresenter::directDictationStateChanged);
    connect(&m_deps.notifications, &NotificationCenter::posted, this, [this](const QString& name) {
        if (name == SettingsNotification::recordingThemeChanged())
            recordingThemeChanged();
    });
}

std::optional<QString> DictationStatusPresenter::stopShortcutLabel(const SettingsManager& settings)
{
    if (settings.dictationHotkeyKeyCode() == Shortcut::noKeyCode)
        return std::nullopt;
    return shortcutText(settings.dictationHotkeyKeyCode(), settings.dictationHotkeyModifiers());
}

// While a status is up the notch panel is left alone, as it may hold the dictation's own view.
// Hiding comes before toggle(), because a state change that follows may present into the same
// panel.
void DictationStatusPresenter::toggleDirectDictation()
{
    const bool statusShown = m_presentation.has_value();
    if (m_deps.cancelPendingAssistantPresentation)
        m_deps.cancelPendingAssistantPresentation();
    // The notch panel then holds something else (the assistant), which gives way at once.
    if (!statusShown && m_deps.notch.isVisible())
        m_deps.notch.hide(true);
    m_deps.controller.toggle();
}

void DictationStatusPresenter::directDictationStateChanged(const DictationState& state)
{
    switch (state.kind) {
    case Kind::recording:
        presentDirectDictationStatus(Presentation::recordingBand);
        break;
    case Kind::completed:
        // A completion with a note needs the card that has room for it.
        presentDirectDictationStatus(state.message.isEmpty() ? Presentation::recordingBand : Presentation::detail);
        break;
    case Kind::error:
    case Kind::transcribing:
        presentDirectDictationStatus(Presentation::detail);
        break;
    case Kind::idle:
        dismissDirectDictationStatus();
        break;
    }
}

// The theme is read anew on each call. The notch theme ignores `requested` and works out its own
// from the controller's state, while the others record it. The floating panel is shown again on
// each call; the notch paths return early when nothing has to change.
void DictationStatusPresenter::presentDirectDictationStatus(Presentation requested)
{
    switch (m_deps.settings.recordingTheme()) {
    case RecordingTheme::notch:
        presentInNotch();
        return;
    case RecordingTheme::live:
        presentLive(requested);
        return;
    case RecordingTheme::minimal:
    case RecordingTheme::spectrum:
    case RecordingTheme::glow:
    case RecordingTheme::classic:
        m_presentation = requested;
        m_deps.floating.show(m_deps.controller, m_deps.settings.recordingTheme());
        return;
    }
}

void DictationStatusPresenter::cancelDictation()
{
    m_deps.controller.cancel();
}

void DictationStatusPresenter::presentInNotch()
{
    // Transcribing and completed keep the band; only a failure needs the card.
    const DictationState& state = m_deps.controller.state();
    const bool needsCard = state.is(Kind::error) || (state.is(Kind::completed) && !state.message.isEmpty());
    const Presentation wanted = needsCard ? Presentation::detail : Presentation::recordingBand;
    // The view already shown follows the controller, so an equal presentation needs no new one.
    // Recording presents the band, transcribing wants the band again and stops here, and an error
    // then wants the card and goes on.
    if (m_presentation == wanted)
        return;
    // With m_presentation set, the panel holds this dictation's earlier view, which is taken down
    // at once to make room for the other kind.
    if (m_presentation && m_deps.notch.isVisible())
        m_deps.notch.hide(true);
    m_presentation = wanted;
    const std::optional<NotchGeometry> geometry = m_deps.notchGeometry ? m_deps.notchGeometry() : std::nullopt;
    // m_presentation stays set although nothing is shown, so the same presentation is not tried
    // again before a dismissal.
    if (!geometry)
        return;

    // The closures are handed to the view and the panel and may be called after the presenter is
    // gone. The QPointer is null by then, and the raw `notch` pointer is used only after that
    // check.
    QPointer<DictationStatusPresenter> self(this);
    const auto cancel = [self] {
        if (self)
            self->cancelDictation();
    };
    DictationNotchSurface* notch = &m_deps.notch;
    if (wanted == Presentation::detail) {
        // Clears the opaque surface that the band or the live view sets on the same panel.
        m_deps.notch.setOpaqueSurface(false);
        auto* view = new DirectDictationStatusView(
            m_deps.controller,
            [self, notch](double height) {
                if (self)
                    notch->updateContentHeight(height);
            },
            m_deps.motion);
        m_deps.notch.present(view, *geometry, NotchContentPlacement::belowNotch, cancel, detailWidth, detailHeight);
        return;
    }

    const NotchMetrics& metrics = geometry->metrics;
    const NotchLayout::Band band = NotchLayout::bandLayout(geometry->placementArea().width(), NotchLayout::panelHeight,
                                                           bandWingWidth, metrics.notchWidth, metrics.notchHeight);
    LiveRecordingThemeView::Options options;
    options.motion = m_deps.motion;
    options.stopShortcut = stopShortcutLabel(m_deps.settings);
    // The null argument is where the live view gets its size callback; the band needs none, since
    // its height is fixed to that of the notch.
    auto* view = new LiveRecordingThemeView(m_deps.controller, RecordingTheme::notch, band.notch.width(), nullptr,
                                            options);
    // The band is black whatever the panel showed before it.
    m_deps.notch.setOpaqueSurface(true);
    m_deps.notch.present(view, *geometry, NotchContentPlacement::notchBand, cancel, band.band.width(),
                         metrics.notchHeight);
}

void DictationStatusPresenter::presentLive(Presentation requested)
{
    // The live panel follows every later state by itself.
    if (m_presentation)
        return;
    // Keeps the value of the first state shown. Later ones return above without changing it, so
    // under this theme only its being set matters.
    m_presentation = requested;
    const std::optional<NotchGeometry> geometry = m_deps.notchGeometry ? m_deps.notchGeometry() : std::nullopt;
    if (!geometry)
        return;
    QPointer<DictationStatusPresenter> self(this);
    DictationNotchSurface* notch = &m_deps.notch;
    LiveRecordingThemeView::Options options;
    options.motion = m_deps.motion;
    auto* view = new LiveRecordingThemeView(
        m_deps.controller, RecordingTheme::live, 0,
        [self, notch](QSizeF size) {
            // Only the height is passed on; the width stays at the liveWidth given to present().
            if (self)
                notch->updateContentHeight(size.height());
        },
        options);
    m_deps.notch.setOpaqueSurface(true);
    m_deps.notch.present(
        view, *geometry, NotchContentPlacement::belowNotch,
        [self] {
            if (self)
                self->cancelDictation();
        },
        liveWidth, liveHeight);
}

void DictationStatusPresenter::dismissDirectDictationStatus()
{
    // Without a status of its own to remove, an idle state must not hide the notch panel, which
    // may be showing the assistant.
    if (!m_presentation)
        return;
    m_presentation.reset();
    // Both panels are hidden because the theme may have changed since the status was shown, so the
    // current setting does not tell which one holds it.
    m_deps.floating.hide();
    // Immediate for every theme but live, judged by the setting as it is now.
    m_deps.notch.hide(m_deps.settings.recordingTheme() != RecordingTheme::live);
}

void DictationStatusPresenter::recordingThemeChanged()
{
    if (m_deps.controller.state().is(Kind::idle))
        return;
    // Has to come before the state is presented again: with m_presentation still set,
    // presentLive() would return at once, and presentInNotch() would too if it wanted the same
    // presentation.
    dismissDirectDictationStatus();
    directDictationStateChanged(m_deps.controller.state());
}

// -- The program's panels ----------------------------------------------------------------------------

bool NotchPanelDictationSurface::isVisible() const
{
    return m_panel.isVisible();
}

void NotchPanelDictationSurface::setOpaqueSurface(bool opaque)
{
    m_panel.setOpaqueSurface(opaque);
}

void NotchPanelDictationSurface::present(QWidget* content, const NotchGeometry& geometry,
                                         NotchContentPlacement placement, std::function<void()> cancelHandler,
                                         double contentWidth, double contentHeight)
{
    // The status never takes the keyboard: Escape reaches it through the panel's observer.
    m_panel.present(content, geometry, placement, false, std::move(cancelHandler), contentWidth, contentHeight);
}

void NotchPanelDictationSurface::updateContentHeight(double height)
{
    m_panel.updateContentHeight(height, true);
}

void NotchPanelDictationSurface::hide(bool immediately)
{
    m_panel.hide(immediately);
}

// Under a floating theme the presenter calls show for each state but idle, so the panel can get
// this while it is already up.
void FloatingPanelDictationSurface::show(DirectDictationController& controller, RecordingTheme theme)
{
    m_panel.show(controller, theme);
}

// Dismissing a status hides the floating panel under every theme, so this may be called when the
// panel was not shown.
void FloatingPanelDictationSurface::hide()
{
    m_panel.hide();
}

} // namespace kestrelink
