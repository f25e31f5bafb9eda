// The service's answer to a sign-in request. A challenge the reader accepts has an expiry that
// a poll loop can compare against, and the same answer read twice gives the same challenge.
#include "core/cloud/CloudRecords.h"
#include "fuzz/CloudAnswerCheck.h"

#include <cmath>

using kestrelink::CloudLoginChallenge;

KESTRELINK_FUZZ_TARGET(cloud_login)
{
    const auto challenge = CloudLoginChallenge::fromJson(input);
    if (!challenge) {
        kestrelink::fuzz::checkCloudRefusal(challenge.error(), check);
        return;
    }
    check.require(std::isfinite(challenge->expiresAt), QStringLiteral("an expiry that is no time"));
    const auto again = CloudLoginChallenge::fromJson(input);
    check.require(again && again->id == challenge->id && again->pollSecret == challenge->pollSecret
                      && again->expiresAt == challenge->expiresAt,
                  QStringLiteral("the answer reads otherwise the second time"));
}
