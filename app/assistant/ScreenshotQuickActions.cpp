/*
 * Builds the fixed list of screenshot actions once and hands out a reference to that same list on
 * every call.
 */
#include "app/assistant/ScreenshotQuickActions.h"

namespace kestrelink {

namespace {

QList<QuickAction> makeScreenshotQuickActions()
{
    const auto action = [](const char* name, const char* icon, const char* prompt) {
        // Each call draws a fresh identifier, so running the builder again would yield actions
        // that no longer match identifiers already handed out.
        return QuickAction(QUuid::createUuid(), QString::fromUtf8(name), QString::fromUtf8(icon),
                           QString::fromUtf8(prompt), ButtonColor::defaultPreset());
    };
    return {
        action("Translate to English", "character.book.closed",
               "Translate all the text in this screenshot to English, keeping its structure"),
        action("Explain", "questionmark.bubble",
               "In English, explain what this screenshot says and whether I need to do anything"),
        action("Draft reply", "arrowshape.turn.up.left",
               "Write a short, polite reply to the message in this screenshot, in the same "
               "language as the message. Then add a line containing only --- and, below it, "
               "an English translation of your reply"),
        action("Summarize", "list.bullet",
               "Summarize this screenshot in English as a few short bullet points"),
    };
}

} // namespace

const QList<QuickAction>& screenshotQuickActions()
{
    // The local static is initialised once even when several threads arrive together, which keeps
    // the identifiers stable.
    static const QList<QuickAction> actions = makeScreenshotQuickActions();
    return actions;
}

} // namespace kestrelink
