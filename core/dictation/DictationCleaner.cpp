/*
 * Builds one cleanup prompt from a transcript and the user's preferences, streams it to the AI and
 * collects the answer into a single text. `clean` trims the transcript, finishes at once when
 * nothing is left, and otherwise hands the result of makePrompt to the streamer. The streamer is
 * kept as a plain pointer and not owned, so it must still exist whenever `clean` is called.
 */
#include "core/dictation/DictationCleaner.h"

#include "core/ai/AITextStreamer.h"

namespace kestrelink {

DictationCleaner::DictationCleaner(AITextStreamer& manager)
    : m_manager(&manager)
{
}

QString DictationCleaner::makePrompt(const QString& transcript, DictationStyle style,
                                     const QStringList& personalDictionary,
                                     const QString& customInstructions,
                                     std::optional<SerbianScript> serbianScript)
{
    QString prompt = instruction(style);
    prompt += QStringLiteral("\nKeep the result in the same language as the spoken text. Do not translate it.");
    if (serbianScript)
        prompt += QLatin1Char('\n') + dictationInstruction(*serbianScript);

    // Blank entries are dropped before the sentence is built, so a dictionary of nothing but
    // blanks adds no sentence at all. The entries " Wayland ", "" and "Qt" end up as "Wayland,
    // Qt.".
    QStringList terms;
    for (const QString& entry : personalDictionary) {
        const QString term = entry.trimmed();
        if (!term.isEmpty())
            terms.append(term);
    }
    if (!terms.isEmpty()) {
        prompt += QStringLiteral("\n\nSpell these names and terms exactly as written, correcting any "
                                 "near-misses in the text: ")
            + terms.join(QStringLiteral(", ")) + QLatin1Char('.');
    }

    const QString instructions = customInstructions.trimmed();
    if (!instructions.isEmpty()) {
        prompt += QStringLiteral("\n\nApply these personal dictation instructions to the final wording, "
                                 "while preserving the speaker's facts and spoken language:\n")
            + instructions;
    }
    prompt += QStringLiteral(". Only return the result, nothing else.");
    // The transcript goes last, after all instructions, and is inserted as given: trimming it is
    // left to the caller, as `clean` does.
    prompt += QStringLiteral("\n\nText:\n") + transcript;
    return prompt;
}

QFuture<CollectedText> DictationCleaner::clean(const QString& transcript, DictationStyle style,
                                               AIProvider provider, const QString& model,
                                               const QStringList& personalDictionary,
                                               const QString& customInstructions,
                                               std::optional<SerbianScript> serbianScript) const
{
    const QString trimmed = transcript.trimmed();
    if (trimmed.isEmpty())
        return QtFuture::makeReadyFuture(CollectedText(QString()));
    const QString prompt = makePrompt(trimmed, style, personalDictionary, customInstructions, serbianScript);
    // The trimmed transcript is captured by value because the answer can arrive after `clean` has
    // returned.
    return collectText(m_manager->stream(prompt, std::nullopt, AICallProfile::quick, provider, model),
                       [trimmed](const QString& answer) {
                           const QString cleaned = answer.trimmed();
                           return cleaned.isEmpty() ? trimmed : cleaned;
                       });
}

} // namespace kestrelink
