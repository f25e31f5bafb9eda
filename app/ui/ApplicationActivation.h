#pragma once

#include <QObject>

namespace kestrelink {

// The one signal that says the application became active again: a window of ours took the
// focus while none had it. Views that show state the user may change elsewhere (permissions,
// keys, the login item) read it again then. Tests emit it with `notifyBecameActive`.
class ApplicationActivation : public QObject {
    Q_OBJECT
public:
    // Follows the application's state; created with the application object's lifetime.
    static ApplicationActivation& shared();

    explicit ApplicationActivation(QObject* parent = nullptr);

    void notifyBecameActive();

Q_SIGNALS:
    void becameActive();
};

} // namespace kestrelink
