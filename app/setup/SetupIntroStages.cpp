// The first stages of the guided setup: welcome, goal, permissions and the microphone check.
#include "app/setup/SetupPermissionRow.h"
#include "app/setup/SetupServices.h"
#include "app/setup/SetupStages.h"
#include "app/setup/SetupStyle.h"
#include "app/ui/MicrophoneCheckContent.h"
#include "app/ui/SymbolIcon.h"
#include "core/setup/OnboardingModel.h"
#include "platform/audio/AudioDeviceMonitor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace kestrelink {

namespace {

using SetupStyle::column;

// A fixed row of three symbols with words. It keeps nothing from the context and has no refresh(),
// since nothing in it depends on the model.
class WelcomeStage : public SetupStageContent {
public:
    explicit WelcomeStage(const SetupStageContext&)
    {
        auto* outer = column(this, 0);
        outer->setContentsMargins(0, 14, 0, 14);
        auto* row = new QHBoxLayout;
        row->setSpacing(22);
        // This stretch and the equal one after the loop share the spare width, which keeps the
        // three labels centred.
        row->addStretch(1);
        const std::pair<const char*, const char*> features[] = {
            {"Dictate", "mic"}, {"Rewrite", "sparkles"}, {"Meetings", "person.2"}};
        for (const auto& [title, symbol] : features) {
            QLabel* text = nullptr;
            QWidget* label = SetupStyle::symbolLabel(QString::fromLatin1(symbol), QString::fromLatin1(title),
                                                     SetupStyle::secondaryText(), SetupStyle::calloutSize, this, &text);
            // Without this a narrow row could break a label's text; the labels keep their one line
            // and the stretches give way instead.
            text->setWordWrap(false);
            SetupStyle::setTextColor(text, SetupStyle::secondaryText());
            row->addWidget(label);
        }
        row->addStretch(1);
        outer->addLayout(row);
    }
};

// Shows one card for each goal. A click passes the goal to the model and changes nothing on the
// card; the highlight moves when refresh() compares each card's goal with the model's.
class GoalStage : public SetupStageContent {
public:
    explicit GoalStage(const SetupStageContext& context)
        : m_model(context.model)
    {
        auto* cards = column(this, 12);
        for (const SetupGoal goal : allCases<SetupGoal>()) {
            auto* card = new SetupCard(SetupFlow::goalTitle(goal), 16, 18, this);
            QHBoxLayout* row = card->content();
            row->setSpacing(16);
            QLabel* symbol = SetupStyle::symbol(SetupFlow::goalSymbol(goal), SetupStyle::title2Size, Qt::white, card);
            symbol->setFixedWidth(32);
            symbol->setAlignment(Qt::AlignCenter);
            row->addWidget(symbol, 0, Qt::AlignVCenter);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(5);
            texts->addWidget(SetupStyle::text(SetupFlow::goalTitle(goal), SetupStyle::bodySize, card, QFont::DemiBold));
            texts->addWidget(SetupStyle::secondary(SetupFlow::goalDescription(goal), SetupStyle::calloutSize, card));
            row->addLayout(texts, 1);
            auto* mark = new QLabel(card);
            mark->setFixedSize(20, 20);
            row->addWidget(mark, 0, Qt::AlignVCenter);
            card->finishContent();
            card->setAccessibleDescription(SetupFlow::goalDescription(goal));
            // The goal is captured by value because the handler runs long after the loop variable
            // is gone.
            connect(card, &QAbstractButton::clicked, this, [this, goal] { m_model.setGoal(goal); });
            cards->addWidget(card);
            m_cards[goal] = {card, mark};
        }
        refresh();
    }

    void refresh() override
    {
        for (const auto& [goal, parts] : m_cards) {
            // The chosen card gets the stronger fill of 0.10 and a filled white check mark, the
            // others 0.04 and an empty circle in the secondary colour. Every card is set on each
            // pass, so the previous choice is cleared without being remembered.
            const bool selected = goal == m_model.goal();
            parts.card->setFillOpacity(selected ? 0.10 : 0.04);
            parts.card->setSelected(selected);
            parts.mark->setPixmap(SymbolIcon::pixmap(selected ? QStringLiteral("checkmark.circle.fill")
                                                              : QStringLiteral("circle"),
                                                     20, selected ? QColor(Qt::white) : SetupStyle::secondaryText(),
                                                     devicePixelRatioF()));
        }
    }

private:
    struct Card {
        SetupCard* card;
        QLabel* mark;
    };
    OnboardingModel& m_model;
    std::map<SetupGoal, Card> m_cards;
};

// Shows one row for each permission the model lists, with notes below. The rows are created once
// and updated in place by refresh(); their buttons all lead to act(), which asks for access or
// opens a desktop settings page. The services are kept by reference, not copied, so they must
// outlive the stage.
class PermissionsStage : public SetupStageContent {
public:
    explicit PermissionsStage(const SetupStageContext& context)
        : m_model(context.model)
        , m_services(context.services)
    {
        auto* rows = column(this, 16);
        for (const SetupPermission& permission : m_model.permissionRows()) {
            const SetupPermissionKind kind = permission.kind;
            // The handler keeps just the kind: the permission is an element of the list being
            // looped over and may be gone when the button is clicked.
            auto* row = new SetupPermissionRow(permission, [this, kind] { act(kind); }, this);
            rows->addWidget(row);
            m_rows[kind] = row;
        }
        m_withoutAccessibility = SetupStyle::secondary(
            QStringLiteral("You can practice without Accessibility. Automatic insertion and selected-text capture need it later."),
            SetupStyle::captionSize, this);
        rows->addWidget(m_withoutAccessibility);
        // Decided once, when the stage is built; refresh() does not add or remove this note.
        if (m_model.showsMeetingAudioNote()) {
            QLabel* text = nullptr;
            QWidget* note = SetupStyle::symbolLabel(
                QStringLiteral("laptopcomputer"),
                QStringLiteral("Meeting audio access is requested when you start a meeting recording. No video is recorded."),
                SetupStyle::secondaryText(), SetupStyle::calloutSize, this, &text);
            SetupStyle::setTextColor(text, SetupStyle::secondaryText());
            rows->addWidget(note);
        }
        refresh();
    }

    void refresh() override
    {
        for (const SetupPermission& permission : m_model.permissionRows()) {
            // A kind that had no row when the stage was built is passed over, as no row is created
            // here.
            if (const auto row = m_rows.find(permission.kind); row != m_rows.end()) {
                // The answer on accessibility may still be on its way: no button before it.
                SetupPermission shown = permission;
                row->second->setPermission(shown);
                // Has to follow setPermission(), which shows the button for any permission that is
                // not allowed when it redraws the row. With accessibility not allowed and its
                // state not yet known, the row shows the button and this line hides it again.
                // Other kinds keep what the row decided.
                if (permission.kind == SetupPermissionKind::accessibility)
                    row->second->actionButton().setVisible(!permission.allowed && m_model.accessibilityKnown());
            }
        }
        // Visible once accessibility is known to be missing; while the answer is pending, neither
        // the button nor this note appears.
        m_withoutAccessibility->setVisible(m_model.accessibilityKnown() && !m_model.accessibility());
    }

private:
    // Handles a click on a row's button. The microphone first goes through the model's request,
    // and a settings page is opened only if that returns true; any other kind goes straight to the
    // accessibility page.
    void act(SetupPermissionKind kind)
    {
        platform::DesktopSettingsPage page = platform::DesktopSettingsPage::accessibility;
        if (kind == SetupPermissionKind::microphone) {
            // On false the click ends here: no page is opened and the row's hint stays as it was.
            if (!m_model.requestMicrophoneAccess())
                return;
            // The microphone is "restricted" when the default input is no real microphone:
            // choosing one is what the user has to do.
            page = platform::DesktopSettingsPage::soundInput;
        }
        const auto opened = m_services.openDesktopSettings(page);
        // Success clears an earlier hint by setting an empty one; failure shows the error text
        // under the row's detail. The row must be in the map, which holds because the kind comes
        // from a row's own button.
        m_rows.at(kind)->setHint(opened ? QString() : opened.error());
    }

    OnboardingModel& m_model;
    const SetupServices& m_services;
    std::map<SetupPermissionKind, SetupPermissionRow*> m_rows;
    QLabel* m_withoutAccessibility;
};

// Wraps the shared microphone check and ties it to the model. Whether the troubleshooting part is
// open is kept in the model, so a stage built again later starts with it as it was left. The name
// of the input comes from the device monitor when there is one.
class MicrophoneStage : public SetupStageContent {
public:
    explicit MicrophoneStage(const SetupStageContext& context)
        : m_model(context.model)
        , m_devices(context.services.audioDevices)
    {
        auto* layout = column(this, 0);
        m_check = new MicrophoneCheckContent(context.audio, inputName(), context.services.motion, this);
        m_check->openSettings = context.services.openDesktopSettings;
        // Set before the signal below is connected, so this first value is not reported back to
        // the model it came from.
        m_check->setTroubleshooting(m_model.troubleshooting());
        connect(m_check, &MicrophoneCheckContent::troubleshootingChanged, this,
                [this](bool open) { m_model.setTroubleshooting(open); });
        // Without a monitor there is no signal to follow, and the name stays at the fallback text.
        if (m_devices) {
            connect(m_devices, &platform::AudioDeviceMonitor::changed, this,
                    [this] { m_check->setInputName(inputName()); });
        }
        layout->addWidget(m_check);
    }

    void refresh() override
    {
        m_check->setTroubleshooting(m_model.troubleshooting());
        m_check->setInputName(inputName());
    }

    // Not "Change ↗" before it, which leaves the program for the desktop's sound settings.
    QWidget* firstFocus() const override { return &m_check->testButton(); }

private:
    QString inputName() const
    {
        // The fallback serves both a monitor that was never given and one deleted since, as the
        // guarded pointer then reads as null.
        return m_devices ? defaultInputName(*m_devices) : QStringLiteral("System default microphone");
    }

    OnboardingModel& m_model;
    QPointer<platform::AudioDeviceMonitor> m_devices;
    MicrophoneCheckContent* m_check;
};

} // namespace

// These four functions are the way to the stage classes, which are local to this file. Each
// returns a new stage without a parent, to be owned by the caller.
SetupStageContent* makeWelcomeStage(const SetupStageContext& context) { return new WelcomeStage(context); }
SetupStageContent* makeGoalStage(const SetupStageContext& context) { return new GoalStage(context); }
SetupStageContent* makePermissionsStage(const SetupStageContext& context) { return new PermissionsStage(context); }
SetupStageContent* makeMicrophoneStage(const SetupStageContext& context) { return new MicrophoneStage(context); }

} // namespace kestrelink
