/*
 * Looks up the texts, sizes and accent colour of a recording theme. Each function depends on its
 * argument alone, and nothing is stored here.
 */
#include "core/dictation/RecordingTheme.h"

namespace kestrelink {

QString title(RecordingTheme theme)
{
    // The title is the raw value with its first letter raised, so notch gives Notch, and changing
    // a raw value changes the title too.
    const QString raw = rawValue(theme);
    return raw.left(1).toUpper() + raw.mid(1);
}

QString summary(RecordingTheme theme)
{
    switch (theme) {
    case RecordingTheme::minimal: return QStringLiteral("Small. Quiet. Out of your way.");
    case RecordingTheme::spectrum: return QStringLiteral("A little color in every word.");
    case RecordingTheme::notch: return QStringLiteral("Right at home at the top edge.");
    case RecordingTheme::glow: return QStringLiteral("A softer signal, with a lilac glow.");
    case RecordingTheme::classic: return QStringLiteral("A clean capsule. Just the essentials.");
    case RecordingTheme::live:
        return QStringLiteral("Your words appear as you speak, in a black panel that expands from the notch.");
    }
    // Reached only by a value outside the enumerators; with no default above, a compiler can warn
    // when a new theme lacks a case.
    return {};
}

int panelWidth(RecordingTheme theme)
{
    switch (theme) {
    case RecordingTheme::minimal: return 156;
    case RecordingTheme::spectrum: return 254;
    case RecordingTheme::notch: return 290;
    case RecordingTheme::glow: return 278;
    case RecordingTheme::classic: return 232;
    case RecordingTheme::live: return 500;
    }
    return 0;
}

int minimumHeight(RecordingTheme theme)
{
    switch (theme) {
    case RecordingTheme::minimal: return 42;
    case RecordingTheme::live: return 160;
    // The four remaining themes share this height, and a new theme would take it too without a
    // compiler warning.
    default: return 58;
    }
}

int cornerRadius(RecordingTheme theme)
{
    switch (theme) {
    case RecordingTheme::spectrum:
    case RecordingTheme::glow:
        return 18;
    default:
        return 30;
    }
}

RgbColor accentColor(RecordingTheme theme)
{
    switch (theme) {
    case RecordingTheme::minimal:
    case RecordingTheme::notch:
        return {1.0, 1.0, 1.0};
    case RecordingTheme::spectrum: return {0.57, 0.78, 0.98};
    case RecordingTheme::glow: return {0.74, 0.65, 0.99};
    case RecordingTheme::classic: return {0.79, 0.96, 0.59};
    // The palette's cyan in the dark appearance the recording display is drawn in.
    case RecordingTheme::live: return {100.0 / 255.0, 210.0 / 255.0, 1.0};
    }
    return {1.0, 1.0, 1.0};
}

bool usesSystemAccent(RecordingTheme theme)
{
    // True for live alone, although accentColor gives that theme a concrete colour as well, about
    // 0.39, 0.82 and 1.0.
    return theme == RecordingTheme::live;
}

} // namespace kestrelink
