// A signed-in session, read both as the service's poll answer and as the keyring keeps it.
// A session the service issued must be stored and read back unchanged (else the user is
// signed out at the next start), and so must one read from the keyring. Its token goes out in
// the "Authorization" header of every request, so it must be a header value as it stands.
#include "core/cloud/CloudRecords.h"
#include "fuzz/CloudAnswerCheck.h"

using kestrelink::CloudLibrarySession;

namespace {

void checkStoredRoundTrip(const CloudLibrarySession& session, const QString& what, kestrelink::fuzz::Check& check)
{
    check.require(kestrelink::fuzz::isHeaderValue(session.token), what + QStringLiteral(": a token that cannot be a header value"));
    const auto stored = session.toStoredJson();
    check.require(stored.has_value(), what + QStringLiteral(": the session cannot be stored"));
    if (!stored)
        return;
    const auto reread = CloudLibrarySession::fromStoredJson(*stored);
    check.require(reread && *reread == session, what + QStringLiteral(": the stored session reads as another"));
}

} // namespace

KESTRELINK_FUZZ_TARGET(cloud_session)
{
    const QString service = QStringLiteral("https://cloud.example.com:443");
    const auto issued = CloudLibrarySession::fromServiceJson(input, service);
    if (issued) {
        check.require(issued->service == service, QStringLiteral("the session names another origin"));
        checkStoredRoundTrip(*issued, QStringLiteral("issued"), check);
    } else {
        kestrelink::fuzz::checkCloudRefusal(issued.error(), check);
    }

    const auto kept = CloudLibrarySession::fromStoredJson(input);
    if (!kept)
        return;
    check.require(!kept->service.isEmpty(), QStringLiteral("a kept session without its origin"));
    check.require(issued.has_value(), QStringLiteral("a kept session that the service's reader refuses"));
    if (issued) {
        CloudLibrarySession same = *issued;
        same.service = kept->service;
        check.require(same == *kept, QStringLiteral("the kept session reads otherwise than the service's"));
    }
    checkStoredRoundTrip(*kept, QStringLiteral("kept"), check);
}
