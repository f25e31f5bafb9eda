#include "app/ui/MenuClosing.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>

namespace kestrelink {

namespace {

// Meets every menu as it shows, wherever it was made, and closes it after its item ran.
class MenuCloser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* menu = qobject_cast<QMenu*>(watched))
                connect(menu, &QMenu::triggered, this, &MenuCloser::itemRan, Qt::UniqueConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void itemRan()
    {
        // A click has closed the menu before its item ran; close() as the click does, so that a
        // menu made to be deleted on closing is deleted.
        auto* menu = qobject_cast<QMenu*>(sender());
        if (menu && menu->isVisible())
            menu->close();
    }
};

} // namespace

void closeMenusWhenItemsRun()
{
    static QPointer<MenuCloser> closer;
    if (closer || !qApp)
        return;
    closer = new MenuCloser(qApp);
    qApp->installEventFilter(closer);
}

} // namespace kestrelink
