/*
 * Lays out a scrolling page of permission rows, a microphone test and a button for the guided
 * setup, and keeps it in step with ReadinessModel and SetupAudioSession. The model reads the
 * system through callbacks taken from the services, and is asked again when the page is shown, the
 * application becomes active or the audio devices change. Change signals from the model, the
 * session and the settings all end in refresh, which copies the current state into the widgets. A
 * click on a row runs act, which opens the desktop's settings and leaves a failure text on that
 * row.
 */
#include "app/setup/SetupReadinessPane.h"

#include "app/capture/SetupAudioSession.h"
#include "app/setup/OnboardingView.h"
#include "app/setup/SetupPermissionRow.h"
#include "app/setup/SetupStyle.h"
#include "app/ui/AccessibilityCheck.h"
#include "app/ui/ApplicationActivation.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/MicrophoneCheckContent.h"
#include "app/ui/ScreenFit.h"
#include "app/ui/SymbolIcon.h"
#include "core/settings/SettingsManager.h"
#include "core/setup/ReadinessModel.h"
#include "platform/audio/AudioDeviceMonitor.h"

#include <QDialog>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int kMaxWidth = 760;

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, whiteAt(0.1));
    line->setPalette(palette);
    return line;
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later. The return after it only serves values outside the listed kinds.
platform::DesktopSettingsPage pageFor(SetupPermissionKind kind)
{
    switch (kind) {
    // Restricted means the default input is no real microphone: the user picks one there.
    case SetupPermissionKind::microphone: return platform::DesktopSettingsPage::soundInput;
    case SetupPermissionKind::accessibility: return platform::DesktopSettingsPage::accessibility;
    case SetupPermissionKind::screenAndSystemAudio: return platform::DesktopSettingsPage::screenRecording;
    case SetupPermissionKind::speechRecognition: return platform::DesktopSettingsPage::speechRecognition;
    }
    return platform::DesktopSettingsPage::accessibility;
}

} // namespace

// The services' settings, defaults and ai must be set: they are dereferenced here, and
// withDefaults does not fill them in.
SetupReadinessPane::SetupReadinessPane(const SetupServices& services, QWidget* parent)
    : QScrollArea(parent)
    , m_services(withDefaults(services))
    , m_audio(std::make_unique<SetupAudioSession>(*m_services.ai, *m_services.settings, m_services.testSession))
{
    ReadinessModel::Dependencies dependencies{*m_services.settings, *m_services.defaults};
    // The QPointer turns null if the monitor is destroyed before the model. The microphone then
    // reads as restricted and the input name falls back to the general text.
    dependencies.microphoneStatus = [devices = QPointer<platform::AudioDeviceMonitor>(m_services.audioDevices)] {
        return microphoneStatus(devices);
    };
    dependencies.screenAccess = m_services.screenAccess;
    dependencies.speechStatus = m_services.speechStatus;
    dependencies.checkAccessibility = accessibilityCheck(m_services.isAccessibilityTrusted);
    dependencies.inputName = [devices = QPointer<platform::AudioDeviceMonitor>(m_services.audioDevices)] {
        return devices ? defaultInputName(*devices) : QStringLiteral("System default microphone");
    };
    m_model = std::make_unique<ReadinessModel>(std::move(dependencies));

    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its controls take the focus; the page only scrolls, and as a stop it would show nothing.
    setFocusPolicy(Qt::NoFocus);
    // The page draws no background of its own: the settings area's shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    OverlayScrollbars::apply(this);
    setPalette(SetupStyle::palette());

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* columnWidget = new QWidget(content);
    columnWidget->setMaximumWidth(kMaxWidth);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);
    outer->addWidget(columnWidget, 1);
    // The column takes the width up to its maximum and this spacer gets what is left, which keeps
    // the column at the leading edge. A content width of 1000 gives 760 to the column and 240 to
    // the empty side.
    outer->addStretch(0);

    column->addWidget(SetupStyle::text(QStringLiteral("Make sure Kestrelink is ready"), SetupStyle::title2Size,
                                       columnWidget, QFont::DemiBold));
    column->addWidget(SetupStyle::secondary(QStringLiteral("Check permissions, test your microphone, or run the guided "
                                                           "setup again. Your existing library is kept."),
                                            SetupStyle::bodySize, columnWidget));
    auto* rows = new QWidget(columnWidget);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    column->addWidget(rows);
    column->addWidget(divider(columnWidget));
    column->addWidget(SetupStyle::text(QStringLiteral("Test your microphone"), 14, columnWidget, QFont::DemiBold));

    m_check = new MicrophoneCheckContent(*m_audio, m_model->inputName(), m_services.motion, columnWidget);
    m_check->openSettings = m_services.openDesktopSettings;
    connect(m_check, &MicrophoneCheckContent::troubleshootingChanged, m_model.get(), &ReadinessModel::setTroubleshooting);
    column->addWidget(m_check);
    m_errorRow = SetupStyle::symbolLabel(QStringLiteral("exclamationmark.circle"), QString(), SetupStyle::orange(),
                                         SetupStyle::calloutSize, columnWidget, &m_errorText);
    SetupStyle::setTextColor(m_errorText, SetupStyle::orange());
    column->addWidget(m_errorRow);
    column->addWidget(divider(columnWidget));

    m_lastPractice = SetupStyle::symbolLabel(QStringLiteral("checkmark.circle"), QString(), SetupStyle::secondaryText(),
                                             SetupStyle::calloutSize, columnWidget, &m_lastPracticeText);
    SetupStyle::setTextColor(m_lastPracticeText, SetupStyle::secondaryText());
    column->addWidget(m_lastPractice);
    m_runSetup = new SetupPrimaryButton(QStringLiteral("Run guided setup"), SetupStyle::bodySize, QMargins(22, 14, 22, 14),
                                        12, columnWidget);
    connect(m_runSetup, &QAbstractButton::clicked, this, &SetupReadinessPane::runGuidedSetup);
    column->addWidget(m_runSetup, 0, Qt::AlignLeft);
    column->addStretch(1);
    setWidget(content);

    // These connections come after the widgets are built, because refresh writes to the check, the
    // error row and the practice line without testing them for null.
    connect(m_model.get(), &ReadinessModel::changed, this, &SetupReadinessPane::refresh);
    connect(m_audio.get(), &SetupAudioSession::changed, this, &SetupReadinessPane::refresh);
    // The speech row follows the transcription model and the recording theme.
    connect(m_services.settings, &SettingsManager::changed, this, &SetupReadinessPane::refresh);
    connect(m_services.activation, &ApplicationActivation::becameActive, m_model.get(), &ReadinessModel::refresh);
    if (m_services.audioDevices)
        connect(m_services.audioDevices, &platform::AudioDeviceMonitor::changed, m_model.get(), &ReadinessModel::refresh);
    refresh();
}

// The sheet is a child of the window, not of this page, so it would outlive the page if it were
// not deleted here. The check is a child, but Qt deletes children in the base destructor, which
// runs after the members, m_audio among them, are gone.
SetupReadinessPane::~SetupReadinessPane()
{
    if (m_setupSheet)
        delete m_setupSheet.data();
    // The check shows the session: it goes first.
    delete m_check;
}

SetupPermissionRow* SetupReadinessPane::row(SetupPermissionKind kind) const
{
    const auto found = m_rows.find(kind);
    return found == m_rows.end() ? nullptr : found->second;
}

// Follows the model's order. Walking m_rows instead would give the order of the enum's values.
QList<SetupPermissionRow*> SetupReadinessPane::rows() const
{
    QList<SetupPermissionRow*> result;
    for (const SetupPermission& permission : m_model->rows()) {
        if (SetupPermissionRow* shown = row(permission.kind))
            result.append(shown);
    }
    return result;
}

// Null once the sheet has closed and been deleted, since m_setupSheet is a QPointer and clears
// itself.
OnboardingView* SetupReadinessPane::guidedSetup() const
{
    return m_setupSheet ? m_setupSheet->findChild<OnboardingView*>() : nullptr;
}

void SetupReadinessPane::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Spontaneous events come from the window system, such as a minimised window being restored.
    // Only a show made by the program, like switching to this page, asks the model again.
    if (!event->spontaneous())
        m_model->refresh();
}

void SetupReadinessPane::hideEvent(QHideEvent* event)
{
    QScrollArea::hideEvent(event);
    // Leaving the page ends a running microphone test, while minimising the window, a spontaneous
    // hide, lets it go on.
    if (!event->spontaneous())
        m_audio->cancel();
}

void SetupReadinessPane::rebuildRows()
{
    const QList<SetupPermission> permissions = m_model->rows();
    // Rows are rebuilt only when the set of kinds differs. With microphone and accessibility shown
    // and microphone and speechRecognition wanted, the sizes match at 2 but the second kind is not
    // found, so all rows are replaced. Otherwise they stay, which keeps their hints and keeps
    // alive the row whose button is just running act. The model's list must hold each kind once,
    // as m_rows is keyed by it.
    bool same = int(m_rows.size()) == permissions.size();
    for (const SetupPermission& permission : permissions)
        same = same && m_rows.contains(permission.kind);
    if (!same) {
        for (auto& [kind, shown] : m_rows)
            delete shown;
        m_rows.clear();
        for (const SetupPermission& permission : permissions) {
            const SetupPermissionKind kind = permission.kind;
            // The action captures the kind by value, because it outlives the local list that
            // permission refers to.
            auto* shown = new SetupPermissionRow(permission, [this, kind] { act(kind); }, m_rowsLayout->parentWidget());
            m_rowsLayout->addWidget(shown);
            shown->show();
            m_rows[kind] = shown;
        }
    }
    for (const SetupPermission& permission : permissions) {
        // The lookup cannot fail: either each kind was found above or the map was just filled from
        // this same list.
        SetupPermissionRow* shown = m_rows.at(permission.kind);
        shown->setPermission(permission);
        // Until the accessibility answer is known, "not allowed" may only mean not asked yet, so
        // the button stays hidden. It shows for a known refusal and hides again once access is
        // allowed.
        if (permission.kind == SetupPermissionKind::accessibility)
            shown->actionButton().setVisible(!permission.allowed && m_model->accessibilityKnown());
    }
}

// Reads state and writes it to the widgets, so it can run on any signal and as often as needed.
// Asking the system again belongs in ReadinessModel::refresh; calling that from here could loop
// back through its changed signal.
void SetupReadinessPane::refresh()
{
    rebuildRows();
    m_check->setInputName(m_model->inputName());
    m_check->setTroubleshooting(m_model->troubleshooting());
    const std::optional<QString> error = m_audio->error();
    m_errorRow->setVisible(error.has_value());
    m_errorText->setText(error.value_or(QString()));
    const std::optional<QString> last = m_model->lastPracticeText();
    m_lastPractice->setVisible(last.has_value());
    m_lastPracticeText->setText(last.value_or(QString()));
    m_lastPractice->setAccessibleName(last.value_or(QString()));
}

void SetupReadinessPane::act(SetupPermissionKind kind)
{
    // The microphone goes through the model first, and a false answer ends the action before any
    // settings open. Other kinds skip the request.
    if (kind == SetupPermissionKind::microphone && !m_model->requestMicrophone())
        return;
    const auto opened = m_services.openDesktopSettings(pageFor(kind));
    // The row is looked up after the calls above, since a refresh during them may have replaced
    // it. Success clears an earlier hint; failure shows the launcher's text.
    if (SetupPermissionRow* shown = row(kind))
        shown->setHint(opened ? QString() : opened.error());
}

// Stops the page's own test before the setup opens. The call returns with the sheet still open;
// the rest happens in the finished handler, which takes back the setShowingSetup made here.
void SetupReadinessPane::runGuidedSetup()
{
    m_audio->cancel();
    m_model->setShowingSetup(true);
    auto* sheet = new QDialog(window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Guided setup"));
    fitWindowToScreen(*sheet, OnboardingView::windowSize);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // The sheet deletes itself on close, so the completion may run when it is already gone; the
    // guard then makes it do nothing.
    const QPointer<QDialog> guard(sheet);
    // The completion runs inside the setup's own action: the sheet closes once it returned.
    auto* setup = new OnboardingView(m_services, true, [guard] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), &QDialog::accept, Qt::QueuedConnection);
    }, sheet);
    layout->addWidget(setup);
    // The finished signal comes for a cancelled sheet as well as an accepted one, so the showing
    // state is reset either way.
    connect(sheet, &QDialog::finished, this, [this] {
        m_model->setShowingSetup(false);
        // A finished replay wrote a new practice date.
        refresh();
    });
    m_setupSheet = sheet;
    sheet->open();
}

} // namespace kestrelink
