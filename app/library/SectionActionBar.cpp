/*
 * Lays out a section title and, pushed to the right by a stretch, one button whose title, symbol
 * and enabled state the owner sets, passing its clicks on as a signal.
 */
#include "app/library/SectionActionBar.h"

#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kestrelink {

SectionActionBar::SectionActionBar(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 14, 24, 14);
    row->setSpacing(12);
    m_section = makeLabel(QString(), 14, QFont::DemiBold, Qt::white, this);
    row->addWidget(m_section);
    row->addStretch();
    m_primary = new MeetingActionButton(QString(), QString(), true, this);
    row->addWidget(m_primary);
    connect(m_primary, &QAbstractButton::clicked, this, &SectionActionBar::primaryPressed);
}

void SectionActionBar::setSection(const QString& section)
{
    m_section->setText(section);
}

void SectionActionBar::setPrimaryAction(const PrimaryAction& action)
{
    // A new title can need a different width, so the layout is told to measure the button again;
    // an equal title skips this.
    if (m_primary->text() != action.title) {
        m_primary->setText(action.title);
        m_primary->updateGeometry();
    }
    m_primary->setAccessibleName(action.title);
    m_primary->setSymbol(action.symbol);
    m_primary->setEnabled(action.enabled);
}

void SectionActionBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), whiteAt(0.025));
    // A one-pixel divider over the tint's last row: at height 60 it fills y = 59.
    painter.fillRect(QRect(0, height() - 1, width(), 1), whiteAt(0.07));
}

} // namespace kestrelink
