/*
 * Turns the list page's gestures into changes of the settings object's list and tracks the one
 * open editor. List changes come back through the settings' changed signal, which is passed on as
 * actionsChanged(), so the methods that change the list do not emit it themselves. An editor
 * session runs from beginNewAction() or beginEditing() to saveFromEditor() or closeEditor().
 */
#include "core/settings/QuickActionsPaneModel.h"

#include "core/common/UuidText.h"
#include "core/settings/SettingsManager.h"

#include <algorithm>

namespace kestrelink {

namespace {

qsizetype indexOf(const QList<QuickAction>& actions, const QUuid& id)
{
    const auto found = std::find_if(actions.begin(), actions.end(),
                                    [&id](const QuickAction& action) { return action.id == id; });
    return found == actions.end() ? -1 : qsizetype(found - actions.begin());
}

} // namespace

std::optional<QList<QuickAction>> moveAction(const QList<QuickAction>& actions, const QStringList& items,
                                             const QUuid& target)
{
    if (items.isEmpty())
        return std::nullopt;
    // Further dragged items are ignored.
    const std::optional<QUuid> dragged = parseUuidText(items.first());
    if (!dragged)
        return std::nullopt;
    const qsizetype from = indexOf(actions, *dragged);
    const qsizetype to = indexOf(actions, target);
    if (from < 0 || to < 0 || from == to)
        return std::nullopt;
    QList<QuickAction> moved = actions;
    // With A, B, C, D, dragging A onto C moves 0 to 2 and gives B, C, A, D; dragging C onto A
    // gives C, A, B, D.
    moved.move(from, to);
    return moved;
}

QuickActionsPaneModel::QuickActionsPaneModel(SettingsManager& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& property) {
        // Changes of other settings are filtered out by name, so this text must match the one the
        // settings object emits.
        if (property == QLatin1String("quickActions"))
            Q_EMIT actionsChanged();
    });
}

QList<QuickAction> QuickActionsPaneModel::actions() const
{
    return m_settings.quickActions();
}

void QuickActionsPaneModel::openEditor(std::optional<QuickAction> action)
{
    // An editor already open is replaced without a separate close, with one editorChanged() for
    // both.
    m_editor = EditorSession{QUuid::createUuid(), std::move(action)};
    Q_EMIT editorChanged();
}

void QuickActionsPaneModel::beginNewAction()
{
    openEditor(std::nullopt);
}

void QuickActionsPaneModel::beginEditing(const QuickAction& action)
{
    openEditor(action);
}

void QuickActionsPaneModel::saveFromEditor(const QuickAction& action)
{
    // Without an open session a save does nothing, so repeating it after the close cannot add the
    // action twice.
    if (!m_editor)
        return;
    if (m_editor->action)
        m_settings.updateQuickAction(action);
    else
        m_settings.addQuickAction(action);
    closeEditor();
}

void QuickActionsPaneModel::closeEditor()
{
    if (!m_editor)
        return;
    m_editor.reset();
    Q_EMIT editorChanged();
}

void QuickActionsPaneModel::deleteAction(const QuickAction& action)
{
    m_settings.deleteQuickAction(action.id);
}

bool QuickActionsPaneModel::moveAction(const QStringList& items, const QUuid& target)
{
    // The qualified name is needed: the member of the same name hides the free function.
    auto moved = kestrelink::moveAction(m_settings.quickActions(), items, target);
    if (!moved)
        return false;
    m_settings.setQuickActions(*moved);
    return true;
}

void QuickActionsPaneModel::resetToDefaults()
{
    m_settings.setQuickActions(QuickAction::defaults());
}

} // namespace kestrelink
