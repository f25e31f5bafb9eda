/*
 * Shows a mark beside a wrapping line of text, and setStatus replaces both together. The symbol
 * name and mark colour are kept in members because the mark itself is only a pixmap, while the
 * text and its colour are read back from the text label.
 */
#include "app/settings/StatusLabel.h"

#include "app/ui/SettingsForm.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kestrelink {

StatusLabel::StatusLabel(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_mark = new QLabel(this);
    m_text = new QLabel(this);
    m_text->setFont(panelFont(11));
    m_text->setWordWrap(true);
    row->addWidget(m_mark, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
}

void StatusLabel::setStatus(const QString& symbol, const QColor& markColor, const QString& text, const QColor& textColor)
{
    m_symbol = symbol;
    m_markColor = markColor;
    const qreal ratio = devicePixelRatioF();
    if (symbol.isEmpty()) {
        // At a device ratio of 2 this is 12 by 12 real pixels; setting the ratio on the pixmap
        // lets the painter keep working in 6 by 6 logical units.
        QPixmap dot(QSize(6, 6) * ratio);
        dot.setDevicePixelRatio(ratio);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(markColor);
        painter.drawEllipse(QRectF(0, 0, 6, 6));
        // The painter lets go of the pixmap before the label takes it.
        painter.end();
        m_mark->setPixmap(dot);
        m_mark->setFixedSize(6, 6);
    } else {
        m_mark->setPixmap(SymbolIcon::pixmap(symbol, 12, markColor, ratio));
        m_mark->setFixedSize(12, 12);
    }
    m_text->setText(text);
    SettingsStyle::setTextColor(m_text, textColor);
    setAccessibleName(text);
}

void StatusLabel::setTextFont(const QFont& font)
{
    m_text->setFont(font);
}

QString StatusLabel::text() const
{
    return m_text->text();
}

QColor StatusLabel::textColor() const
{
    return m_text->palette().color(QPalette::WindowText);
}

} // namespace kestrelink
