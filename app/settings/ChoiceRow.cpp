#include "app/settings/ChoiceRow.h"

#include "app/ui/SettingsForm.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/AppAccentColor.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kestrelink {

namespace {
constexpr int markSize = 16;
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
    m_content->setContentsMargins(0, 0, 0, 0);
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
}

} // namespace kestrelink
