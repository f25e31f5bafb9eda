#include "app/ui/MenuFocus.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

namespace kestrelink {

namespace {

// Watches one menu: whether it was opened without the pointer, and when it is on screen.
class MenuFocusWatch : public QObject {
public:
    explicit MenuFocusWatch(QMenu& menu)
        : QObject(&menu)
        , m_menu(menu)
    {
        menu.installEventFilter(this);
        // A pointer that opened the menu picks its item itself.
        connect(&menu, &QMenu::aboutToShow, this,
                [this] { m_fromKeyboard = QGuiApplication::mouseButtons() == Qt::NoButton; });
        connect(&menu, &QMenu::aboutToHide, qApp, [] {
            // Once the menu is gone and what its item started has moved the focus, if it did.
            QTimer::singleShot(0, qApp, [] {
                QWidget* focus = QApplication::focusWidget();
                if (!focus || QApplication::activePopupWidget())
                    return;
                QAccessibleEvent event(focus, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            });
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Shown, maybe only after the desktop's opening effect: the first item becomes current
        // once the menu has settled.
        if (watched == &m_menu && event->type() == QEvent::Show && m_fromKeyboard)
            QTimer::singleShot(0, this, [this] { selectFirstItem(); });
        return QObject::eventFilter(watched, event);
    }

private:
    void selectFirstItem()
    {
        if (!m_menu.isVisible() || m_menu.activeAction())
            return;
        for (QAction* item : m_menu.actions()) {
            if (!item->isSeparator() && item->isVisible() && item->isEnabled()) {
                m_menu.setActiveAction(item);
                return;
            }
        }
    }

    QMenu& m_menu;
    bool m_fromKeyboard = false;
};

} // namespace

void moveFocusIntoMenuWhenOpened(QMenu& menu)
{
    new MenuFocusWatch(menu);
}

} // namespace kestrelink
