#pragma once

#include "core/common/RawValueEnum.h"
#include "core/common/SystemColor.h"

#include <array>

namespace kestrelink {

// The look of the recording display while a dictation runs.
enum class RecordingTheme { minimal, spectrum, notch, glow, classic, live };

template <>
struct RawValueCases<RecordingTheme> {
    static constexpr std::array<std::pair<RecordingTheme, const char*>, 6> cases{{
        {RecordingTheme::minimal, "minimal"},
        {RecordingTheme::spectrum, "spectrum"},
        {RecordingTheme::notch, "notch"},
        {RecordingTheme::glow, "glow"},
        {RecordingTheme::classic, "classic"},
        {RecordingTheme::live, "live"},
    }};
};

namespace RecordingThemes {
// The settings key under which the chosen theme's raw value is stored.
inline QString storageKey() { return QStringLiteral("recordingTheme"); }
// The theme when none is stored or the stored text names no theme.
inline constexpr RecordingTheme fallback = RecordingTheme::notch;
} // namespace RecordingThemes

QString title(RecordingTheme theme);
QString summary(RecordingTheme theme);
// Lengths in logical pixels.
int panelWidth(RecordingTheme theme);
int minimumHeight(RecordingTheme theme);
int cornerRadius(RecordingTheme theme);
// The accent colour: a fixed sRGB colour for most themes, the palette's cyan for `live`.
RgbColor accentColor(RecordingTheme theme);
bool usesSystemAccent(RecordingTheme theme);

} // namespace kestrelink
