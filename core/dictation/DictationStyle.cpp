/*
 * Gives each dictation style its fixed English texts: a name and a subtitle to show, an icon name,
 * and the instruction that opens the clean-up prompt. The functions share no state and don't call
 * each other; each one maps the enumerator straight to a literal. A style added to the enum
 * therefore needs a new case in all four switches here, besides its raw value in the header.
 */
#include "core/dictation/DictationStyle.h"

namespace kestrelink {

QString displayName(DictationStyle style)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a style that was forgotten here.
    switch (style) {
    case DictationStyle::clean: return QStringLiteral("Clean up");
    case DictationStyle::email: return QStringLiteral("Email");
    case DictationStyle::message: return QStringLiteral("Message");
    case DictationStyle::notes: return QStringLiteral("Notes");
    }
    // Reached only by a value outside the enumerators, such as an integer 7 cast to the type; the
    // caller then gets a null string, which also counts as empty.
    return {};
}

QString subtitle(DictationStyle style)
{
    switch (style) {
    case DictationStyle::clean: return QStringLiteral("Remove filler words and fix grammar, keep your wording");
    case DictationStyle::email: return QStringLiteral("Rewrite as a polished, professional email");
    case DictationStyle::message: return QStringLiteral("Rewrite as a casual, friendly message");
    case DictationStyle::notes: return QStringLiteral("Format as clean notes with lists and steps");
    }
    return {};
}

QString iconName(DictationStyle style)
{
    switch (style) {
    case DictationStyle::clean: return QStringLiteral("sparkles");
    case DictationStyle::email: return QStringLiteral("envelope");
    case DictationStyle::message: return QStringLiteral("bubble.left");
    case DictationStyle::notes: return QStringLiteral("list.bullet");
    }
    return {};
}

// Each text ends by asking for the result alone, because an introduction or remark from the model
// would otherwise become part of the dictated text.
QString instruction(DictationStyle style)
{
    switch (style) {
    case DictationStyle::clean:
        // The adjacent literals join into one string, so each piece but the last keeps a space at
        // its end; without it two words would run together.
        return QStringLiteral(
            "You are cleaning up a raw voice dictation. Remove filler words (um, uh, like, you know), "
            "false starts and self-corrections, and fix grammar, spelling, capitalization and punctuation. "
            "Keep the speaker's own words, meaning and tone — do not add, summarize, or answer anything. "
            "Preserve paragraph breaks the speaker implies. Return only the cleaned text.");
    case DictationStyle::email:
        return QStringLiteral(
            "Turn this raw voice dictation into a clear, professional email body. Remove filler words and "
            "rambling, fix grammar and punctuation, and use a polite professional tone. Keep the speaker's "
            "intent and facts; don't invent details or add a subject line. Return only the email text.");
    case DictationStyle::message:
        return QStringLiteral(
            "Turn this raw voice dictation into a natural, casual message. Remove filler words and false "
            "starts, fix grammar lightly, and keep it warm and conversational. Don't change the meaning. "
            "Return only the message.");
    case DictationStyle::notes:
        return QStringLiteral(
            "Turn this raw voice dictation into clean, well-structured notes. Remove filler words, fix "
            "grammar, and format naturally with short paragraphs, bullet lists, or numbered steps where the "
            "content calls for it. Keep all the speaker's information; don't summarize away detail. "
            "Return only the notes.");
    }
    return {};
}

} // namespace kestrelink
