#pragma once

#include <QString>

namespace kestrelink {

// Where backups are staged and restores are downloaded: in "<library>/.staging", on the
// library's own file system, so that a restored folder moves into the library by a rename,
// and gigabytes of chunks never fill a RAM-backed /tmp.
namespace CloudStagingFolders {

QString root(const QString& libraryFolder);
// A fresh path "Kestrelink-backup-" + upper-case UUID under the root; nothing is created.
QString newBackupFolder(const QString& libraryFolder);
// A fresh path "Kestrelink-restore-" + upper-case UUID under the root; nothing is created.
QString newRestoreFolder(const QString& libraryFolder);
// Removes the backup and restore folders an earlier run left behind (a crash, a kill).
// Call it before the first transfer of a run, never while one runs, and only from the process
// that holds the library: another one's transfers may be running there.
void sweepLeftovers(const QString& libraryFolder);

} // namespace CloudStagingFolders

} // namespace kestrelink
