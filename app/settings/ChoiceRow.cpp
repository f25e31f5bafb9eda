#include "app/settings/ChoiceRow.h"

#include "app/ui/SettingsForm.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/AppAccentColor.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kestrelink {

namespace {
constexpr int markSize = 16;
constexpr qreal focusRadius = 6;
}

ChoiceRow::ChoiceRow(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent)
{
    // One choice of several: read as a radio button (a checkable button would be a check
    // box), checked while it is the choice; the page sets which one is.
    setAccessibleRole(*this, QAccessible::RadioButton);
    setAccessibleName(accessibleName);
    setCheckable(true);
    m_content = new QHBoxLayout(this);
    // Room round the content for the focus ring.
    m_content->setContentsMargins(4, 3, 4, 3);
    m_content->setSpacing(10);
    m_mark = new QLabel(this);
    m_mark->setFixedSize(markSize, markSize);
    m_content->addWidget(m_mark, 0, Qt::AlignVCenter);
    setSelected(false);
}

void ChoiceRow::finishContent()
{
    FullAreaButtonStyle::apply(this);
}

void ChoiceRow::setSelected(bool selected)
{
    m_selected = selected;
    setChecked(selected);
    m_mark->setPixmap(selected ? SymbolIcon::pixmap(QStringLiteral("largecircle.fill.circle"), markSize,
                                                    appAccentColor(), devicePixelRatioF())
                               : SymbolIcon::pixmap(QStringLiteral("circle"), markSize,
                                                    SettingsStyle::secondaryText(), devicePixelRatioF()));
}

void ChoiceRow::nextCheckState()
{
    // A click asks the page; the mark changes only when the page says so.
}

void ChoiceRow::paintEvent(QPaintEvent*)
{
    // The row draws nothing of its own but the keyboard's ring: the mark and the content are
    // its children.
    if (!hasFocus())
        return;
    QPainter painter(this);
    FocusRing::paint(painter, QRectF(rect()), focusRadius, FocusRing::surfaceOf(*this));
}

} // namespace kestrelink
