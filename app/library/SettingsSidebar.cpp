#include "app/library/SettingsSidebar.h"

#include "app/library/LibraryControls.h"
#include "core/library/LibraryNavigation.h"

#include <QVBoxLayout>

namespace kestrelink {

SettingsSidebar::SettingsSidebar(LibraryNavigation& navigation, QList<SettingsPane> pages, QWidget* parent)
    : QWidget(parent), m_navigation(navigation), m_pages(std::move(pages))
{
    setFixedWidth(sidebarWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    m_back = new SidebarButton(QStringLiteral("chevron.left"), QStringLiteral("Back to library"), this);
    column->addWidget(m_back);
    column->addSpacing(18);
    connect(m_back, &QAbstractButton::clicked, this, [this] { m_navigation.setShowingSettings(false); });
    for (const SettingsPane pane : SettingsPanes::allCases()) {
        if (!m_pages.contains(pane))
            continue;
        auto* button = new SidebarButton(SettingsPanes::icon(pane), SettingsPanes::title(pane), this);
        button->setCheckable(true);
        column->addWidget(button);
        m_buttons[pane] = button;
        connect(button, &QAbstractButton::clicked, this, [this, pane] {
            m_navigation.setSettingsPane(pane);
            paneChanged(); // a press on the shown page keeps it marked
        });
    }
    column->addStretch();
    connect(&m_navigation, &LibraryNavigation::settingsPaneChanged, this, &SettingsSidebar::paneChanged);
    paneChanged();
}

std::optional<SettingsPane> SettingsSidebar::shownPage(SettingsPane requested, const QList<SettingsPane>& pages)
{
    if (pages.contains(requested))
        return requested;
    for (const SettingsPane pane : SettingsPanes::allCases()) {
        if (pages.contains(pane))
            return pane;
    }
    return std::nullopt;
}

SidebarButton* SettingsSidebar::pageButton(SettingsPane pane) const
{
    const auto found = m_buttons.find(pane);
    return found == m_buttons.end() ? nullptr : found->second;
}

void SettingsSidebar::paneChanged()
{
    const auto shown = shownPage(m_navigation.settingsPane(), m_pages);
    for (const auto& [pane, button] : m_buttons)
        button->setChecked(shown == pane);
}

} // namespace kestrelink
