/*
 * Holds the decisions of the General page: it accepts or refuses shortcut changes, picks the
 * warning under each row, and passes on the accessibility, login item and summary states. Conflict
 * marks and registration failures live here, while accepted shortcuts and the summary switch go to
 * the stores handed in. Changes are announced through one signal, after which the page reads the
 * values again.
 */
#include "core/settings/GeneralPaneModel.h"

#include "core/meetings/MeetingAutoSummarize.h"
#include "core/shell/LaunchAtLogin.h"
#include "core/shortcuts/ShortcutStore.h"

namespace kestrelink {

GeneralPaneModel::GeneralPaneModel(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    if (m_deps.launchAtLogin) {
        connect(m_deps.launchAtLogin, &LaunchAtLogin::isEnabledChanged, this, &GeneralPaneModel::changed);
        connect(m_deps.launchAtLogin, &LaunchAtLogin::requiresApprovalChanged, this, &GeneralPaneModel::changed);
    }
}

bool GeneralPaneModel::conflicts(Shortcut candidate, Shortcut other)
{
    return candidate.isSet() && other.isSet() && candidate.keyCode == other.keyCode
        && candidate.modifiers == other.modifiers;
}

void GeneralPaneModel::applyShortcut(RegisteredHotkey row, Shortcut shortcut)
{
    for (const RegisteredHotkey other : allRegisteredHotkeys) {
        // The row's own entry is skipped, so choosing its present combination again is no
        // duplicate. An unset shortcut conflicts with nothing, so a clearing always gets past this
        // loop.
        if (other != row && conflicts(shortcut, m_deps.shortcuts.shortcut(other))) {
            m_conflicts.insert(row);
            Q_EMIT changed();
            return;
        }
    }
    // Marks of other rows go as well, since the combination they collided with may be the one
    // being replaced now.
    m_conflicts.clear();
    Q_EMIT changed();
    m_deps.shortcuts.setShortcut(row, shortcut);
}

bool GeneralPaneModel::hasConflict(RegisteredHotkey row) const
{
    return m_conflicts.contains(row);
}

void GeneralPaneModel::setRegistrationFailures(std::set<RegisteredHotkey> failed)
{
    // Publishing the same set again causes no signal and so no needless redraw.
    if (failed == m_registrationFailures)
        return;
    m_registrationFailures = std::move(failed);
    Q_EMIT changed();
}

std::optional<QString> GeneralPaneModel::shortcutMessage(bool conflict, bool registrationFailed)
{
    if (conflict)
        return QStringLiteral("This shortcut is already used by another action.");
    if (registrationFailed)
        return QStringLiteral("This shortcut may be in use by another app.");
    return std::nullopt;
}

std::optional<QString> GeneralPaneModel::shortcutMessage(RegisteredHotkey row) const
{
    return shortcutMessage(hasConflict(row), m_registrationFailures.contains(row));
}

void GeneralPaneModel::refreshStatus()
{
    // Both parts are optional. Without a check function no question is asked and
    // hasAccessibility() stays empty.
    if (m_deps.checkAccessibility)
        m_accessibility.ask(this, m_deps.checkAccessibility(), [this] { Q_EMIT changed(); });
    if (m_deps.launchAtLogin)
        m_deps.launchAtLogin->refresh();
}

bool GeneralPaneModel::autoSummarize() const
{
    return MeetingAutoSummarize::isEnabled(m_deps.defaults);
}

void GeneralPaneModel::setAutoSummarize(bool enabled)
{
    MeetingAutoSummarize::setEnabled(m_deps.defaults, enabled);
    Q_EMIT changed();
}

} // namespace kestrelink
