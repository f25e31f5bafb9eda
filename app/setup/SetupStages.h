#pragma once

#include <QWidget>

namespace kestrelink {

class OnboardingModel;
class SetupAudioSession;
struct SetupServices;

// What a stage's content is built with: the setup's model, its test session and services.
struct SetupStageContext {
    OnboardingModel& model;
    SetupAudioSession& audio;
    const SetupServices& services;
};

// The content of one stage between the title block and the error line. It is built when its
// stage comes on screen and destroyed when the stage leaves; `refresh` redraws it from the
// model and the test session.
class SetupStageContent : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() {}
    // Where the focus goes when the stage comes and Continue waits: the stage's own first
    // step, when its first Tab stop is not (a link out of the program, say). None: the first
    // Tab stop.
    virtual QWidget* firstFocus() const { return nullptr; }
};

// The welcome's feature labels, the goal cards, the permission rows and the microphone check.
SetupStageContent* makeWelcomeStage(const SetupStageContext& context);
SetupStageContent* makeGoalStage(const SetupStageContext& context);
SetupStageContent* makePermissionsStage(const SetupStageContext& context);
SetupStageContent* makeMicrophoneStage(const SetupStageContext& context);
// The transcription model and the writing provider.
SetupStageContent* makeTranscriptionStage(const SetupStageContext& context);
SetupStageContent* makeProviderStage(const SetupStageContext& context);
// The shortcut, the practice run and the summary.
SetupStageContent* makeShortcutStage(const SetupStageContext& context);
SetupStageContent* makePracticeStage(const SetupStageContext& context);
SetupStageContent* makeReadyStage(const SetupStageContext& context);

} // namespace kestrelink
