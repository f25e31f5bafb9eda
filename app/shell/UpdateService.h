#pragma once

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

namespace kestrelink {

// Updates of this program come from the system's package manager. The service never
// downloads or installs anything: a background check only logs, and a check the user asks
// for says where updates come from.
class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates CONSTANT)
public:
    explicit UpdateService(QObject* parent = nullptr);

    bool canCheckForUpdates() const { return true; }

    void checkInBackground();
    // Shows the explanation; returns the dialog (it deletes itself when closed).
    QMessageBox* checkForUpdates(QWidget* parent = nullptr);

    static QString dialogTitle();
    static QString dialogText();
    static QString dialogDetail();

private:
    QPointer<QMessageBox> m_dialog;
};

} // namespace kestrelink
