#pragma once

#include "core/settings/SettingsPane.h"

#include <QList>
#include <QWidget>

#include <map>
#include <optional>

class QButtonGroup;

namespace kestrelink {

class LibraryNavigation;
class SidebarButton;

// The sidebar while the library window shows settings, 310 points wide: "Back to library"
// and one button per settings page that exists, the page shown marked.
class SettingsSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 310;

    SettingsSidebar(LibraryNavigation& navigation, QList<SettingsPane> pages, QWidget* parent = nullptr);

    // The page shown for `requested`: itself when it exists, else the first that does.
    static std::optional<SettingsPane> shownPage(SettingsPane requested, const QList<SettingsPane>& pages);

    SidebarButton* backButton() const { return m_back; }
    SidebarButton* pageButton(SettingsPane pane) const;

private:
    void paneChanged();

    LibraryNavigation& m_navigation;
    QList<SettingsPane> m_pages;
    QButtonGroup* m_group;
    bool m_marking = false;
    SidebarButton* m_back;
    std::map<SettingsPane, SidebarButton*> m_buttons;
};

} // namespace kestrelink
