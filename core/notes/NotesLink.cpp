/*
 * Reduces a link target to a form that may be opened, or to an empty string. A web address passes
 * once it has a host, while a mail address is built anew, so that just its path and the first
 * subject and body carry over.
 */
#include "core/notes/NotesLink.h"

#include <QUrl>
#include <QStringList>
#include <QUrlQuery>

namespace kestrelink {

QString openableLink(const QString& target)
{
    const QUrl url(target.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.host().isEmpty() ? QString() : url.toString(QUrl::FullyEncoded);
    if (scheme != QLatin1String("mailto"))
        return {};
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(url.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    // Values stay percent-encoded from here to setQuery, so a %26 inside a subject cannot become a
    // separator that starts another field.
    const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyEncoded);
    QStringList kept;
    for (const QString& key : {QStringLiteral("subject"), QStringLiteral("body")}) {
        // Keys are matched as mail programs match them, whatever their case; the first counts.
        for (const auto& [name, value] : items) {
            if (name.compare(key, Qt::CaseInsensitive) == 0) {
                kept.append(key + QLatin1Char('=') + value);
                break;
            }
        }
    }
    if (!kept.isEmpty())
        mail.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
    return mail.toString(QUrl::FullyEncoded);
}

} // namespace kestrelink
