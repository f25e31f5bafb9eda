/*
 * Turns the cloud service's JSON answers into typed records and writes a session back to JSON for
 * storage. The record readers follow one path: parseObject refuses what is not a JSON object, a
 * JsonObjectReader pulls the fields, and its ok() is asked before anything is returned, so a
 * caller gets a whole record or none. Both session readers share readSessionFields, which keeps
 * the service's form and the stored form alike. cloudServiceFailure works differently: it reads
 * the body of a failed request and has a fixed sentence to fall back on.
 */
#include "core/cloud/CloudRecords.h"

#include "core/common/Graphemes.h"
#include "core/common/JsonObjectReader.h"
#include "core/common/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace kestrelink {

namespace {

// Out of line: inlined into every caller, GCC 12 takes the variant's strings for uninitialised.
[[gnu::noinline]] std::unexpected<CloudError> answerError(const QString& detail)
{
    return std::unexpected<CloudError>(CloudFormatError{CloudFormatError::Kind::answer, detail});
}

// `what` names the record in the error text. A valid JSON array is refused just like broken text,
// because isObject() is false for both.
std::expected<QJsonObject, CloudError> parseObject(QByteArrayView data, const QString& what)
{
    QJsonParseError parseError;
    // A text that starts with a byte order mark keeps it: an id or a revision goes back to
    // the service exactly as it came.
    const QJsonDocument document = parseJsonText(data.toByteArray(), &parseError);
    if (!document.isObject())
        return answerError(QStringLiteral("%1: not a JSON object (%2)").arg(what, parseError.errorString()));
    return document.object();
}

// Whether a text can go back to the service as an HTTP header value as it stands. A line
// break in it would end the header and start one the service never sent.
bool isHeaderValue(const QString& text)
{
    // Tab is the one character below 0x20 that is let through. An empty text passes, since none_of
    // is true for an empty range.
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f;
    });
}

struct SessionFields {
    QString token;
    QString accountID;
    QString email;
    double expiresAt = 0;
};

// Problems stay in the reader instead of being returned, so the caller must check ok() before it
// uses the fields.
SessionFields readSessionFields(JsonObjectReader& reader)
{
    SessionFields fields;
    fields.token = reader.string(QLatin1StringView("token"));
    if (!isHeaderValue(fields.token))
        reader.fail(QStringLiteral("\"token\" holds a control character."));
    fields.accountID = reader.string(QLatin1StringView("accountID"));
    fields.email = reader.string(QLatin1StringView("email"));
    fields.expiresAt = reader.number(QLatin1StringView("expiresAt"));
    return fields;
}

} // namespace

std::expected<CloudLoginChallenge, CloudError> CloudLoginChallenge::fromJson(QByteArrayView data)
{
    const auto object = parseObject(data, QStringLiteral("sign-in challenge"));
    if (!object)
        return std::unexpected(object.error());
    JsonObjectReader reader(*object, QStringLiteral("sign-in challenge"));
    CloudLoginChallenge challenge;
    challenge.id = reader.string(QLatin1StringView("id"));
    challenge.pollSecret = reader.string(QLatin1StringView("pollSecret"));
    challenge.expiresAt = reader.number(QLatin1StringView("expiresAt"));
    if (!reader.ok())
        return answerError(reader.error());
    return challenge;
}

std::expected<CloudLibrarySession, CloudError> CloudLibrarySession::fromServiceJson(QByteArrayView data,
                                                                                   const QString& service)
{
    const auto object = parseObject(data, QStringLiteral("session"));
    if (!object)
        return std::unexpected(object.error());
    JsonObjectReader reader(*object, QStringLiteral("session"));
    const SessionFields fields = readSessionFields(reader);
    if (!reader.ok())
        return answerError(reader.error());
    // The origin comes from the caller, not from the answer: a "service" key in the body has no
    // effect.
    return CloudLibrarySession{fields.token, fields.accountID, fields.email, fields.expiresAt, service};
}

std::optional<CloudLibrarySession> CloudLibrarySession::fromStoredJson(QByteArrayView data)
{
    const auto object = parseObject(data, QStringLiteral("stored session"));
    if (!object)
        return std::nullopt;
    JsonObjectReader reader(*object, QStringLiteral("stored session"));
    const SessionFields fields = readSessionFields(reader);
    const QString service = reader.string(QLatin1StringView("service"));
    // A "service" that is present but empty is refused as well, since the token would then be tied
    // to no origin.
    if (!reader.ok() || service.isEmpty())
        return std::nullopt;
    return CloudLibrarySession{fields.token, fields.accountID, fields.email, fields.expiresAt, service};
}

std::optional<QByteArray> CloudLibrarySession::toStoredJson() const
{
    // JSON has no form for infinity or NaN. Qt would write null instead, and fromStoredJson would
    // later refuse the item for its missing number.
    if (!std::isfinite(expiresAt))
        return std::nullopt;
    const QJsonObject object{{QStringLiteral("token"), token},
                             {QStringLiteral("accountID"), accountID},
                             {QStringLiteral("email"), email},
                             {QStringLiteral("expiresAt"), expiresAt},
                             {QStringLiteral("service"), service}};
    return compactJsonText(QJsonDocument(object));
}

std::expected<CloudEntryPage, CloudError> CloudEntryPage::fromJson(QByteArrayView data)
{
    const auto object = parseObject(data, QStringLiteral("listing page"));
    if (!object)
        return std::unexpected(object.error());
    JsonObjectReader reader(*object, QStringLiteral("listing page"));
    const QJsonArray entries = reader.array(QLatin1StringView("entries"));
    CloudEntryPage page;
    page.nextCursor = reader.optionalString(QLatin1StringView("nextCursor"));
    // Checked before the loop, so that a missing "entries" is reported as an error and not taken
    // for an empty page.
    if (!reader.ok())
        return answerError(reader.error());
    page.entries.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // The index counts from 0: a fault in the third entry is reported under "listed item 2".
        const QString what = QStringLiteral("listed item %1").arg(i);
        if (!entries[i].isObject())
            return answerError(what + QStringLiteral(": not an object."));
        JsonObjectReader item(entries[i].toObject(), what);
        CloudLibraryItem listed;
        listed.id = item.string(QLatin1StringView("id"));
        listed.revision = item.string(QLatin1StringView("revision"));
        listed.title = item.string(QLatin1StringView("title"));
        listed.recordedAt = item.number(QLatin1StringView("recordedAt"));
        listed.updatedAt = item.number(QLatin1StringView("updatedAt"));
        // Each item has its own reader, so the error names the item at fault. Returning here drops
        // the items already collected.
        if (!item.ok())
            return answerError(item.error());
        page.entries.append(std::move(listed));
    }
    return page;
}

std::expected<QString, CloudError> cloudSavedRevision(QByteArrayView data)
{
    const auto object = parseObject(data, QStringLiteral("saved entry"));
    if (!object)
        return std::unexpected(object.error());
    JsonObjectReader reader(*object, QStringLiteral("saved entry"));
    const QString revision = reader.string(QLatin1StringView("revision"));
    // A revision that could not go back in a header is refused on arrival, not when a later
    // request needs it.
    if (!isHeaderValue(revision))
        reader.fail(QStringLiteral("\"revision\" holds a control character."));
    if (!reader.ok())
        return answerError(reader.error());
    return revision;
}

CloudServiceFailure cloudServiceFailure(QByteArrayView body, qint64 status)
{
    const QString fallback = QStringLiteral("Cloud request failed. Please retry.");
    const QJsonDocument document = parseJsonText(body.toByteArray());
    if (!document.isObject() || document.object().isEmpty())
        return {fallback, status};
    const QJsonObject object = document.object();
    // One value that is not text rules out the whole body: {"error":"Quota reached","code":7}
    // gives the fallback although its "error" is readable. The status is passed on either way.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isString())
            return {fallback, status};
    }
    // A missing "error" gives an empty text here, which the next check catches. The trimming
    // serves only that check; the message keeps its own blanks.
    const QString message = object.value(QLatin1StringView("error")).toString();
    // An empty or blank "error" would leave the user an empty failure line.
    if (message.trimmed().isEmpty())
        return {fallback, status};
    // A sentence for one line of the page, not a document.
    return {shortenedText(message, 500), status};
}

// With `longest` 5, "abcdefgh" is first cut to "abcde", then loses its last character and becomes
// "abcd…", five units in all. The last character goes even when the cut left it whole, because the
// cut text alone does not show whether it was split. A first character that is itself longer than
// the limit leaves just "…". `longest` must be at least 1, or there is no character to remove.
QString shortenedText(const QString& text, qsizetype longest)
{
    if (text.size() <= longest)
        return text;
    // Whole characters only: the last one the cut may have split goes.
    QStringList characters = splitGraphemes(text.left(longest));
    characters.removeLast();
    return characters.join(QString()) + QChar(0x2026);
}

} // namespace kestrelink
