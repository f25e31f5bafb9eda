// The last stages of the guided setup: the shortcut, the practice run and the summary.
#include "app/capture/SetupAudioSession.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "app/hotkeys/SetupPracticeShortcut.h"
#include "app/setup/SetupServices.h"
#include "app/setup/SetupStages.h"
#include "app/setup/SetupStyle.h"
#include "app/ui/ActivityIndicator.h"
#include "app/ui/MicrophoneCheckContent.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SetupWaveform.h"
#include "app/ui/SymbolIcon.h"
#include "core/common/PlatformTexts.h"
#include "core/setup/OnboardingModel.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "platform/audio/AudioDeviceMonitor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

using SetupStyle::column;

// Accepts null, which the practice stage passes when there is no monitor or it has been deleted.
QString inputName(const platform::AudioDeviceMonitor* devices)
{
    return devices ? defaultInputName(*devices) : QStringLiteral("System default microphone");
}

// The orange line that says the desktop refused the saved shortcut; hidden until it did.
QWidget* refusedShortcutLine(QWidget* parent, int size, QLabel** text)
{
    QWidget* line = SetupStyle::symbolLabel(QStringLiteral("exclamationmark.triangle"), QString(), SetupStyle::orange(),
                                            size, parent, text);
    // The call above stores the label in `text`, which is read here, so callers must pass a valid
    // place for it.
    SetupStyle::setTextColor(*text, SetupStyle::orange());
    line->hide();
    return line;
}

// Brings a line made by refusedShortcutLine() up to date. Without a warning the text and the
// accessible name are emptied and the line is hidden, so an old warning cannot linger.
void showRefusal(const OnboardingModel& model, QWidget* line, QLabel* text)
{
    const std::optional<QString> warning = model.shortcutRegistrationWarning();
    text->setText(warning.value_or(QString()));
    line->setAccessibleName(warning.value_or(QString()));
    line->setVisible(warning.has_value());
}

// Lets the user record a shortcut and shows what the model says about it. A recorded shortcut goes
// to the model through the recorder's callback, and refresh() brings the model's shortcut back
// into the recorder together with the instruction, the conflict line and the refusal line. The
// shortcuts service is dereferenced without a test, so it must be present.
class ShortcutStage : public SetupStageContent {
public:
    explicit ShortcutStage(const SetupStageContext& context)
        : m_model(context.model)
    {
        auto* layout = column(this, 22);
        auto* box = new RoundedBox(whiteAt(0.06), 18, this);
        auto* boxLayout = column(box, 0, 28);
        m_recorder = new HotkeyRecorderView(*context.services.shortcuts, m_model.editedHotkey(), box);
        // Only key code and modifiers are passed on; the model, not this widget, holds the edited
        // shortcut.
        m_recorder->setOnChange([this](Shortcut shortcut) { m_model.updateShortcut(shortcut.keyCode, shortcut.modifiers); });
        boxLayout->addWidget(m_recorder, 0, Qt::AlignHCenter);
        layout->addWidget(box, 0, Qt::AlignHCenter);

        m_instruction = SetupStyle::secondary(QString(), SetupStyle::calloutSize, this);
        m_instruction->setAlignment(Qt::AlignHCenter);
        layout->addWidget(m_instruction);
        QLabel* conflictText = nullptr;
        // The conflict text is fixed, so refresh() only switches the visibility of this line.
        m_conflict = SetupStyle::symbolLabel(QStringLiteral("exclamationmark.triangle"), OnboardingModel::shortcutConflictText(),
                                             SetupStyle::orange(), SetupStyle::calloutSize, this, &conflictText);
        SetupStyle::setTextColor(conflictText, SetupStyle::orange());
        layout->addWidget(m_conflict);
        m_refused = refusedShortcutLine(this, SetupStyle::calloutSize, &m_refusedText);
        layout->addWidget(m_refused);
        // The goal is read while building; a different goal takes effect here when the stage is
        // created anew.
        if (m_model.goal() == SetupGoal::meetings) {
            QLabel* note = SetupStyle::secondary(OnboardingModel::meetingsShortcutNote(), SetupStyle::captionSize, this);
            note->setAlignment(Qt::AlignHCenter);
            layout->addWidget(note);
        }
        refresh();
    }

    void refresh() override
    {
        // The recorder shows the edited shortcut, which is saved only when the stage is left.
        m_recorder->recorder().setShortcut(m_model.shortcut());
        m_instruction->setText(m_model.shortcutInstruction());
        m_conflict->setVisible(m_model.hasShortcutConflict());
        showRefusal(m_model, m_refused, m_refusedText);
    }

private:
    OnboardingModel& m_model;
    HotkeyRecorderView* m_recorder;
    QLabel* m_instruction;
    QWidget* m_conflict;
    QWidget* m_refused;
    QLabel* m_refusedText = nullptr;
};

// Runs the user's real setup once, either on an editable sample text (writing goal) or on speech.
// The button and the chosen shortcut both call the model's runPractice(). Progress and result are
// then read from the audio session in refresh(), which shows and hides the checking row, the
// cancel button, the skip offer and the result card.
class PracticeStage : public SetupStageContent {
public:
    explicit PracticeStage(const SetupStageContext& context)
        : m_model(context.model)
        , m_audio(context.audio)
        , m_devices(context.services.audioDevices)
    {
        auto* layout = column(this, 18);
        // Fixes the layout for the life of the stage. With the writing goal the sample box exists
        // and the waveform and microphone line do not; with any other goal it is the reverse. The
        // pointers of the missing widgets stay null, which refresh() tests for.
        const bool writing = m_model.goal() == SetupGoal::writing;
        if (writing) {
            auto* box = new RoundedBox(whiteAt(0.04), 12, this);
            auto* boxLayout = column(box, 0, 8);
            m_sample = new QPlainTextEdit(m_model.sample(), box);
            m_sample->setFixedHeight(95);
            m_sample->setFrameShape(QFrame::NoFrame);
            m_sample->setFont(panelFont(SetupStyle::bodySize));
            m_sample->setAccessibleName(QStringLiteral("Practice text"));
            // A sentence has no use for tab characters: Tab moves on like everywhere in setup.
            m_sample->setTabChangesFocus(true);
            // Sends the editor's focus events through eventFilter(), which draws the focus ring on
            // the surrounding box.
            m_sample->installEventFilter(this);
            m_sampleBox = box;
            // The editor would otherwise paint its own background over the rounded box. The base
            // colour is made transparent, and the viewport, the child that shows the text, is told
            // not to fill itself.
            QPalette clear = m_sample->palette();
            clear.setColor(QPalette::Base, Qt::transparent);
            m_sample->setPalette(clear);
            m_sample->viewport()->setAutoFillBackground(false);
            // Connected after the sample was put in, so the initial text is not sent back to the
            // model; from here on each edit is.
            connect(m_sample, &QPlainTextEdit::textChanged, this,
                    [this] { m_model.setSample(m_sample->toPlainText()); });
            boxLayout->addWidget(m_sample);
            layout->addWidget(box);
        } else {
            layout->addWidget(SetupStyle::secondary(OnboardingModel::dictationPracticeHint(), SetupStyle::bodySize, this));
            // Starts from the session's present level and recording state, so a stage opened
            // during a recording does not begin with a flat wave.
            m_waveform = new SetupWaveform(m_audio.level(), m_audio.recording(), context.services.motion, this);
            layout->addWidget(m_waveform);
        }
        m_button = new QPushButton(this);
        m_button->setMinimumHeight(30);
        connect(m_button, &QPushButton::clicked, this, [this] { m_model.runPractice(); });
        layout->addWidget(m_button, 0, Qt::AlignLeft);
        if (!writing) {
            m_microphone = SetupStyle::secondary(QString(), SetupStyle::captionSize, this);
            layout->addWidget(m_microphone);
            // The line names the current input, so a change of device runs a full refresh().
            if (m_devices)
                connect(m_devices, &platform::AudioDeviceMonitor::changed, this, [this] { refresh(); });
        }

        m_checking = new QWidget(this);
        auto* checkingRow = new QHBoxLayout(m_checking);
        checkingRow->setContentsMargins(0, 0, 0, 0);
        checkingRow->setSpacing(8);
        checkingRow->addWidget(new ActivityIndicator(m_checking));
        checkingRow->addWidget(SetupStyle::secondary(QStringLiteral("Checking your actual setup…"), SetupStyle::calloutSize, m_checking), 1);
        layout->addWidget(m_checking);

        // The card is built once with its title; refresh() fills in the result and keeps the card
        // hidden while the result is empty.
        m_resultCard = new RoundedBox(whiteAt(0.06), 16, this);
        auto* card = column(m_resultCard, 12, 18);
        QLabel* resultTitle = nullptr;
        card->addWidget(SetupStyle::symbolLabel(QStringLiteral("checkmark.circle.fill"), m_model.practiceResultTitle(),
                                                SetupStyle::mint(), SetupStyle::bodySize, m_resultCard, &resultTitle));
        m_result = SetupStyle::text(QString(), SetupStyle::bodySize, m_resultCard);
        // Lets the user select and copy the result by mouse or keyboard, which a label does not
        // allow by default.
        m_result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        card->addWidget(m_result);
        layout->addWidget(m_resultCard);

        // A provider that cannot be reached must not keep setup from finishing.
        m_skip = new QWidget(this);
        auto* skipColumn = column(m_skip, 6);
        m_skipNote = SetupStyle::secondary(QString(), SetupStyle::calloutSize, m_skip);
        skipColumn->addWidget(m_skipNote);
        auto* skipButton = new QPushButton(QStringLiteral("Skip practice"), m_skip);
        connect(skipButton, &QPushButton::clicked, this, [this] { m_model.skipPractice(); });
        skipColumn->addWidget(skipButton, 0, Qt::AlignLeft);
        layout->addWidget(m_skip);

        m_cancel = new QPushButton(QStringLiteral("Cancel test"), this);
        // Cancelling goes to the model, like starting and skipping; the stage does not touch the
        // audio session's run itself.
        connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancelPractice(); });
        // While the practice button waits for its test, the next key press belongs to Cancel.
        QWidget::setTabOrder(m_button, m_cancel);
        layout->addWidget(m_cancel, 0, Qt::AlignLeft);
        m_shortcutCaption = SetupStyle::secondary(QString(), SetupStyle::captionSize, this);
        layout->addWidget(m_shortcutCaption);

        // The chosen shortcut runs the practice here while the global shortcuts rest.
        if (context.services.hotkeys) {
            // Read once, so this listener keeps the shortcut the model had when the stage was
            // built.
            const Shortcut shortcut = m_model.shortcut();
            // The callback holds a guarded pointer to the model and not the stage, so a key press
            // that arrives after the model is gone does nothing.
            m_listener = new SetupPracticeShortcut(*context.services.hotkeys, shortcut.keyCode, shortcut.modifiers,
                                                   [model = QPointer<OnboardingModel>(&m_model)] {
                                                       if (model)
                                                           model->runPractice();
                                                   },
                                                   this);
        }
        refresh();
    }

    void refresh() override
    {
        // Title and enabled state both come from the model, so the stage keeps no notion of its
        // own about whether a test may start.
        m_button->setText(m_model.practiceButtonTitle());
        m_button->setEnabled(m_model.practiceButtonEnabled());
        // Exists for the spoken practice only; with the writing goal there is nothing to update.
        if (m_waveform) {
            m_waveform->setActive(m_audio.recording());
            m_waveform->setLevel(m_audio.level());
        }
        if (m_microphone)
            m_microphone->setText(QStringLiteral("Microphone: ") + inputName(m_devices));
        // The checking row and the cancel button follow the same flag, so they appear and vanish
        // together.
        m_checking->setVisible(m_audio.busy());
        m_cancel->setVisible(m_audio.busy());
        // The note's text is set whether or not the offer is visible, so it is already right when
        // the offer appears.
        m_skip->setVisible(m_model.canSkipPractice());
        m_skipNote->setText(m_model.practiceSkipNote());
        m_result->setText(m_audio.result());
        m_resultCard->setVisible(!m_audio.result().isEmpty());
        m_shortcutCaption->setText(m_model.practiceShortcutCaption());
        // Replaced only on a real difference. setPlainText() resets the cursor and the undo
        // history, so doing it on every refresh would disturb someone who is typing.
        if (m_sample && m_sample->toPlainText() != m_model.sample())
            m_sample->setPlainText(m_model.sample());
    }

protected:
    // Watches the editor's focus without consuming anything: gaining focus turns the ring on,
    // losing it turns it off, and each event still goes on to the base class. The filter is
    // installed only where the sample and its box both exist, so the box needs no null test.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The text box has no frame of its own: its box shows where the focus is.
        if (watched == m_sample && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            m_sampleBox->setFocusRing(event->type() == QEvent::FocusIn);
        return SetupStageContent::eventFilter(watched, event);
    }

private:
    OnboardingModel& m_model;
    SetupAudioSession& m_audio;
    // Becomes null by itself when the monitor is deleted, after which the microphone line shows
    // the fallback name.
    QPointer<platform::AudioDeviceMonitor> m_devices;
    // Null unless the goal was writing when the stage was built; the same goes for the box below.
    QPlainTextEdit* m_sample = nullptr;
    RoundedBox* m_sampleBox = nullptr;
    // Null with the writing goal, like the microphone label below.
    SetupWaveform* m_waveform = nullptr;
    QPushButton* m_button;
    QLabel* m_microphone = nullptr;
    QWidget* m_checking;
    RoundedBox* m_resultCard;
    QLabel* m_result;
    QWidget* m_skip;
    QLabel* m_skipNote;
    QPushButton* m_cancel;
    QLabel* m_shortcutCaption;
    // Stays null when there is no hotkeys service; the practice can then be started with the
    // button alone.
    SetupPracticeShortcut* m_listener = nullptr;
};

// Sums up the finished setup in one card. Most lines are written once from the model's state at
// construction; refresh() only switches the accessibility line and the shortcut refusal, which can
// still change while the card is on screen.
class ReadyStage : public SetupStageContent {
public:
    explicit ReadyStage(const SetupStageContext& context)
        : m_model(context.model)
    {
        auto* outer = column(this, 0);
        auto* card = new RoundedBox(whiteAt(0.05), 18, this);
        auto* layout = column(card, 18, 24);
        // Read once, to choose symbol and colour together: an orange exclamation mark after a
        // skipped practice, a mint check mark otherwise. The wording beside it is the model's.
        const bool skipped = m_model.practiceSkipped();
        layout->addWidget(SetupStyle::symbolLabel(
            skipped ? QStringLiteral("exclamationmark.circle") : QStringLiteral("checkmark.circle.fill"),
            m_model.readyVerifiedText(), skipped ? SetupStyle::orange() : SetupStyle::mint(), SetupStyle::bodySize, card));
        layout->addWidget(SetupStyle::symbolLabel(QStringLiteral("keyboard"), m_model.readyShortcutText(), Qt::white,
                                                  SetupStyle::bodySize, card));
        m_refused = refusedShortcutLine(card, SetupStyle::bodySize, &m_refusedText);
        layout->addWidget(m_refused);
        m_accessibility = SetupStyle::symbolLabel(QStringLiteral("exclamationmark.circle"),
                                                  QStringLiteral("Accessibility still needed for automatic insertion"),
                                                  SetupStyle::orange(), SetupStyle::bodySize, card);
        layout->addWidget(m_accessibility);
        layout->addWidget(SetupStyle::secondary(PlatformTexts::setupFindInTray(), SetupStyle::bodySize, card));
        // Adds the way to start a meeting recording for that goal only; it is not revisited by
        // refresh().
        if (m_model.goal() == SetupGoal::meetings) {
            layout->addWidget(SetupStyle::secondary(
                QStringLiteral("Choose “Record a meeting” in the library, then select meeting audio or microphone only."),
                SetupStyle::bodySize, card));
        }
        outer->addWidget(card);
        refresh();
    }

    void refresh() override
    {
        // Both parts are needed: before the answer is known, accessibility may read as missing,
        // and the line would then show a warning that might not hold.
        m_accessibility->setVisible(m_model.accessibilityKnown() && !m_model.accessibility());
        showRefusal(m_model, m_refused, m_refusedText);
    }

private:
    OnboardingModel& m_model;
    QWidget* m_accessibility;
    QWidget* m_refused;
    QLabel* m_refusedText = nullptr;
};

} // namespace

// The stage classes are local to this file, so other code creates them through these three
// functions. Each stage comes without a parent and belongs to the caller.
SetupStageContent* makeShortcutStage(const SetupStageContext& context) { return new ShortcutStage(context); }
SetupStageContent* makePracticeStage(const SetupStageContext& context) { return new PracticeStage(context); }
SetupStageContent* makeReadyStage(const SetupStageContext& context) { return new ReadyStage(context); }

} // namespace kestrelink
