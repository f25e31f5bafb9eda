#pragma once

#include "core/assistant/QuickAction.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrelink {

class SettingsManager;

// The list after dropping the dragged items on the row of the action `target`: the action
// whose id the first item names takes the target's place, and those between shift towards
// the place it left. None when the drop is refused: no item, a first item that is not an id,
// an id not in the list, a target not in the list, or a row dropped on itself.
std::optional<QList<QuickAction>> moveAction(const QList<QuickAction>& actions, const QStringList& items,
                                             const QUuid& target);

// What the quick-action list page decides without a screen: which editor is open, and every
// change of the list. The list itself lives only in the settings object; the page keeps no
// copy. Main thread only.
class QuickActionsPaneModel : public QObject {
    Q_OBJECT
public:
    // One opening of the editor. A new id every time, so that each opening is a fresh editor
    // even for the same action.
    struct EditorSession {
        QUuid id;
        // A copy of the action being edited, taken at opening; none for a new action.
        std::optional<QuickAction> action;
    };

    explicit QuickActionsPaneModel(SettingsManager& settings, QObject* parent = nullptr);

    QList<QuickAction> actions() const;
    const std::optional<EditorSession>& editor() const { return m_editor; }

    void beginNewAction();
    void beginEditing(const QuickAction& action);
    // Appends a new action or replaces the edited one in place (nothing when it has left the
    // list meanwhile), then closes the editor.
    void saveFromEditor(const QuickAction& action);
    void closeEditor();

    void deleteAction(const QuickAction& action);
    // The drop handler of the row showing `target`; true when the drop was taken.
    bool moveAction(const QStringList& items, const QUuid& target);
    // Puts the built-in list back, discarding every change at once.
    void resetToDefaults();

Q_SIGNALS:
    // The editor opened, closed or was replaced by a new opening.
    void editorChanged();
    // The list in the settings object changed, from here or from anywhere else.
    void actionsChanged();

private:
    void openEditor(std::optional<QuickAction> action);

    SettingsManager& m_settings;
    std::optional<EditorSession> m_editor;
};

} // namespace kestrelink
