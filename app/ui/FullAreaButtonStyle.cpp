/*
 * Dims a button through an opacity effect that its pressed and released signals drive.
 */
#include "app/ui/FullAreaButtonStyle.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>

namespace kestrelink {

void FullAreaButtonStyle::apply(QAbstractButton* button)
{
    auto* effect = new QGraphicsOpacityEffect(button);
    effect->setOpacity(1.0);
    button->setGraphicsEffect(effect);
    button->setCursor(Qt::PointingHandCursor);
    // A child label must not steal the click from the button's frame.
    const auto children = button->findChildren<QWidget*>();
    // Reaches only the descendants that exist now, so the content must be built before apply() is
    // called.
    for (QWidget* child : children)
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // With the effect as context, the connection ends when the effect is deleted, as when another
    // replaces it.
    QObject::connect(button, &QAbstractButton::pressed, effect,
                     [effect] { effect->setOpacity(pressedOpacity); });
    QObject::connect(button, &QAbstractButton::released, effect, [effect] { effect->setOpacity(1.0); });
}

double FullAreaButtonStyle::opacity(const QAbstractButton* button)
{
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect()))
        return effect->opacity();
    return 1.0;
}

} // namespace kestrelink
