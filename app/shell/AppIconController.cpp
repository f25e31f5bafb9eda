/*
 * Turns a style into an image from the application's resources and sets it as the window icon. The
 * style comes from the settings on construction and from apply() later, which also announces and
 * stores it. Both paths end in applyCurrentIcon(), which reads only m_style.
 */
#include "app/shell/AppIconController.h"

#include "core/common/Logging.h"
#include "core/shell/ShellSettings.h"

#include <QApplication>
#include <QFile>

namespace kestrelink {

AppIconController::AppIconController(ShellSettings* settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_style(appIconStyleFromStored(settings ? settings->appIconStyle() : std::nullopt))
{
}

QString AppIconController::resourcePath(const QString& imageName)
{
    return QStringLiteral(":/appicons/") + imageName + QStringLiteral(".svg");
}

QIcon AppIconController::iconFor(AppIconStyle style)
{
    const QString path = resourcePath(appIconAssetName(style));
    // A QIcon made from a missing path is still not null, so the file is checked here;
    // applyCurrentIcon() relies on isNull().
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QIcon AppIconController::previewFor(AppIconStyle style)
{
    const QString path = resourcePath(appIconPreviewName(style));
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

void AppIconController::applyCurrentIcon() const
{
    const QIcon icon = iconFor(m_style);
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

void AppIconController::apply(AppIconStyle style)
{
    // Set before the signal, so a slot that reads style() already gets the new choice.
    m_style = style;
    Q_EMIT styleChanged(style);
    if (m_settings)
        m_settings->setAppIconStyle(rawValue(style));
    else
        qCWarning(Logger::app(), "Settings are not available; the icon style is not kept");
    applyCurrentIcon();
}

} // namespace kestrelink
