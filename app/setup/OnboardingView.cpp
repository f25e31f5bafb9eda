#include "app/setup/OnboardingView.h"

#include "app/capture/SetupAudioSession.h"
#include "app/setup/SetupStages.h"
#include "app/setup/SetupStyle.h"
#include "app/setup/SetupWelcomeHero.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/FocusedButtonKeys.h"
#include "app/ui/AccessibilityCheck.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/ApplicationActivation.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/ScreenFit.h"
#include "app/ui/SymbolButton.h"
#include "app/ui/SymbolIcon.h"
#include "core/ai/AIProvider.h"
#include "core/common/PlatformTexts.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/setup/OnboardingModel.h"
#include "platform/audio/AudioDeviceMonitor.h"
#include "platform/desktop/MotionPreference.h"

#include <QCoreApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int kInset = 36;
constexpr int kTopExtra = 16;
constexpr int kFadeMs = 180;

// One bar per stage of the goal; the bars up to the current step are white.
class StepBars : public QWidget {
public:
    explicit StepBars(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(5);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setSteps(int index, int count, const QString& label)
    {
        m_index = index;
        m_count = count;
        setAccessibleName(label);
        update();
    }
    int count() const { return m_count; }
    int index() const { return m_index; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_count <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        constexpr qreal spacing = 3;
        const qreal width = (this->width() - spacing * (m_count - 1)) / m_count;
        for (int n = 0; n < m_count; ++n) {
            QPainterPath bar;
            bar.addRoundedRect(QRectF(n * (width + spacing), 0, width, height()), 2, 2);
            painter.fillPath(bar, n <= m_index ? QColor(Qt::white) : whiteAt(0.12));
        }
    }

private:
    int m_index = 0;
    int m_count = 0;
};

// The provider sheet: the provider page under a "Done" that is nobody's default, so Return
// stays with the page (in a key field it saves). It does not close while the page writes a
// key: the keyring's answer, maybe after its unlock prompt, belongs on the page that asked.
class ProviderSheet : public QDialog {
public:
    explicit ProviderSheet(QWidget* parent)
        : QDialog(parent)
    {
    }

    void hold(ProviderSheetPage page, QPushButton* done)
    {
        m_page = std::move(page);
        m_done = done;
        refresh();
    }
    void refresh()
    {
        if (m_done)
            m_done->setEnabled(!isWriting());
    }
    void reject() override
    {
        if (!isWriting())
            QDialog::reject();
    }
    void accept() override
    {
        if (!isWriting())
            QDialog::accept();
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        // Shown without a default button, a dialog makes its first auto-default one the default:
        // a page's Remove would take every Return.
        for (QPushButton* button : findChildren<QPushButton*>()) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
    }

private:
    bool isWriting() const { return m_page.isWritingKey && m_page.isWritingKey(); }

    ProviderSheetPage m_page;
    QPointer<QPushButton> m_done;
};

SymbolButton* headerButton(const QString& symbol, const QColor& color, const QString& name, QWidget* parent)
{
    auto* button = new SymbolButton(symbol, 16, color, parent);
    button->setFixedSize(28, 28);
    button->setAccessibleName(name);
    button->setToolTip(name);
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    return button;
}

} // namespace

OnboardingView::OnboardingView(const SetupServices& services, bool replay, std::function<void()> onComplete,
                               QWidget* parent)
    : QWidget(parent)
    , m_services(withDefaults(services))
    , m_audio(std::make_unique<SetupAudioSession>(*m_services.ai, *m_services.settings, m_services.testSession))
{
    OnboardingModel::Dependencies dependencies{*m_services.settings, *m_services.defaults, *m_services.keychain, *m_audio};
    dependencies.checkAccessibility = accessibilityCheck(m_services.isAccessibilityTrusted);
    dependencies.microphoneStatus = [devices = QPointer<platform::AudioDeviceMonitor>(m_services.audioDevices)] {
        return microphoneStatus(devices);
    };
    dependencies.speechStatus = m_services.speechStatus;
    dependencies.onDeviceAvailability = m_services.onDeviceAvailability;
    dependencies.now = m_services.now;
    m_model = std::make_unique<OnboardingModel>(std::move(dependencies), replay, std::move(onComplete));

    setPalette(SetupStyle::palette());
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Guided setup"));
    // A plain widget reads as a filler to assistive tools; on its own it is the setup's window
    // (in the readiness page's sheet, the sheet is).
    if (isWindow())
        setAccessibleRole(*this, QAccessible::Window);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(kInset, kInset + kTopExtra, kInset, kInset);
    page->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    m_back = headerButton(QStringLiteral("chevron.left"), Qt::white, QStringLiteral("Previous step"), this);
    connect(m_back, &QAbstractButton::clicked, m_model.get(), &OnboardingModel::goBack);
    header->addWidget(m_back);
    m_progress = new StepBars(this);
    header->addWidget(m_progress, 1);
    if (replay) {
        m_close = headerButton(QStringLiteral("xmark"), SetupStyle::secondaryText(), QStringLiteral("Close guided setup"), this);
        connect(m_close, &QAbstractButton::clicked, m_model.get(), &OnboardingModel::close);
        header->addWidget(m_close);
    }
    page->addLayout(header);
    page->addSpacing(30);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The area only scrolls (the wheel and the focus of a control inside move it); as a Tab
    // stop it would hold the focus where nothing shows it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    OverlayScrollbars::apply(m_scroll);
    auto* stageArea = new QWidget;
    stageArea->setAutoFillBackground(false);
    m_stageLayout = new QVBoxLayout(stageArea);
    m_stageLayout->setContentsMargins(0, 0, 0, 16);
    m_stageLayout->setSpacing(24);

    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(10);
    m_title = SetupStyle::text(QString(), 32, stageArea, QFont::Bold);
    m_subtitle = SetupStyle::secondary(QString(), 16, stageArea);
    titleBlock->addWidget(m_title);
    titleBlock->addWidget(m_subtitle);
    m_stageLayout->addLayout(titleBlock);

    m_contentSlot = new QWidget(stageArea);
    auto* slotLayout = new QVBoxLayout(m_contentSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_stageLayout->addWidget(m_contentSlot);

    m_errorRow = new QWidget(stageArea);
    auto* errorColumn = new QVBoxLayout(m_errorRow);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->setSpacing(8);
    QWidget* errorLine = SetupStyle::symbolLabel(QStringLiteral("exclamationmark.circle"), QString(), SetupStyle::orange(),
                                                 SetupStyle::calloutSize, m_errorRow, &m_errorText);
    SetupStyle::setTextColor(m_errorText, SetupStyle::orange());
    errorColumn->addWidget(errorLine);
    m_speechHelp = new QPushButton(PlatformTexts::speechRecognitionHelpButton(), m_errorRow);
    connect(m_speechHelp, &QPushButton::clicked, this, [this] {
        const auto opened = m_services.openDesktopSettings(platform::DesktopSettingsPage::speechRecognition);
        m_speechHint->setText(opened ? QString() : opened.error());
        m_speechHint->setVisible(!opened);
    });
    errorColumn->addWidget(m_speechHelp, 0, Qt::AlignLeft);
    m_speechHint = SetupStyle::secondary(QString(), SetupStyle::captionSize, m_errorRow);
    m_speechHint->hide();
    errorColumn->addWidget(m_speechHint);
    m_stageLayout->addWidget(m_errorRow);
    m_stageLayout->addStretch(1);
    m_scroll->setWidget(stageArea);
    page->addWidget(m_scroll, 1);
    page->addSpacing(20);

    m_primary = new SetupPrimaryButton(QString(), 16, QMargins(16, 18, 16, 18), 14, this);
    connect(m_primary, &QAbstractButton::clicked, m_model.get(), &OnboardingModel::advance);
    page->addWidget(m_primary);

    connect(m_model.get(), &OnboardingModel::stageChanged, this, &OnboardingView::buildStage);
    connect(m_model.get(), &OnboardingModel::changed, this, &OnboardingView::refresh);
    // After every update of the stage (the test's own controls follow the session directly).
    connect(m_model.get(), &OnboardingModel::changed, this, &OnboardingView::returnFocusToOwner, Qt::QueuedConnection);
    connect(m_audio.get(), &SetupAudioSession::changed, this, &OnboardingView::returnFocusToOwner,
            Qt::QueuedConnection);
    // Permissions, keys and the microphone may have changed while the user was elsewhere.
    connect(m_services.activation, &ApplicationActivation::becameActive, m_model.get(),
            &OnboardingModel::refreshPermissions);
    if (m_services.audioDevices) {
        connect(m_services.audioDevices, &platform::AudioDeviceMonitor::changed, m_model.get(),
                &OnboardingModel::refreshPermissions);
    }
    // Saving the shortcut registers it again; the desktop's refusal is told as settings tell it.
    if (HotkeyService* hotkeys = m_services.hotkeys) {
        m_model->setRegistrationFailures(hotkeys->status().failures());
        connect(hotkeys, &HotkeyService::statusChanged, m_model.get(),
                [model = m_model.get()](const HotkeyService::RegistrationStatus& status) {
                    model->setRegistrationFailures(status.failures());
                });
    }
    buildStage(false);
}

OnboardingView::~OnboardingView()
{
    // The stage's controls show the session and the model: they go first.
    delete std::exchange(m_content, nullptr);
    if (m_providerSheet)
        delete m_providerSheet.data();
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    // Setup starts on its first action ("Get started"), not on whichever control comes first.
    keepFocusInStage(nullptr);
    m_model->refreshPermissions();
    m_model->loadShortcutForGoal();
}

void OnboardingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // No test audio outlives the screen that recorded it; a minimised window keeps its test.
    if (!event->spontaneous())
        m_audio->cancel();
}

void OnboardingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), SetupStyle::background());
}

void OnboardingView::buildStage(bool animated)
{
    const SetupStage stage = m_model->stage();
    // Out of reach first: a stage going away may make the model publish a change (the practice
    // listener gives the shortcuts back, and the hotkey service reports them anew).
    delete std::exchange(m_content, nullptr);
    m_focusOwner = nullptr;

    if (stage == SetupStage::welcome && !m_hero) {
        m_hero = new SetupWelcomeHero(m_services.appIcon, m_services.motion, m_scroll->widget());
        m_stageLayout->insertSpacing(0, 8);
        m_stageLayout->insertWidget(1, m_hero);
        m_hero->show();
    } else if (stage != SetupStage::welcome && m_hero) {
        // The hero's spacing went in just before it.
        const int index = m_stageLayout->indexOf(m_hero);
        delete m_hero;
        m_hero = nullptr;
        if (QLayoutItem* spacing = m_stageLayout->takeAt(index - 1))
            delete spacing;
    }

    const SetupStageContext context{*m_model, *m_audio, m_services};
    switch (stage) {
    case SetupStage::welcome: m_content = makeWelcomeStage(context); break;
    case SetupStage::goal: m_content = makeGoalStage(context); break;
    case SetupStage::permissions: m_content = makePermissionsStage(context); break;
    case SetupStage::microphone: m_content = makeMicrophoneStage(context); break;
    case SetupStage::transcription: m_content = makeTranscriptionStage(context); break;
    case SetupStage::provider: m_content = makeProviderStage(context); break;
    case SetupStage::shortcut: m_content = makeShortcutStage(context); break;
    case SetupStage::practice: m_content = makePracticeStage(context); break;
    case SetupStage::ready: m_content = makeReadyStage(context); break;
    }
    m_contentSlot->layout()->addWidget(m_content);
    // A stage's cards are one group of choices: one Tab stop, the arrows choose, and Return goes
    // on with the choice as Continue does; on a card that cannot be chosen as it is (a provider
    // without a key) Return presses the card, as Space does, which opens that provider's sheet.
    if (const QList<SetupCard*> cards = m_content->findChildren<SetupCard*>(); !cards.isEmpty()) {
        new ExclusiveChoiceKeys(QList<QAbstractButton*>(cards.begin(), cards.end()), m_content, [](QAbstractButton& card) {
            if (static_cast<SetupCard&>(card).choosable())
                card.click();
        });
        for (SetupCard* card : cards)
            pressOnEnterInstead(*card, *m_primary, [card] { return card->choosable(); });
    }
    // Shown now, not on the next pass of the event loop: the stage is on screen at once.
    m_content->show();
    m_speechHint->hide();
    m_scroll->verticalScrollBar()->setValue(0);
    orderStageControls();
    refresh();
    // The control that had the focus may have gone with the old stage.
    keepFocusInStage(nullptr);

    QWidget* area = m_scroll->widget();
    const bool reduceMotion = m_services.motion && m_services.motion->reducesMotion();
    if (!animated || reduceMotion) {
        area->setGraphicsEffect(nullptr);
        return;
    }
    // A short ease-in-out fade of the new stage.
    m_fade = new QGraphicsOpacityEffect(area);
    m_fade->setOpacity(0);
    area->setGraphicsEffect(m_fade);
    auto* fade = new QPropertyAnimation(m_fade, "opacity", m_fade);
    fade->setDuration(kFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation belongs to the effect: the effect goes only once the animation's own
    // finished signal is over, and only while it is still the area's.
    const QPointer<QGraphicsOpacityEffect> effect = m_fade;
    connect(
        fade, &QPropertyAnimation::finished, area,
        [area, effect] {
            if (effect && area->graphicsEffect() == effect)
                area->setGraphicsEffect(nullptr);
        },
        Qt::QueuedConnection);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingView::orderStageControls()
{
    QWidget* previous = m_close ? m_close : m_back;
    for (QWidget* stop : tabStops()) {
        if (!m_content->isAncestorOf(stop))
            continue;
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
    QWidget::setTabOrder(previous, m_speechHelp);
    QWidget::setTabOrder(m_speechHelp, m_primary);
}

QList<QWidget*> OnboardingView::tabStops() const
{
    QList<QWidget*> stops;
    QWidget* start = m_back;
    QWidget* widget = start;
    do {
        if (widget != this && isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus))
            stops << widget;
        widget = widget->nextInFocusChain();
    } while (widget && widget != start);
    return stops;
}

bool OnboardingView::usableFocusTarget(const QWidget* widget) const
{
    return widget && isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
           widget->isVisibleTo(this);
}

QWidget* OnboardingView::focusTargetAfter(const QWidget* lost) const
{
    const QList<QWidget*> stops = tabStops();
    // Back is never chosen for the user: a second Space there would throw the stage away.
    const auto sensible = [this](const QWidget* widget) {
        return widget != m_back && widget != m_close && usableFocusTarget(widget);
    };
    // A stage that comes while Continue waits starts at its own first step.
    if (m_content && !sensible(m_primary) && !(lost && m_content->isAncestorOf(lost))) {
        if (QWidget* first = m_content->firstFocus(); sensible(first))
            return first;
    }
    if (const qsizetype at = lost ? stops.indexOf(lost) : -1; at >= 0) {
        for (qsizetype step = 1; step < stops.size(); ++step) {
            if (QWidget* next = stops[(at + step) % stops.size()]; sensible(next))
                return next;
        }
    }
    if (sensible(m_primary))
        return m_primary;
    for (QWidget* stop : stops) {
        if (sensible(stop))
            return stop;
    }
    return usableFocusTarget(m_back) ? m_back : nullptr;
}

void OnboardingView::keepFocusInStage(const QPointer<QWidget>& lost)
{
    QWidget* current = window()->focusWidget();
    if (current && current != this && !isAncestorOf(current))
        return; // the focus is somewhere else in the window that holds the view
    if (usableFocusTarget(current))
        return;
    QWidget* target = focusTargetAfter(lost ? lost.data() : nullptr);
    if (!target)
        return;
    target->setFocus(Qt::OtherFocusReason);
    m_focusOwner = lost && m_content && m_content->isAncestorOf(lost) ? lost : nullptr;
    m_focusStandIn = target;
}

void OnboardingView::returnFocusToOwner()
{
    if (!m_focusOwner)
        return;
    QWidget* current = window()->focusWidget();
    if (current != m_focusStandIn && usableFocusTarget(current)) {
        m_focusOwner = nullptr; // the user went on from where the focus was put
        return;
    }
    if (!usableFocusTarget(m_focusOwner))
        return;
    m_focusOwner->setFocus(Qt::OtherFocusReason);
    m_focusOwner = nullptr;
}

bool OnboardingView::focusNextPrevChild(bool next)
{
    // Qt moves the focus on when the focused control is disabled or hidden, which from the
    // last control of a stage wraps round to "Previous step". The stage finishes its update
    // first, so the choice sees the controls it now shows.
    QWidget* current = window()->focusWidget();
    if (current && isAncestorOf(current) && (!current->isEnabled() || !current->isVisibleTo(this))) {
        QMetaObject::invokeMethod(this, [this, lost = QPointer<QWidget>(current)] { keepFocusInStage(lost); },
                                  Qt::QueuedConnection);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void OnboardingView::refresh()
{
    m_back->setVisible(m_model->canGoBack());
    m_back->setEnabled(m_model->canGoBack());
    static_cast<StepBars*>(m_progress)->setSteps(m_model->stepIndex(), int(m_model->stages().size()), m_model->stepLabel());
    m_title->setText(m_model->title());
    m_subtitle->setText(m_model->subtitle());

    const std::optional<QString> error = m_audio->error();
    const bool errorAppears = error.has_value() && m_errorRow->isHidden();
    m_errorRow->setVisible(error.has_value());
    m_errorText->setText(error.value_or(QString()));
    m_errorRow->setAccessibleName(error.value_or(QString()));
    m_speechHelp->setVisible(error.has_value() && m_model->showsSpeechHelp());

    m_primary->setText(m_model->primaryButtonTitle());
    m_primary->setAccessibleName(m_model->primaryButtonTitle());
    m_primary->setEnabled(m_model->canContinue());

    if (m_content)
        m_content->refresh();
    // A failure below a long stage scrolls into view.
    if (errorAppears) {
        QPointer<QWidget> row = m_errorRow;
        QMetaObject::invokeMethod(m_scroll, [scroll = QPointer<QScrollArea>(m_scroll), row] {
            if (scroll && row)
                scroll->ensureWidgetVisible(row);
        }, Qt::QueuedConnection);
    }
    if (m_model->showingProvider() && !m_providerSheet)
        showProviderSheet();
}

void OnboardingView::showProviderSheet()
{
    auto* sheet = new ProviderSheet(window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("AI providers"));
    sheet->setPalette(SetupStyle::palette());
    // A short screen (less its panels) gets a shorter sheet that scrolls, not one off its edge.
    fitResizableWindowToScreen(*sheet, QSize(620, 650));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    header->addWidget(SetupStyle::text(QStringLiteral("AI providers"), 15, sheet, QFont::DemiBold));
    header->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);
    if (m_services.makeProviderPage) {
        QPointer<ProviderSheet> guard = sheet;
        ProviderSheetPage page = m_services.makeProviderPage(m_model->providerSheetKey(), [guard] {
            if (guard)
                guard->refresh();
        });
        if (page.page) {
            page.page->setParent(sheet);
            column->addWidget(page.page, 1);
        }
        // Opened as it is while the stage's choice has no key: the page lists the choice, which
        // it reads as checked, not only the providers with keys.
        const AIProvider chosen = m_services.settings->selectedProvider();
        if (!m_model->providerSheetKey() && page.listProvider && requiresAPIKey(chosen))
            page.listProvider(chosen);
        sheet->hold(std::move(page), done);
    }
    // However the sheet closes, the key flags are read again.
    connect(sheet, &QDialog::finished, m_model.get(), &OnboardingModel::providerSheetDone);
    m_providerSheet = sheet;
    sheet->open();
}

} // namespace kestrelink
