#pragma once

#include "core/shell/AppIconStyle.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrelink {

class AppIconController;
class UpdateService;

// What the About page shows of the build. Empty version texts show as "—"; an empty
// copyright shows no line at all.
struct AboutInfo {
    QString shortVersion;
    QString buildVersion;
    QString copyright;

    static AboutInfo fromBuild();
};

// The About page of the settings: the icon of the current style, the product name, the
// version and build, the update button and the copyright line.
class AboutPane : public QWidget {
    Q_OBJECT
public:
    AboutPane(AppIconController* appIcon, UpdateService* updates, AboutInfo info = AboutInfo::fromBuild(),
              QWidget* parent = nullptr);

    static QString versionLine(const AboutInfo& info);

    QLabel* iconLabel() const { return m_icon; }
    QLabel* versionLabel() const { return m_version; }
    QLabel* copyrightLabel() const { return m_copyright; }
    QPushButton* updateButton() const { return m_updateButton; }

private:
    void showIcon(AppIconStyle style);

    QLabel* m_icon;
    QLabel* m_version;
    QLabel* m_copyright = nullptr;
    QPushButton* m_updateButton;
};

} // namespace kestrelink
