#pragma once

#include "platform/tray/DBusMenuExporter.h"

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QDBusMessage;
class QDBusServiceWatcher;
class QMenu;

namespace kestrelink::platform {

// A tray icon shown through the status-notifier watcher of a desktop panel, with the menu the
// panel draws exported by `DBusMenuExporter`. Qt asks for the watcher once, when the process
// makes its first tray icon, and embeds an XEmbed icon for good when the panel has not
// registered it yet (as at login, when the program may start before the panel). This item
// follows the watcher instead: it registers whenever a watcher with a host runs, the first
// time or after a panel restart, and says when it is shown through one.
// Every question to the bus is asked without waiting for its answer.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierItem(QMenu& menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Takes the item's bus name and follows the watcher from then on.
    void start();

    // Whether a watcher has the item, so a panel shows it.
    bool isRegistered() const { return m_registered; }
    QString serviceName() const { return m_service; }

    void setIcon(const QImage& image);
    void setToolTip(const QString& text);

    // What the item answers for its properties (the adaptor reads them).
    const QImage& image() const { return m_image; }
    QString toolTip() const { return m_toolTip; }

    static const QString menuPath;

Q_SIGNALS:
    void registeredChanged(bool registered);
    // A panel that draws no menu itself asks for it at this place on the screen.
    void menuRequested(QPoint at);
    void iconChanged();
    void toolTipChanged();

private Q_SLOTS:
    void registerWithWatcher();

private:
    void requestName();
    void followWatcher();
    void askWhetherAHostRuns();
    void setRegistered(bool registered);
    // Calls `answered` with the reply once it comes, on this thread.
    void callAsync(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answered);

    QDBusConnection m_connection;
    QString m_service;
    DBusMenuExporter m_exporter;
    QDBusServiceWatcher* m_watcher = nullptr;
    QImage m_image;
    QString m_toolTip;
    bool m_named = false;
    bool m_registered = false;
};

} // namespace kestrelink::platform
