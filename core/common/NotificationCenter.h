#pragma once

#include <QObject>
#include <QString>

namespace kestrelink {

// Named notifications between long-lived services ("hotkeyChanged", "recordingThemeChanged"…).
// Delivery is synchronous: a listener has reacted before `post` returns, so a shortcut change
// reaches the hotkey service before the next event is handled. Main thread only.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& shared();

    void post(const QString& name);

Q_SIGNALS:
    void posted(const QString& name);
};

} // namespace kestrelink
