/*
 * Checks how a failed backup becomes something a user can read. CloudBackupIssue takes a library
 * entry and a CloudError, sorts the error into a kind and picks the sentence for it. It also
 * copies the id and date of the entry and gives it the title that displayTitle produces.
 */
#include "core/cloud/CloudBackupIssue.h"
#include "core/library/LibraryEntryText.h"
#include "tests/cloud/CloudFixtures.h"

#include <cerrno>

using namespace kestrelink;
using namespace kestrelink::test;

TEST(CloudBackupIssue, ClassifiesFailuresInOrderWithTheirSentences)
{
    using Kind = CloudBackupIssue::Kind;
    // Shared by two causes, a file that does not exist and one that is empty, because a retry
    // helps with neither.
    const QString missing = QStringLiteral("Audio is missing on this computer. Retrying backup cannot replace the missing file.");
    const CloudFileError denied{EACCES, QStringLiteral("/library/A/microphone.m4a"), QStringLiteral("opened")};
    const NetworkError offline{NetworkError::cannotConnectToHost, QStringLiteral("Connection refused")};
    // The order of the checks shows in the 401 row: its text speaks of full storage, yet the
    // status wins and the kind is signIn. For 409 the text decides, and case counts: "full (10
    // GB)" gives storageFull, while "FULL (10 GB)" falls through to retry with the service's own
    // words.
    const std::vector<std::tuple<const char*, CloudError, Kind, QString>> cases = {
        {"a file that is not there", CloudFileError{ENOENT, QStringLiteral("/x"), QStringLiteral("examined")}, Kind::missingFile, missing},
        {"an empty audio file", CloudManifestFailure::missingAudio, Kind::missingFile, missing},
        {"401 whatever it says", CloudServiceFailure{QStringLiteral("Storage full (10 GB)"), 401}, Kind::signIn,
         QStringLiteral("Your cloud session expired. Sign out and sign in again.")},
        {"409 with the storage text", CloudServiceFailure{QStringLiteral("Your cloud library is full (10 GB)."), 409},
         Kind::storageFull, QStringLiteral("The cloud reported that your 10 GB storage limit is full.")},
        {"409 with the text in other case", CloudServiceFailure{QStringLiteral("FULL (10 GB)"), 409}, Kind::retry,
         QStringLiteral("FULL (10 GB)")},
        {"409 with another text", CloudServiceFailure{QStringLiteral("Conflict."), 409}, Kind::retry, QStringLiteral("Conflict.")},
        {"412: changed on another computer", CloudServiceFailure{QStringLiteral("This entry changed in the cloud."), 412},
         Kind::conflict,
         QStringLiteral("It was changed on another computer after this one last backed it up, so its cloud copy was "
                        "not replaced.")},
        {"a recording still running", CloudManifestFailure::unstableRecording, Kind::retry,
         QStringLiteral("Backup will start when recording and transcription have finished.")},
        {"another file-system failure", denied, Kind::retry, denied.description()},
        {"a transport failure", offline, Kind::retry, QStringLiteral("Connection refused")},
    };
    const LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a")});
    for (const auto& [name, error, kind, detail] : cases) {
        const CloudBackupIssue issue(entry, error);
        EXPECT_EQ(issue.kind, kind) << name;
        EXPECT_EQ(issue.detail, detail) << name;
        // Building the issue twice from the same input must give equal values, so equality cannot
        // depend on anything made up per object.
        EXPECT_EQ(issue, CloudBackupIssue(entry, error)) << name;
    }
    EXPECT_TRUE(denied.description().contains(QStringLiteral("microphone.m4a")));
}

TEST(CloudBackupIssue, NamesTheEntryAsTheLibraryShowsIt)
{
    LibraryEntry entry = finishedEntry();
    // Without a stored title the name has to come from the rest of the entry, and it must still
    // not be empty.
    entry.title.clear();
    entry.transcript = QStringLiteral("[00:00] Quarterly numbers look good");
    // The same fixed zone goes to the issue and to displayTitle, so the comparison does not depend
    // on the time zone of the machine.
    const QTimeZone zone(QByteArrayLiteral("UTC"));
    const CloudBackupIssue issue(entry, CloudManifestFailure::corruptAudio, zone);
    EXPECT_EQ(issue.id, entry.id);
    EXPECT_EQ(issue.date, entry.date);
    EXPECT_EQ(issue.title, displayTitle(entry, zone));
    EXPECT_FALSE(issue.title.isEmpty());
}
