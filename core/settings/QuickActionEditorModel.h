#pragma once

#include "core/assistant/QuickAction.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kestrelink {

// The form of the quick-action editor without a screen: its fields taken once from the
// action being edited (or the new-action values), the rules for Save and for the test
// button, and the finished action. Main thread only.
class QuickActionEditorModel : public QObject {
    Q_OBJECT
public:
    // Every opening starts the test with this sample, new action or edit.
    static QString initialSampleText();
    // The icon and colour of a new action.
    static QString newActionIcon() { return QStringLiteral("sparkles"); }
    // What the preview shows while the name is empty.
    static QString previewPlaceholder() { return QStringLiteral("Button"); }

    // `action` is the action being edited; none creates a new one.
    explicit QuickActionEditorModel(std::optional<QuickAction> action, QObject* parent = nullptr);

    const std::optional<QuickAction>& action() const { return m_action; }
    bool isNew() const { return !m_action.has_value(); }
    QString title() const;

    QString name() const { return m_name; }
    QString icon() const { return m_icon; }
    QString prompt() const { return m_prompt; }
    QString sampleText() const { return m_sampleText; }
    ButtonColor selectedColor() const { return m_selectedColor; }

    void setName(const QString& name);
    void setIcon(const QString& icon);
    void setPrompt(const QString& prompt);
    void setSampleText(const QString& text);
    void setSelectedColor(const ButtonColor& color);

    // Name and instructions both hold more than white space.
    bool canSave() const;
    // Instructions and sample both hold more than white space; the view also waits for a
    // running test to end.
    bool hasTestInput() const;
    // The cell of `QuickAction::iconChoices()` drawn selected; none for an icon not offered.
    std::optional<qsizetype> selectedIconIndex() const;
    // The preset drawn selected: the one with the selected colour's name, whatever its values.
    std::optional<qsizetype> selectedPresetIndex() const;
    // The preview's label: the name as typed, or the placeholder while it is empty.
    QString previewLabel() const;

    // The action Save hands back: the edited action's id or a new one, name and instructions
    // trimmed, icon and colour as chosen. None while Save is not allowed.
    std::optional<QuickAction> finishedAction() const;

Q_SIGNALS:
    // Any field changed.
    void changed();
    // The instructions or the sample changed: a shown answer no longer belongs to them.
    void testInputEdited();

private:
    std::optional<QuickAction> m_action;
    QString m_name;
    QString m_icon;
    QString m_prompt;
    QString m_sampleText;
    ButtonColor m_selectedColor;
};

} // namespace kestrelink
