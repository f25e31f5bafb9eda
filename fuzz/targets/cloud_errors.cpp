// A failed answer of the cloud service: status and body as the reader gets them. The failure
// keeps the status and always reads as a sentence: the service's own "error" text only when
// the body is an object of text values, else the generic one.
#include "core/cloud/CloudRecords.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTarget.h"

#include <QJsonObject>

KESTRELINK_FUZZ_TARGET(cloud_errors)
{
    const kestrelink::HttpResponse answer = kestrelink::fuzz::httpAnswer(input);
    const kestrelink::CloudServiceFailure failure = kestrelink::cloudServiceFailure(answer.body, answer.head.statusCode);
    check.require(failure.status == answer.head.statusCode, QStringLiteral("the failure names another status"));
    check.require(!failure.message.trimmed().isEmpty(), QStringLiteral("the failure reads as nothing"));
    const QString generic = QStringLiteral("Cloud request failed. Please retry.");
    if (failure.message == generic)
        return;
    const auto document = kestrelink::fuzz::jsonDocument(answer.body);
    check.require(document && document->isObject(), QStringLiteral("a service text from a body that is no object"));
    if (!check.passed())
        return;
    const QJsonObject object = document->object();
    for (auto member = object.constBegin(); member != object.constEnd(); ++member)
        check.require(member->isString(), QStringLiteral("a service text from an object with other values"));
    check.require(object.value(QLatin1StringView("error")).toString() == failure.message,
                  QStringLiteral("a text the service did not send as its error"));
}
