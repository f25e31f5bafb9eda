// The answer to storing an entry: the new revision is exactly the text the service sent, and
// it can go back to the service as the "If-Match" header of the next upload unchanged.
#include "core/cloud/CloudRecords.h"
#include "core/common/JsonText.h"
#include "fuzz/CloudAnswerCheck.h"

#include <QJsonObject>

KESTRELINK_FUZZ_TARGET(cloud_revision)
{
    const auto revision = kestrelink::cloudSavedRevision(input);
    if (!revision) {
        kestrelink::fuzz::checkCloudRefusal(revision.error(), check);
        return;
    }
    // Read as the program reads its own files: a byte order mark that starts the text stays.
    const QJsonValue sent = kestrelink::parseJsonText(input.toByteArray()).object().value(QLatin1StringView("revision"));
    check.require(sent.isString() && sent.toString() == *revision, QStringLiteral("a revision the service did not send"));
    check.require(kestrelink::fuzz::isHeaderValue(*revision), QStringLiteral("a revision that cannot be a header value"));
}
