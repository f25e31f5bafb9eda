/*
 * Computes what the recording display shows, as plain numbers and strings, from times, the sound
 * level and the dictation state. The functions keep nothing between calls, so the caller asks
 * again when one of these inputs changes. The status line and the main text each branch on the
 * kind of state, but live words take precedence over the main text's fixed sentences except in an
 * error.
 */
#include "core/dictation/DictationHud.h"

#include "core/dictation/DictationError.h"
#include "core/dictation/DictationRules.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace kestrelink::DictationHud {

qint64 elapsedSeconds(const QDateTime& start, const QDateTime& now)
{
    if (!start.isValid() || !now.isValid())
        return 0;
    const qint64 milliseconds = start.msecsTo(now);
    // Part seconds are cut off, not rounded: 1999 ms counts as 1.
    return milliseconds <= 0 ? 0 : milliseconds / 1000;
}

QString elapsedText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

double levelBarHeight(int index, double level)
{
    if (!(level > 0))
        return restingBarHeight;
    // The index wraps around the profile, so bar 9 looks like bar 0. Bar 4 has the factor 1.0 and
    // at level 0.5 stands at 4 + 1.0 * 20 * 0.5 = 14.
    const double factor = levelBarProfile[size_t(index) % levelBarProfile.size()];
    return restingBarHeight + factor * levelBarRange * std::min(level, 1.0);
}

EqualizerBar equalizerBar(int index, double level, double silenceThreshold)
{
    if (!(level > silenceThreshold))
        return {};
    // With the threshold 0.035, level 0.5 becomes 0.465 / 0.965, about 0.48, and bar 2 with its
    // factor 1.0 stands at about 11.7. Levels above 1 are held at 1, where that bar reaches 20.
    const double x = std::clamp((level - silenceThreshold) / (1 - silenceThreshold), 0.0, 1.0);
    const double factor = equalizerProfile[size_t(index) % equalizerProfile.size()];
    return {restingBarHeight + 16 * x * factor, 1.0};
}

double orbGlowOpacity(double level)
{
    if (!(level > 0))
        return 0.35;
    // Runs from 0.35 at silence to 0.75 at full level.
    return 0.35 + 0.4 * std::min(level, 1.0);
}

bool isNoSpeechFailure(const DictationState& state)
{
    return state.is(DictationState::Kind::error)
           && state.message == errorDescription(DictationError::noAudioCaptured);
}

QString liveStatusLine(const DictationState& state, const QString& message)
{
    switch (state.kind) {
    case DictationState::Kind::recording:
        // The messages are matched verbatim, ellipsis character included; other wording falls
        // through to the setup hint.
        if (message == QStringLiteral("Listening…"))
            return QStringLiteral("Listening · Live captions");
        if (message == QStringLiteral("Reconnecting live captions…"))
            return QStringLiteral("Reconnecting live captions");
        return QStringLiteral("Recording · Set up live captions");
    case DictationState::Kind::error:
        return isNoSpeechFailure(state) ? QStringLiteral("No speech detected") : QStringLiteral("Needs attention");
    case DictationState::Kind::idle:
        return QStringLiteral("Ready");
    case DictationState::Kind::transcribing:
        return QStringLiteral("Finishing…");
    case DictationState::Kind::completed:
        return state.message.isEmpty() ? QStringLiteral("Inserted") : DictationRules::polishSkippedShort();
    }
    return {};
}

namespace {

// The newest `limit` user-perceived characters of `text`, or all of it when it is shorter.
std::optional<QString> lastCharacters(const QString& text, int limit)
{
    // Walks back by grapheme boundaries, so an emoji or an accented letter made of several code
    // units counts once and is not split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int count = 0;
    qsizetype position = text.size();
    while (count < limit) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            return std::nullopt;
        position = previous;
        ++count;
    }
    // Exactly `limit` characters: nothing is cut, so the caller must not add an ellipsis.
    if (position == 0)
        return std::nullopt;
    return text.mid(position);
}

} // namespace

QString liveDisplayText(const DictationState& state, const QString& text, const QString& message)
{
    if (!state.is(DictationState::Kind::error) && !text.isEmpty()) {
        const std::optional<QString> tail = lastCharacters(text, liveTextLimit);
        if (!tail)
            return text;
        QString shown = *tail;
        // The cut can fall inside a word, so everything up to the first space goes: "ing the
        // report" becomes "the report". A tail without a space is kept whole.
        const qsizetype space = shown.indexOf(QLatin1Char(' '));
        if (space >= 0)
            shown = shown.mid(space + 1);
        return QStringLiteral("… ") + shown;
    }
    switch (state.kind) {
    case DictationState::Kind::completed:
        return state.message.isEmpty() ? QStringLiteral("Inserted into your app.") : state.message;
    case DictationState::Kind::transcribing:
        return QStringLiteral("Creating your final text…");
    case DictationState::Kind::error:
        return state.message;
    case DictationState::Kind::recording:
    case DictationState::Kind::idle:
        return message;
    }
    return message;
}

QString stopDictationHelp(const std::optional<QString>& shortcutLabel)
{
    if (!shortcutLabel || shortcutLabel->isEmpty())
        return QStringLiteral("Stop dictation");
    return QStringLiteral("Stop dictation (%1)").arg(*shortcutLabel);
}

} // namespace kestrelink::DictationHud
