#pragma once

#include "app/setup/SetupServices.h"
#include "core/setup/SetupFlow.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kestrelink {

class OnboardingModel;
class SetupAudioSession;
class SetupStageContent;
class SetupWelcomeHero;

// The guided setup: a header with Back, the progress bar and (when replayed) Close; the stage
// area with the welcome hero, the title block, the stage's content and the test's error; and
// the primary button. First shown in its own window; the readiness page shows it again in a
// sheet. Everything it decides is the model's.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize windowSize{640, 740};

    OnboardingView(const SetupServices& services, bool replay, std::function<void()> onComplete,
                   QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingModel& model() const { return *m_model; }
    SetupAudioSession& audio() const { return *m_audio; }

    QAbstractButton& backButton() const { return *m_back; }
    QAbstractButton* closeButton() const { return m_close; }
    QWidget& progressBar() const { return *m_progress; }
    QLabel& titleLabel() const { return *m_title; }
    QLabel& subtitleLabel() const { return *m_subtitle; }
    SetupStageContent* stageContent() const { return m_content; }
    SetupWelcomeHero* welcomeHero() const { return m_hero; }
    QWidget& errorRow() const { return *m_errorRow; }
    QLabel& errorText() const { return *m_errorText; }
    QPushButton& speechHelpButton() const { return *m_speechHelp; }
    QAbstractButton& primaryButton() const { return *m_primary; }
    // The provider sheet while it is open.
    QDialog* providerSheet() const { return m_providerSheet; }

protected:
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildStage(bool animated);
    void refresh();
    void showProviderSheet();
    // The stage's controls sit between the header and the primary button in Tab order.
    void orderStageControls();
    // Every control of the view that takes Tab, in Tab order, whether or not usable now.
    QList<QWidget*> tabStops() const;
    bool usableFocusTarget(const QWidget* widget) const;
    // Where the focus goes when `lost` can no longer hold it (disabled, hidden or gone): the
    // next usable control of the stage or the primary button, never back a stage.
    QWidget* focusTargetAfter(const QWidget* lost) const;
    void keepFocusInStage(const QPointer<QWidget>& lost);
    // A control that lost the focus only while it waited (disabled during its test) gets it
    // back when usable again, unless the user has moved the focus since.
    void returnFocusToOwner();

    SetupServices m_services;
    std::unique_ptr<SetupAudioSession> m_audio;
    std::unique_ptr<OnboardingModel> m_model;
    bool m_appeared = false;

    QAbstractButton* m_back;
    QWidget* m_progress;
    QAbstractButton* m_close = nullptr;
    QScrollArea* m_scroll;
    QVBoxLayout* m_stageLayout;
    SetupWelcomeHero* m_hero = nullptr;
    QLabel* m_title;
    QLabel* m_subtitle;
    QWidget* m_contentSlot;
    SetupStageContent* m_content = nullptr;
    QWidget* m_errorRow;
    QLabel* m_errorText;
    QPushButton* m_speechHelp;
    QLabel* m_speechHint;
    QAbstractButton* m_primary;
    QGraphicsOpacityEffect* m_fade = nullptr;
    QPointer<QDialog> m_providerSheet;
    QPointer<QWidget> m_focusOwner;
    QPointer<QWidget> m_focusStandIn;
};

} // namespace kestrelink
