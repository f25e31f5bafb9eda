/*
 * Maps each settings page to its stored identifier, its visible title and its symbol name, and
 * turns a stored identifier back into a page. Parsing has no table of its own: it walks `allCases`
 * and compares against `rawValue`, so those two functions together decide what can be read back.
 */
#include "core/settings/SettingsPane.h"

namespace kestrelink::SettingsPanes {

// A page left out of this list would also be rejected by `fromRawValue`, even if it had a raw
// value.
QList<SettingsPane> allCases()
{
    return {SettingsPane::readiness, SettingsPane::general,      SettingsPane::progress,
            SettingsPane::provider,  SettingsPane::dictation,    SettingsPane::quickActions,
            SettingsPane::cloudLibrary, SettingsPane::about};
}

// These strings are persisted, so they must stay stable even when a title changes.
QString rawValue(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::readiness: return QStringLiteral("readiness");
    case SettingsPane::general: return QStringLiteral("general");
    case SettingsPane::progress: return QStringLiteral("progress");
    case SettingsPane::provider: return QStringLiteral("provider");
    case SettingsPane::dictation: return QStringLiteral("dictation");
    case SettingsPane::quickActions: return QStringLiteral("quickActions");
    case SettingsPane::cloudLibrary: return QStringLiteral("cloudLibrary");
    case SettingsPane::about: return QStringLiteral("about");
    }
    // Reached only by a value outside the enumerators. The switch has no default label, which lets
    // compilers warn when a new page is not handled.
    return {};
}

// The match is exact and case-sensitive: "general" gives the page, while its title "General" gives
// no value. Callers must handle the empty result for unknown text.
std::optional<SettingsPane> fromRawValue(QStringView value)
{
    for (SettingsPane pane : allCases()) {
        if (value == rawValue(pane))
            return pane;
    }
    return std::nullopt;
}

QString title(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::readiness: return QStringLiteral("Setup & readiness");
    case SettingsPane::general: return QStringLiteral("General");
    case SettingsPane::progress: return QStringLiteral("Your progress");
    case SettingsPane::provider: return QStringLiteral("AI Provider");
    case SettingsPane::dictation: return QStringLiteral("Dictation");
    case SettingsPane::quickActions: return QStringLiteral("Quick Actions");
    case SettingsPane::cloudLibrary: return QStringLiteral("Cloud Library");
    case SettingsPane::about: return QStringLiteral("About");
    }
    return {};
}

QString icon(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::readiness: return QStringLiteral("checkmark.shield");
    case SettingsPane::general: return QStringLiteral("gearshape");
    case SettingsPane::progress: return QStringLiteral("chart.bar.xaxis");
    case SettingsPane::provider: return QStringLiteral("sparkles");
    case SettingsPane::dictation: return QStringLiteral("mic");
    case SettingsPane::quickActions: return QStringLiteral("bolt");
    case SettingsPane::cloudLibrary: return QStringLiteral("icloud");
    case SettingsPane::about: return QStringLiteral("info.circle");
    }
    return {};
}

} // namespace kestrelink::SettingsPanes
