/*
 * Replaces Qt's accessibility node for the application with one that appends the visible popups to
 * Qt's own list of windows. A factory makes the node when Qt asks for it, and an older plain node
 * is thrown away so that the factory gets its turn. Count, child and index all build on the same
 * order, Qt's windows first and popups after, and must keep agreeing on it.
 */
#include "app/ui/AccessiblePopups.h"

#include <QAccessibleObject>
#include <QApplication>
#include <QWidget>

namespace kestrelink {

namespace {

class ApplicationWithPopups : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(popups().size()); }

    QAccessibleInterface* child(int index) const override
    {
        // With two ordinary windows and one popup, index 2 is past Qt's range and becomes 0 in the
        // popup list.
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QWidget*> shown = popups();
        index -= windows;
        // The popup list is read afresh on each call, so an index taken before a popup closed can
        // be past the end and gives null.
        return index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (const int window = QAccessibleApplication::indexOfChild(child); window >= 0)
            return window;
        const QList<QWidget*> shown = popups();
        for (qsizetype at = 0; at < shown.size(); ++at) {
            // Compared by widget, the object behind the node; the result is the reverse of
            // child(), so the first popup after two windows is 2.
            if (shown[at] == child->object())
                return QAccessibleApplication::childCount() + int(at);
        }
        return -1;
    }

private:
    static QList<QWidget*> popups()
    {
        QList<QWidget*> shown;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->windowType() == Qt::Popup && window->isVisible())
                shown << window;
        }
        return shown;
    }
};

QAccessibleInterface* applicationInterface(const QString&, QObject* object)
{
    // Qt asks the factory about other objects too; null leaves those to the other factories.
    if (!object || object != QCoreApplication::instance())
        return nullptr;
    return new ApplicationWithPopups;
}

} // namespace

void listPopupsInAccessibilityTree()
{
    static const bool installed = [] {
        // Installed once however often the function is called, as each installation would add to
        // Qt's list of factories.
        QAccessible::installFactory(applicationInterface);
        return true;
    }();
    Q_UNUSED(installed);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Something may have asked for the application's node before: it is made again, this time
    // with the popups.
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    if (application && !dynamic_cast<ApplicationWithPopups*>(application)) {
        // Qt caches one node per object, so the old one has to go before the next query reaches
        // the factory.
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(application));
        QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    }
}

} // namespace kestrelink
