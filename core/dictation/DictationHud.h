#pragma once

#include "core/dictation/DictationState.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

namespace kestrelink {

// What the recording display shows, apart from how it is drawn: the elapsed time, the
// heights of its level meters and the texts of the live panel. Lengths in logical pixels.
namespace DictationHud {

// Whole seconds from `start` to `now`; 0 when `start` lies after `now`.
qint64 elapsedSeconds(const QDateTime& start, const QDateTime& now);
// "m:ss" with unbounded minutes: 0:07, 1:05, 60:01.
QString elapsedText(qint64 seconds);

// -- Level bars of the theme cards and the notch band ---------------------------------------

inline constexpr std::array<double, 9> levelBarProfile{0.3, 0.55, 0.8, 0.4, 1.0, 0.6, 0.85, 0.45, 0.7};
inline constexpr double restingBarHeight = 4;
inline constexpr double levelBarRange = 20;
// 4 plus the bar's share of 20 at the level (capped at 1); exactly 4 at or below 0.
double levelBarHeight(int index, double level);

// -- The status strip's six-bar meter --------------------------------------------------------

inline constexpr std::array<double, 6> equalizerProfile{0.42, 0.76, 1.0, 0.62, 0.88, 0.5};
inline constexpr double equalizerSilenceThreshold = 0.035;
inline constexpr double equalizerQuietOpacity = 0.36;
struct EqualizerBar {
    double height = restingBarHeight;
    double opacity = equalizerQuietOpacity;

    friend bool operator==(const EqualizerBar&, const EqualizerBar&) = default;
};
// At or below the threshold every bar rests, faded; above it the level is stretched over
// what is left of 0…1.
EqualizerBar equalizerBar(int index, double level, double silenceThreshold = equalizerSilenceThreshold);

// The glow theme's orb: how strongly its lilac shadow shows.
double orbGlowOpacity(double level);

// -- The live panel ----------------------------------------------------------------------------

// Live words beyond this many user-perceived characters are cut at the front.
inline constexpr int liveTextLimit = 340;
// The failure that means nothing was said ("No speech was detected.").
bool isNoSpeechFailure(const DictationState& state);
// The line next to the orb.
QString liveStatusLine(const DictationState& state, const QString& message);
// The main text: the newest live words, or what the state has to say.
QString liveDisplayText(const DictationState& state, const QString& text, const QString& message);

// -- The notch band's stop button --------------------------------------------------------------

// "Stop dictation (Ctrl+Alt+Space)" with the dictation shortcut's label, "Stop dictation"
// without one.
QString stopDictationHelp(const std::optional<QString>& shortcutLabel);

} // namespace DictationHud

} // namespace kestrelink
