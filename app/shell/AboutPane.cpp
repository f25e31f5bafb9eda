#include "app/shell/AboutPane.h"

#include "app/shell/AppIconController.h"
#include "app/shell/UpdateService.h"
#include "app/shell/BuildInfo.h"
#include "core/common/AppInfo.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("—") : text;
}

} // namespace

AboutInfo AboutInfo::fromBuild()
{
    return AboutInfo{applicationVersion(), applicationBuildNumber(), QString()};
}

QString AboutPane::versionLine(const AboutInfo& info)
{
    // A build the packager gave no number (every build from source) shows none, rather than
    // a dash that reads like something missing.
    QString line = QStringLiteral("Version ") + orDash(info.shortVersion);
    // With version 1.2 and build 34 the line reads "Version 1.2 (34)"; with both empty it reads
    // "Version —".
    if (!info.buildVersion.isEmpty())
        line += QStringLiteral(" (") + info.buildVersion + QLatin1Char(')');
    return line;
}

AboutPane::AboutPane(AppIconController* appIcon, UpdateService* updates, AboutInfo info, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);

    m_icon = new QLabel(this);
    m_icon->setFixedSize(96, 96);
    m_icon->setScaledContents(true);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);

    auto* name = new QLabel(QStringLiteral("Kestrelink"), this);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.5);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    layout->addWidget(name, 0, Qt::AlignHCenter);

    m_version = new QLabel(versionLine(info), this);
    m_version->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_version, 0, Qt::AlignHCenter);

    layout->addSpacing(4);
    m_updateButton = new QPushButton(QStringLiteral("Check for Updates…"), this);
    layout->addWidget(m_updateButton, 0, Qt::AlignHCenter);
    connect(m_updateButton, &QPushButton::clicked, this, [this, updates] {
        if (updates)
            updates->checkForUpdates(window());
    });

    // fromBuild() leaves this text empty, so by default no label is made and m_copyright stays
    // null.
    if (!info.copyright.isEmpty()) {
        layout->addSpacing(12);
        m_copyright = new QLabel(info.copyright, this);
        QFont captionFont = m_copyright->font();
        captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
        m_copyright->setFont(captionFont);
        m_copyright->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(m_copyright, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);

    if (appIcon) {
        // The signal only tells of later changes, so the current style is drawn once by hand.
        showIcon(appIcon->style());
        connect(appIcon, &AppIconController::styleChanged, this, &AboutPane::showIcon);
    }
}

void AboutPane::showIcon(AppIconStyle style)
{
    const QIcon icon = AppIconController::iconFor(style);
    // The size is in logical pixels: on a screen with ratio 2 the icon is asked for 192 by 192
    // real ones and stays sharp.
    m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(QSize(96, 96), devicePixelRatioF()));
    m_icon->setProperty("assetName", appIconAssetName(style));
}

} // namespace kestrelink
