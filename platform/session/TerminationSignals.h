#pragma once

#include <QObject>

class QSocketNotifier;

namespace kestrelink::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the UI thread, so that a termination
// runs the program's own quit path instead of ending the process mid-save. One instance per
// process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_installed; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace kestrelink::platform
