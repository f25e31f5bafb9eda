/*
 * Maps a setup goal to its ordered list of stages, and a stage or goal to the fixed wording shown
 * for it. The functions keep no state and don't call each other, so the caller holds the current
 * position, passes the same goal to each call and takes the step count from the list. Two
 * subtitles aside, wording differs by goal only at the shortcut, practice and ready stages; the
 * provider subtitle comes from PlatformTexts.
 */
#include "core/setup/SetupFlow.h"

#include "core/common/PlatformTexts.h"

namespace kestrelink::SetupFlow {

// The using enum brings SetupStage::goal into the function's scope, where a parameter also named
// goal would clash with it; hence the different name from the header.
QList<SetupStage> stages(SetupGoal chosen)
{
    using enum SetupStage;
    // Writing gets seven stages. Dictation and meetings share the eight-stage list below, so a
    // newly added goal would also get the voice stages unless handled here.
    if (chosen == SetupGoal::writing)
        return {welcome, goal, permissions, provider, shortcut, practice, ready};
    return {welcome, goal, permissions, microphone, transcription, shortcut, practice, ready};
}

QString title(SetupStage stage, SetupGoal goal)
{
    switch (stage) {
    case SetupStage::welcome: return QStringLiteral("Welcome to Kestrelink");
    case SetupStage::goal: return QStringLiteral("What would you like to do first?");
    case SetupStage::permissions: return QStringLiteral("Let’s set up permissions");
    case SetupStage::microphone: return QStringLiteral("Let’s check your microphone");
    case SetupStage::transcription: return QStringLiteral("Choose how to transcribe");
    case SetupStage::provider: return QStringLiteral("Choose your writing AI");
    case SetupStage::shortcut:
        // Only meetings has its own title here, whereas the subtitle of this stage singles out
        // writing instead.
        return goal == SetupGoal::meetings ? QStringLiteral("Your voice shortcut")
                                           : QStringLiteral("Make it one shortcut away");
    case SetupStage::practice:
        return goal == SetupGoal::writing ? QStringLiteral("Try your first rewrite")
                                          : QStringLiteral("Let’s turn your voice into text");
    case SetupStage::ready: return QStringLiteral("You’re ready to use Kestrelink");
    }
    // Reached only for a value outside the enumerators. With no default label, a compiler that
    // checks switches over enums can point out a stage added without a title.
    return {};
}

QString subtitle(SetupStage stage, SetupGoal goal, bool onDeviceModelAvailable)
{
    switch (stage) {
    case SetupStage::welcome:
        return QStringLiteral("Dictate in any app, improve your words, and capture your meetings.");
    case SetupStage::goal:
        return QStringLiteral("We’ll set up what you need. You can explore everything else afterward.");
    case SetupStage::permissions:
        return QStringLiteral("You choose when to record or capture. Here’s what each feature needs.");
    case SetupStage::microphone: return QStringLiteral("Start the test, then say something. Do the waves move?");
    case SetupStage::transcription: return QStringLiteral("Your audio and your writing can use different providers.");
    // The only stage for which onDeviceModelAvailable matters.
    case SetupStage::provider: return PlatformTexts::setupProviderSubtitle(onDeviceModelAvailable);
    case SetupStage::shortcut:
        return goal == SetupGoal::writing
            ? QStringLiteral("Select text, then press your shortcut. Click below to change it.")
            : QStringLiteral("Press once to start, then again to stop. Click below to change it.");
    case SetupStage::practice:
        return goal == SetupGoal::writing
            ? QStringLiteral("This uses your actual writing provider. Edit the sample, then try it.")
            : QStringLiteral("Say a sentence, then stop. The result stays here in this practice area.");
    case SetupStage::ready:
        // Dictation and writing share the second text, which is worded to fit both a transcription
        // and a rewrite.
        return goal == SetupGoal::meetings
            ? QStringLiteral("Your microphone and transcription worked. You can now try recording a meeting.")
            : QStringLiteral("Your first result worked. Take Kestrelink into your everyday apps.");
    }
    return {};
}

QString primaryButtonTitle(SetupStage stage)
{
    switch (stage) {
    case SetupStage::welcome: return QStringLiteral("Get started");
    case SetupStage::ready: return QStringLiteral("Open Kestrelink");
    // A new stage silently gets "Continue", unlike in title() and subtitle(), where it would yield
    // an empty string.
    default: return QStringLiteral("Continue");
    }
}

QString stepLabel(int stepIndex, int count)
{
    // stepIndex counts from zero: index 1 with a count of 7 gives "Step 2 of 7". The count must be
    // the length of the list for the chosen goal, as nothing here checks the range.
    return QStringLiteral("Step %1 of %2").arg(stepIndex + 1).arg(count);
}

QString goalSymbol(SetupGoal goal)
{
    switch (goal) {
    case SetupGoal::dictation: return QStringLiteral("waveform");
    case SetupGoal::writing: return QStringLiteral("sparkles");
    case SetupGoal::meetings: return QStringLiteral("person.2");
    }
    return {};
}

QString goalTitle(SetupGoal goal)
{
    switch (goal) {
    case SetupGoal::dictation: return QStringLiteral("Write with my voice");
    case SetupGoal::writing: return QStringLiteral("Improve or translate text");
    case SetupGoal::meetings: return QStringLiteral("Capture meeting notes");
    }
    return {};
}

QString goalDescription(SetupGoal goal)
{
    switch (goal) {
    case SetupGoal::dictation: return QStringLiteral("Speak naturally and turn your words into text.");
    case SetupGoal::writing: return QStringLiteral("Rewrite selected text without leaving your app.");
    case SetupGoal::meetings: return QStringLiteral("Record conversations, then find decisions and next steps.");
    }
    return {};
}

QString practiceKind(SetupGoal goal)
{
    // Dictation and meetings both practise by speaking, so they give the same kind. The goal
    // therefore can't be recovered from this value.
    return goal == SetupGoal::writing ? QStringLiteral("Rewrite") : QStringLiteral("Transcription");
}

QString practiceSample()
{
    return QStringLiteral("hey can you send me the updated version when you get a chance thanks");
}

QString practiceInstruction()
{
    // Asking for the sentence alone matters because a model may otherwise add remarks around its
    // answer.
    return QStringLiteral("Make this clearer and fix grammar. Return only the rewritten sentence.");
}

} // namespace kestrelink::SetupFlow
