/*
 * Passes on Qt's application state changes as one plain signal, sent only when the new state is
 * active. The shared instance is made and connected on first use.
 */
#include "app/ui/ApplicationActivation.h"

#include <QGuiApplication>

namespace kestrelink {

ApplicationActivation& ApplicationActivation::shared()
{
    static ApplicationActivation* instance = [] {
        // The first call has to come after the application object exists: the instance is made
        // only once, and without a QGuiApplication it gets no connection.
        auto* activation = new ApplicationActivation(QCoreApplication::instance());
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QObject::connect(application, &QGuiApplication::applicationStateChanged, activation,
                             [activation](Qt::ApplicationState state) {
                                 if (state == Qt::ApplicationActive)
                                     activation->notifyBecameActive();
                             });
        }
        return activation;
    }();
    return *instance;
}

ApplicationActivation::ApplicationActivation(QObject* parent)
    : QObject(parent)
{
}

void ApplicationActivation::notifyBecameActive()
{
    Q_EMIT becameActive();
}

} // namespace kestrelink
