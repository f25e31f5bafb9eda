/*
 * Holds the form's fields as its own copies, so edits stay here until finishedAction() builds a
 * QuickAction from them. Each setter ignores an equal value, otherwise stores the new one and
 * signals. The Save and test rules, the selection indexes and the preview label are worked out
 * from the fields on each call, so they cannot go stale.
 */
#include "core/settings/QuickActionEditorModel.h"

namespace kestrelink {

namespace {

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

} // namespace

QString QuickActionEditorModel::initialSampleText()
{
    return QStringLiteral("hey can you send me the updated version this afternoon thanks");
}

// The fields read m_action, not the moved-from parameter, which works because m_action is declared
// before them in the class; keep that order.
QuickActionEditorModel::QuickActionEditorModel(std::optional<QuickAction> action, QObject* parent)
    : QObject(parent)
    , m_action(std::move(action))
    , m_name(m_action ? m_action->name : QString())
    , m_icon(m_action ? m_action->icon : newActionIcon())
    , m_prompt(m_action ? m_action->prompt : QString())
    , m_sampleText(initialSampleText())
    , m_selectedColor(m_action ? m_action->buttonColor : ButtonColor::defaultPreset())
{
}

QString QuickActionEditorModel::title() const
{
    return isNew() ? QStringLiteral("New Button") : QStringLiteral("Edit Button");
}

void QuickActionEditorModel::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT changed();
}

void QuickActionEditorModel::setIcon(const QString& icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    Q_EMIT changed();
}

void QuickActionEditorModel::setPrompt(const QString& prompt)
{
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    // Goes out before changed(), so directly connected listeners can drop an old answer before
    // others redraw.
    Q_EMIT testInputEdited();
    Q_EMIT changed();
}

void QuickActionEditorModel::setSampleText(const QString& text)
{
    if (text == m_sampleText)
        return;
    m_sampleText = text;
    Q_EMIT testInputEdited();
    Q_EMIT changed();
}

void QuickActionEditorModel::setSelectedColor(const ButtonColor& color)
{
    if (color == m_selectedColor)
        return;
    m_selectedColor = color;
    Q_EMIT changed();
}

bool QuickActionEditorModel::canSave() const
{
    return !isBlank(m_name) && !isBlank(m_prompt);
}

bool QuickActionEditorModel::hasTestInput() const
{
    return !isBlank(m_prompt) && !isBlank(m_sampleText);
}

std::optional<qsizetype> QuickActionEditorModel::selectedIconIndex() const
{
    const qsizetype index = QuickAction::iconChoices().indexOf(m_icon);
    return index < 0 ? std::nullopt : std::optional(index);
}

std::optional<qsizetype> QuickActionEditorModel::selectedPresetIndex() const
{
    const QList<ButtonColor>& presets = ButtonColor::presets();
    for (qsizetype i = 0; i < presets.size(); ++i) {
        // The first match wins, should two presets share a name.
        if (presets[i].name == m_selectedColor.name)
            return i;
    }
    return std::nullopt;
}

QString QuickActionEditorModel::previewLabel() const
{
    // Tests for empty, not blank: a name of two spaces is previewed as typed although canSave()
    // refuses it.
    return m_name.isEmpty() ? previewPlaceholder() : m_name;
}

std::optional<QuickAction> QuickActionEditorModel::finishedAction() const
{
    if (!canSave())
        return std::nullopt;
    // For a new action each call makes another id, so two calls give two different actions; an
    // edit keeps its id.
    return QuickAction(m_action ? m_action->id : QUuid::createUuid(), m_name.trimmed(), m_icon,
                       m_prompt.trimmed(), m_selectedColor);
}

} // namespace kestrelink
