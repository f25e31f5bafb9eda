/*
 * Builds the prompt text for a rewrite or a spoken writing request, passes it to the streamer and
 * gathers the reply. A caller can take the raw stream and show text as it arrives, or take a
 * future; rephrase is just stream followed by collect, so both ways send the same prompt. Both
 * kinds of request use the assistant call profile.
 */
#include "core/assistant/RephraseService.h"

#include "core/ai/AITextStreamer.h"
#include "core/ai/CollectedText.h"

namespace kestrelink {

// Only the address is kept, so the streamer must outlive this service.
RephraseService::RephraseService(AITextStreamer& manager)
    : m_manager(&manager)
{
}

QString RephraseService::rephrasePrompt(const QString& instruction, const QString& text)
{
    // The text goes last and unchanged. For example, "Shorten" and "Hello" give "Shorten. Only
    // return the result, nothing else.", a blank line, "Text:" and then "Hello".
    return instruction + QStringLiteral(". Only return the result, nothing else.")
        + QStringLiteral("\n\nText:\n") + text;
}

QString RephraseService::composePrompt(const QString& spokenRequest)
{
    // The speech is declared to be instructions before it appears; otherwise a model could clean
    // up the dictated words instead of carrying them out.
    return QStringLiteral(
               "You are Kestrelink's writing assistant. Treat the speech below as the user's "
               "instructions for writing a piece of text, not as text to transcribe or edit. "
               "Create the requested text directly. Use the language spoken unless the user "
               "requests another language. Preserve every provided name and fact; when a "
               "necessary detail is missing, use a natural placeholder instead of inventing it. "
               "Return only the finished text, with no introduction or explanation.\n\n"
               "Spoken writing request:\n")
        + spokenRequest.trimmed();
}

std::unique_ptr<TextStream> RephraseService::stream(const QString& instruction, const QString& text,
                                                    AIProvider provider, const QString& model)
{
    return m_manager->stream(rephrasePrompt(instruction, text), std::nullopt,
                             AICallProfile::assistant, provider, model);
}

QFuture<RephraseService::Result> RephraseService::rephrase(const QString& instruction,
                                                           const QString& text,
                                                           AIProvider provider,
                                                           const QString& model)
{
    return collect(stream(instruction, text, provider, model));
}

QFuture<RephraseService::Result> RephraseService::composeFromSpeech(const QString& spokenRequest,
                                                                    AIProvider provider,
                                                                    const QString& model)
{
    return collect(m_manager->stream(composePrompt(spokenRequest), std::nullopt,
                                     AICallProfile::assistant, provider, model));
}

QFuture<RephraseService::Result> RephraseService::collect(std::unique_ptr<TextStream> stream)
{
    // Ownership of the stream moves on here. Trimming removes white space at both ends of the text
    // and leaves line breaks inside it alone.
    return collectText(std::move(stream), [](const QString& text) { return text.trimmed(); });
}

} // namespace kestrelink
