/*
 * Names the staging folders of backups and restores and clears old ones. Each new path joins a
 * prefix and a random UUID. sweepLeftovers finds its targets by the same two prefixes, so changing
 * one would leave folders with the old name behind.
 */
#include "core/cloud/CloudStagingFolders.h"

#include "core/common/FileUtils.h"
#include "core/common/UuidText.h"

#include <QDir>
#include <QUuid>

namespace kestrelink::CloudStagingFolders {

namespace {

const QString backupPrefix = QStringLiteral("Kestrelink-backup-");
const QString restorePrefix = QStringLiteral("Kestrelink-restore-");

QString fresh(const QString& libraryFolder, const QString& prefix)
{
    return QDir(root(libraryFolder)).filePath(prefix + uuidText(QUuid::createUuid()));
}

} // namespace

QString root(const QString& libraryFolder)
{
    return QDir(libraryFolder).filePath(QStringLiteral(".staging"));
}

QString newBackupFolder(const QString& libraryFolder)
{
    return fresh(libraryFolder, backupPrefix);
}

QString newRestoreFolder(const QString& libraryFolder)
{
    return fresh(libraryFolder, restorePrefix);
}

void sweepLeftovers(const QString& libraryFolder)
{
    const QDir folder(root(libraryFolder));
    // Hidden and System widen the listing to entries that QDir would otherwise skip. Without a
    // staging folder the list is empty.
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name.startsWith(backupPrefix) || name.startsWith(restorePrefix))
            removeItemIgnoringErrors(folder.filePath(name));
    }
}

} // namespace kestrelink::CloudStagingFolders
