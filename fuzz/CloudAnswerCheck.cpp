/*
 * Holds a refused cloud answer to its error kind, its logged reason and its fixed user sentence,
 * and tests text for characters a header value cannot carry.
 */
#include "fuzz/CloudAnswerCheck.h"

namespace kestrelink::fuzz {

void checkCloudRefusal(const CloudError& error, Check& check)
{
    const auto* format = error.as<CloudFormatError>();
    check.require(format && format->kind == CloudFormatError::Kind::answer,
                  QStringLiteral("a refusal that is no answer format error: ") + error.message());
    // The reason below is read through this pointer, which is null for another error type.
    if (!format)
        return;
    check.require(!format->detail.trimmed().isEmpty(), QStringLiteral("a refusal without a reason"));
    check.require(error.message() == QStringLiteral("The cloud library's answer could not be read."),
                  QStringLiteral("a refusal shows the user another sentence: ") + error.message());
    check.require(error.status() == 0, QStringLiteral("a refusal with a service status"));
}

bool isHeaderValue(const QString& text)
{
    for (const QChar c : text) {
        // Only control codes are turned down; characters above 0x7f pass.
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace kestrelink::fuzz
