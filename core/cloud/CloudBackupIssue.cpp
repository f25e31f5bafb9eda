/*
 * Turns the error of a failed backup into a kind of problem and the sentence shown for it. The
 * kind is settled first and the sentence is picked from it. An error that matches no case becomes
 * a retry and keeps its own message.
 */
#include "core/cloud/CloudBackupIssue.h"

#include "core/common/PlatformTexts.h"
#include "core/library/LibraryEntryText.h"

namespace kestrelink {

namespace {

CloudBackupIssue::Kind classify(const CloudError& error)
{
    using Kind = CloudBackupIssue::Kind;
    // Other file errors match nothing below and end as a retry.
    if (const auto* file = error.as<CloudFileError>(); file && file->isNoSuchFile())
        return Kind::missingFile;
    if (const auto* failure = error.as<CloudManifestFailure>(); failure && *failure == CloudManifestFailure::missingAudio)
        return Kind::missingFile;
    if (const auto* service = error.as<CloudServiceFailure>()) {
        if (service->status == 401)
            return Kind::signIn;
        // The status alone is not enough: a 409 whose message lacks this exact text falls through
        // to retry.
        if (service->status == 409 && service->message.contains(QLatin1StringView("full (10 GB)")))
            return Kind::storageFull;
        if (service->status == 412)
            return Kind::conflict;
    }
    return Kind::retry;
}

QString detailOf(CloudBackupIssue::Kind kind, const CloudError& error)
{
    switch (kind) {
    case CloudBackupIssue::Kind::missingFile:
        return PlatformTexts::cloudBackupAudioMissing();
    case CloudBackupIssue::Kind::storageFull:
        return QStringLiteral("The cloud reported that your 10 GB storage limit is full.");
    case CloudBackupIssue::Kind::signIn:
        return QStringLiteral("Your cloud session expired. Sign out and sign in again.");
    case CloudBackupIssue::Kind::conflict:
        return QStringLiteral("It was changed on another computer after this one last backed it up, so its cloud "
                              "copy was not replaced.");
    case CloudBackupIssue::Kind::retry:
        break;
    }
    return error.message();
}

} // namespace

// Members are initialised in the order the header declares them, so `kind` must stay declared
// before `detail`, which is worked out from it.
CloudBackupIssue::CloudBackupIssue(const LibraryEntrySummary& entry, const CloudError& error, const QTimeZone& zone)
    : id(entry.id), title(displayTitle(entry, zone)), date(entry.date), kind(classify(error)),
      detail(detailOf(kind, error))
{
}

} // namespace kestrelink
