#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrelink {

// The settings pages, in sidebar order. Stored and compared by their raw values.
enum class SettingsPane { readiness, general, progress, provider, dictation, quickActions, cloudLibrary, about };

namespace SettingsPanes {

QList<SettingsPane> allCases();
QString rawValue(SettingsPane pane);
std::optional<SettingsPane> fromRawValue(QStringView rawValue);
QString title(SettingsPane pane);
// The page's symbol name in the sidebar ("gearshape"); the views map it to a drawing.
QString icon(SettingsPane pane);

} // namespace SettingsPanes

} // namespace kestrelink
