#include "core/settings/AppGroup.h"

#include "core/common/Logging.h"
#include "core/settings/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

namespace kestrelink::AppGroup {

std::optional<QUrl> url(const QString& path)
{
    const QUrl result(urlScheme() + QStringLiteral("://") + path, QUrl::StrictMode);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

UserDefaults& defaults()
{
    static UserDefaults* suite = new UserDefaults(identifier());
    // The suite is a file beside the application's own; a place that cannot hold it (taken by
    // a folder, or no folder can be made) means sharing cannot work.
    const QFileInfo file(suite->filePath());
    if (file.isDir() || !QDir().mkpath(file.absolutePath())) {
        qCCritical(Logger::appGroup()).noquote()
            << QStringLiteral("App Group '%1' unavailable — falling back to standard defaults; "
                              "app↔keyboard sharing will not work.").arg(identifier());
        return UserDefaults::standard();
    }
    return *suite;
}

} // namespace kestrelink::AppGroup
