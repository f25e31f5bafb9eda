#include "app/ui/DarkControlsStyle.h"

#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/SymbolIcon.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>

namespace kestrelink {

DarkControlsStyle::DarkControlsStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

QColor DarkControlsStyle::buttonFill(bool enabled, bool hovered, bool pressed)
{
    if (!enabled)
        return whiteAt(0.04);
    if (pressed)
        return whiteAt(0.05);
    return whiteAt(hovered ? 0.13 : 0.09);
}

QColor DarkControlsStyle::buttonBorder(bool hasFocus)
{
    return whiteAt(hasFocus ? 0.32 : 0.12);
}

void DarkControlsStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const
{
    if (element == PE_PanelButtonCommand) {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // A flat button (a link) has no panel at all.
        if (button && (button->features & QStyleOptionButton::Flat) && !(option->state & (State_Sunken | State_On)))
            return;
        const bool enabled = option->state & State_Enabled;
        const bool pressed = option->state & (State_Sunken | State_On);
        const bool hovered = option->state & State_MouseOver;
        const bool focused = option->state & State_HasFocus;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), buttonRadius, buttonRadius);
        painter->fillPath(path, buttonFill(enabled, hovered, pressed));
        painter->setPen(QPen(buttonBorder(focused && enabled), 1));
        painter->drawPath(path);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // A text field with a frame of its own: the style's faint highlight of the frame is no
    // mark a keyboard user finds. One of no frame shows its focus on what frames it.
    if (element == PE_PanelLineEdit && showsFocus(*option)) {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (frame && frame->lineWidth > 0)
            FocusRing::paint(*painter, QRectF(option->rect), fieldRadius);
    }
}

void DarkControlsStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    // A flat button (a link) too: a keyboard user sees where Space would go.
    if (element == CE_PushButtonBevel && showsFocus(*option))
        FocusRing::paint(*painter, QRectF(option->rect), buttonRadius);
    // A check box, round its box and its text.
    if (element == CE_CheckBox && showsFocus(*option))
        FocusRing::paint(*painter, QRectF(option->rect), fieldRadius);
}

void DarkControlsStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                           QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // A tool button (a field's clear button, a menu button) has at most a faint panel.
    if (control == CC_ToolButton && showsFocus(*option))
        FocusRing::paint(*painter, QRectF(option->rect), buttonRadius);
    // A choice list, over its frame.
    if (control == CC_ComboBox && showsFocus(*option))
        FocusRing::paint(*painter, QRectF(option->rect), fieldRadius);
}

QSize DarkControlsStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                          const QWidget* widget) const
{
    const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
    return type == CT_CheckBox ? base + QSize(2 * checkRingRoom, 2 * checkRingRoom) : base;
}

QRect DarkControlsStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const bool checkBoxPart = element == SE_CheckBoxIndicator || element == SE_CheckBoxContents ||
                              element == SE_CheckBoxClickRect || element == SE_CheckBoxFocusRect;
    if (!button || !checkBoxPart)
        return QProxyStyle::subElementRect(element, option, widget);
    QStyleOptionButton inner(*button);
    inner.rect = button->rect.adjusted(checkRingRoom, checkRingRoom, -checkRingRoom, -checkRingRoom);
    return QProxyStyle::subElementRect(element, &inner, widget);
}

bool DarkControlsStyle::showsFocus(const QStyleOption& option)
{
    return (option.state & State_HasFocus) && (option.state & State_Enabled);
}

void DarkControlsStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // Hovering shows on the capsule.
    if (qobject_cast<QPushButton*>(widget))
        widget->setAttribute(Qt::WA_Hover);
}

void DarkControlsStyle::applyToApplication()
{
    QApplication::setStyle(new DarkControlsStyle);
    QApplication::setPalette(DarkAppearance::palette());
}

} // namespace kestrelink
