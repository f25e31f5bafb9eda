/*
 * Turns login start on and off through one desktop file in the user's autostart folder. No state
 * is cached: status() reads the file anew on each call, and registering or unregistering replaces
 * or deletes that same file, so changes made outside the program are noticed. AutostartEntry
 * decides the file's name, its contents and whether the contents count as enabled.
 */
#include "platform/loginitem/AutostartLoginItem.h"

#include "core/shell/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace kestrelink::platform {

AutostartLoginItem::AutostartLoginItem(QString executablePath)
    : m_executablePath(std::move(executablePath))
{
}

QString AutostartLoginItem::entryPath() const
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config + QStringLiteral("/autostart/") + AutostartEntry::fileName();
}

LoginItem::Status AutostartLoginItem::status() const
{
    QFile file(entryPath());
    // A file that exists but can't be opened is reported as not registered, just like a missing
    // one.
    if (!file.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    return AutostartEntry::isEnabled(file.readAll()) ? Status::enabled : Status::notRegistered;
}

std::expected<void, QString> AutostartLoginItem::registerItem()
{
    const QString program = m_executablePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                       : m_executablePath;
    const auto contents = AutostartEntry::fileContents(program);
    if (!contents)
        return std::unexpected(QStringLiteral("The program's path cannot be written into a "
                                              "login entry."));
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return std::unexpected(QStringLiteral("The autostart folder could not be created."));
    // QSaveFile writes to a temporary file and puts it in place only on commit(), so an early
    // return below leaves an existing entry untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    if (file.write(*contents) != contents->size())
        return std::unexpected(file.errorString());
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

std::expected<void, QString> AutostartLoginItem::unregisterItem()
{
    QFile file(entryPath());
    // An entry that is already gone counts as success, so unregistering twice is harmless.
    if (!file.exists())
        return {};
    if (!file.remove())
        return std::unexpected(file.errorString());
    return {};
}

} // namespace kestrelink::platform
