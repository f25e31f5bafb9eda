/*
 * Answers both kinds of update check without looking anything up: the background one writes a log
 * line, the one the user asks for opens a message box built from the three static texts. m_dialog
 * remembers the open box between requests.
 */
#include "app/shell/UpdateService.h"

#include "core/common/Logging.h"

#include <QMessageBox>

namespace kestrelink {

UpdateService::UpdateService(QObject* parent)
    : QObject(parent)
{
}

QString UpdateService::dialogTitle()
{
    return QStringLiteral("Check for Updates");
}

QString UpdateService::dialogText()
{
    return QStringLiteral("Kestrelink is updated by your system's package manager.");
}

QString UpdateService::dialogDetail()
{
    return QStringLiteral("Use your system's software updater to install the latest version.");
}

void UpdateService::checkInBackground()
{
    qCInfo(Logger::app(), "Update check skipped; updates come from the package manager");
}

QMessageBox* UpdateService::checkForUpdates(QWidget* parent)
{
    // A second request while the explanation shows brings the same dialog forward.
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return m_dialog;
    }
    auto* box = new QMessageBox(QMessageBox::Information, dialogTitle(), dialogText(),
                                QMessageBox::Ok, parent);
    box->setInformativeText(dialogDetail());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box deletes itself on close and the QPointer then turns null, so the next request builds
    // a new box instead of using a dead one.
    m_dialog = box;
    // open() returns at once, unlike exec(), so the caller gets the box while it still shows.
    box->open();
    box->raise();
    box->activateWindow();
    return box;
}

} // namespace kestrelink
