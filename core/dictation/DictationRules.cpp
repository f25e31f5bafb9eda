/*
 * Supplies the fixed messages of the dictation flow and decides which transcription failures
 * deserve another attempt.
 */
#include "core/dictation/DictationRules.h"

#include "core/catalog/DictationModelCatalog.h"

namespace kestrelink::DictationRules {

QString savedAudioSuffix()
{
    // Begins with a space because it is appended directly to a finished sentence.
    return QStringLiteral(" Your audio is saved in Dictations. Retry now or come back later.");
}

QString copiedToClipboardOnRetry()
{
    return QStringLiteral("Copied to clipboard — paste it where you need it.");
}

QString polishSkippedShort() { return QStringLiteral("Inserted without AI polish"); }

QString polishSkipped(const QString& reason)
{
    // Starts with the short form that the live status line also shows, so a change there alters
    // both displays.
    return polishSkippedShort() + QStringLiteral(". ") + reason;
}

QString transcriptionCancelled()
{
    return QStringLiteral("Transcription cancelled. Your audio is saved; retry whenever you’re ready.");
}

QString interruptedByQuit()
{
    return QStringLiteral("Interrupted when Kestrelink quit. Your audio is saved; retry when you’re ready.");
}

QString transcriptionInterrupted()
{
    return QStringLiteral("Transcription interrupted. Your audio is saved; retry when you’re ready.");
}

QString recordingStoppedUnexpectedly()
{
    return QStringLiteral("Recording stopped unexpectedly.");
}

QString onDeviceModelID()
{
    return DictationModelCatalog::defaultModelID();
}

bool isTransientTranscriptionError(const TranscriptionFailure& failure)
{
    // The failure holds one of several error types, and only an AIServiceError can count as
    // transient; the others are final.
    const auto* error = std::get_if<AIServiceError>(&failure.error);
    if (!error)
        return false;
    switch (error->kind()) {
    case AIServiceError::Kind::networkError:
    case AIServiceError::Kind::rateLimited:
    case AIServiceError::Kind::serverError:
        return true;
    // Kinds not listed above count as permanent, so a newly added kind is not retried until it
    // gets a case here.
    default:
        return false;
    }
}

} // namespace kestrelink::DictationRules
