#pragma once

#include "core/cloud/CloudError.h"
#include "core/library/LibraryEntrySummary.h"

#include <QString>
#include <QTimeZone>
#include <QUuid>

namespace kestrelink {

// An entry that a backup pass could not back up: which one, what kind of problem and the
// sentence the user reads. Kept in memory only.
struct CloudBackupIssue {
    // `conflict`: the service refused the upload because the entry changed on another
    // computer since this one last stored it (412); retrying cannot help, the user chooses.
    enum class Kind { missingFile, storageFull, signIn, retry, conflict };

    CloudBackupIssue() = default;
    // Classifies the failure the pass met for `entry`; never fails. `zone` only shapes a
    // title made from the entry's date.
    CloudBackupIssue(const LibraryEntrySummary& entry, const CloudError& error,
                     const QTimeZone& zone = QTimeZone::systemTimeZone());

    QUuid id;
    QString title;
    double date = 0; // seconds since 2001-01-01 00:00:00 UTC
    Kind kind = Kind::retry;
    QString detail;

    friend bool operator==(const CloudBackupIssue&, const CloudBackupIssue&) = default;
};

} // namespace kestrelink
