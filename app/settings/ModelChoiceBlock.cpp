/*
 * Shows the text models of one provider as rows and keeps the mark on the chosen one. The
 * constructor turns the row descriptions from ModelChoice into widgets and files them by model id
 * in m_rows. A click writes the id to SettingsManager, and refreshSelection() reads it back to
 * place the mark; a change made elsewhere arrives through the manager's changed signal and ends in
 * the same method. The settings hold the choice, and the rows just display it.
 */
#include "app/settings/ModelChoiceBlock.h"

#include "app/settings/ChoiceRow.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/SettingsForm.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemColors.h"
#include "core/settings/SettingsManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

QFont badgeFont()
{
    return panelFont(10, QFont::DemiBold);
}

} // namespace

ModelBadge::ModelBadge(const ModelChoice::Badge& badge, QWidget* parent)
    : QWidget(parent)
    , m_badge(badge)
{
    setAccessibleName(badge.text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Adds 6 on the left and right and 2 above and below: a text of 40 by 13 gives 52 by 17. It must
// measure with the font that paintEvent() draws with, or the text would not fit its capsule.
QSize ModelBadge::sizeHint() const
{
    const QFontMetrics metrics(badgeFont());
    return {metrics.horizontalAdvance(m_badge.text) + 12, metrics.height() + 4};
}

void ModelBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = systemColor(m_badge.color);
    QColor fill = color;
    fill.setAlphaF(0.15f);
    const QRectF frame = QRectF(rect());
    QPainterPath capsule;
    // A radius of half the height makes the ends half circles, 8.5 for a height of 17.
    capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    painter.fillPath(capsule, fill);
    painter.setFont(badgeFont());
    painter.setPen(color);
    painter.drawText(frame, Qt::AlignCenter, m_badge.text);
}

ModelChoiceBlock::ModelChoiceBlock(AIProvider provider, SettingsManager& settings,
                                   std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QWidget(parent)
    , m_provider(provider)
    , m_settings(settings)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);
    auto* heading = new QLabel(ModelChoice::heading(), this);
    heading->setFont(panelFont(12, QFont::Medium));
    column->addWidget(heading);
    QLabel* note = SettingsStyle::caption(ModelChoice::assistantModelNote(), this);
    SettingsStyle::setTextColor(note, SettingsStyle::secondaryText());
    column->addWidget(note);

    QList<QAbstractButton*> rows;
    // The selected model is passed in once, at construction. A later choice moves the mark but
    // does not rebuild the rows.
    for (const ModelChoice::Row& choice : ModelChoice::rows(provider, settings.selectedModel())) {
        auto* row = new ChoiceRow(choice.option.displayName, this);
        rows.append(row);
        row->content()->addWidget(new QLabel(choice.option.displayName, row));
        auto* badge = new ModelBadge(choice.badge, row);
        row->content()->addWidget(badge, 0, Qt::AlignVCenter);
        row->content()->addStretch(1);
        QLabel* price = SettingsStyle::caption(choice.price, row);
        price->setWordWrap(false);
        SettingsStyle::setTextColor(price, choice.priceIsFreeTier ? systemColor(SystemColor::green)
                                                                  : SettingsStyle::secondaryText());
        // The row takes the mouse, so the tooltip is the row's.
        row->setToolTip(choice.priceTooltip);
        price->setToolTip(choice.priceTooltip);
        row->content()->addWidget(price);
        row->finishContent();
        const QString id = choice.option.id;
        connect(row, &ChoiceRow::clicked, this, [this, id] {
            // Stored first, since refreshSelection() reads the choice back from the settings.
            m_settings.setSelectedModel(id);
            refreshSelection();
        });
        column->addWidget(row);
        m_rows[id] = RowParts{row, badge, price};
    }

    if (const std::optional<QString> freeTier = ModelChoice::freeTierNote(provider)) {
        column->addSpacing(6);
        m_note = SettingsStyle::caption(*freeTier, this);
        SettingsStyle::setTextColor(m_note, SettingsStyle::secondaryText());
        column->addWidget(m_note);
        QPushButton* link = SettingsStyle::link(ModelChoice::freeTierLinkTitle(), this);
        connect(link, &QPushButton::clicked, this, [openURL] {
            // An empty function would throw std::bad_function_call when called, so the link then
            // does nothing.
            if (openURL)
                openURL(ModelChoice::freeTierPricingURL());
        });
        column->addWidget(link, 0, Qt::AlignLeft);
    }

    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& property) {
        if (property == QLatin1String("selectedModel"))
            refreshSelection();
    });
    refreshSelection();
    // One Tab stop, at the chosen model; the arrows move and choose.
    new ExclusiveChoiceKeys(rows, this);
}

// Gives null for an unknown id. Using operator[] here would add an empty entry, whose null row
// refreshSelection() would then dereference.
ChoiceRow* ModelChoiceBlock::row(const QString& modelID) const
{
    const auto found = m_rows.find(modelID);
    return found == m_rows.end() ? nullptr : found->second.row;
}

QLabel* ModelChoiceBlock::price(const QString& modelID) const
{
    const auto found = m_rows.find(modelID);
    return found == m_rows.end() ? nullptr : found->second.price;
}

ModelBadge* ModelChoiceBlock::badge(const QString& modelID) const
{
    const auto found = m_rows.find(modelID);
    return found == m_rows.end() ? nullptr : found->second.badge;
}

// Goes over all rows, so the old mark is taken away as the new one is set. If the selected model
// has no row here, none is marked.
void ModelChoiceBlock::refreshSelection()
{
    for (auto& [id, parts] : m_rows)
        parts.row->setSelected(id == m_settings.selectedModel());
}

} // namespace kestrelink
