#pragma once

#include <QObject>

namespace kestrelink::platform {

// Notices the Escape key wherever it is typed, without taking it from the window it was meant
// for. Watching only runs while active.
class EscapeKeyObserver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void escapePressed();
};

} // namespace kestrelink::platform
