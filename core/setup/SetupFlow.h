#pragma once

#include "core/common/RawValueEnum.h"

#include <QList>
#include <QString>

#include <array>
#include <utility>

namespace kestrelink {

// The stages of the guided setup, in the order any goal may visit them.
enum class SetupStage { welcome, goal, permissions, microphone, transcription, provider, shortcut, practice, ready };

// What the user wants to do first; it decides which stages the setup visits.
enum class SetupGoal { dictation, writing, meetings };

template <>
struct RawValueCases<SetupGoal> {
    static constexpr std::array<std::pair<SetupGoal, const char*>, 3> cases{{
        {SetupGoal::dictation, "dictation"},
        {SetupGoal::writing, "writing"},
        {SetupGoal::meetings, "meetings"},
    }};
};

// The fixed vocabulary of the guided setup: which stages a goal visits and what each says.
namespace SetupFlow {

// The writing goal never checks the microphone or picks a transcription model; the voice
// goals never pick a writing provider.
QList<SetupStage> stages(SetupGoal goal);
QString title(SetupStage stage, SetupGoal goal);
QString subtitle(SetupStage stage, SetupGoal goal, bool onDeviceModelAvailable);
// The primary button: "Get started", "Open Kestrelink" or "Continue".
QString primaryButtonTitle(SetupStage stage);
// "Step 2 of 7", the progress bar's accessible label.
QString stepLabel(int stepIndex, int count);

// The goal cards.
QString goalSymbol(SetupGoal goal);
QString goalTitle(SetupGoal goal);
QString goalDescription(SetupGoal goal);

// The practice kind stored when setup finishes: "Rewrite" or "Transcription".
QString practiceKind(SetupGoal goal);

// The writing practice's starting text and the instruction every practice rewrite sends.
QString practiceSample();
QString practiceInstruction();

} // namespace SetupFlow

} // namespace kestrelink
