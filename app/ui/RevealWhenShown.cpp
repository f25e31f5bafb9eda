#include "app/ui/RevealWhenShown.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>

namespace kestrelink {

namespace {

// Room kept below a message that comes into view, so that it does not sit on the very edge.
constexpr int revealMargin = 16;

class MessageRevealer : public QObject {
public:
    MessageRevealer(QScrollArea& area, QWidget& message)
        : QObject(&message)
        , m_area(&area)
    {
        message.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Sent to the message itself when it is shown, not when a parent shows it.
        if (event->type() == QEvent::ShowToParent && m_area && m_area->isVisible()) {
            // Later: whoever showed the message may still be changing its text and neighbours.
            QMetaObject::invokeMethod(
                this, [this, message = QPointer<QWidget>(static_cast<QWidget*>(watched))] { reveal(message); },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void reveal(QWidget* message)
    {
        if (!m_area || !message || !message->isVisible() || !m_area->isVisible())
            return;
        // The rows around the message take their new heights first, inner ones before the
        // ones that hold them, and then the area learns how far it scrolls.
        for (QWidget* holder = message->parentWidget(); holder && holder != m_area->viewport();
             holder = holder->parentWidget()) {
            if (QLayout* layout = holder->layout())
                layout->activate();
        }
        QEvent relayout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(m_area, &relayout);
        m_area->ensureWidgetVisible(message, 0, revealMargin);
    }

    QPointer<QScrollArea> m_area;
};

} // namespace

void revealWhenShown(QScrollArea& area, QWidget& message)
{
    new MessageRevealer(area, message);
}

} // namespace kestrelink
