#include "app/library/SettingsSidebar.h"

#include "app/library/LibraryControls.h"
#include "app/ui/AccessibleRole.h"
#include "core/library/LibraryNavigation.h"

#include <QButtonGroup>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace kestrelink {

SettingsSidebar::SettingsSidebar(LibraryNavigation& navigation, QList<SettingsPane> pages, QWidget* parent)
    : QWidget(parent), m_navigation(navigation), m_pages(std::move(pages)), m_group(new QButtonGroup(this))
{
    m_group->setExclusive(true);
    setAccessibleRole(*this, QAccessible::List);
    setAccessibleName(QStringLiteral("Settings"));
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
        setAccessibleRole(*button, QAccessible::ListItem);
        button->setCheckable(true);
        m_group->addButton(button);
        column->addWidget(button);
        m_buttons[pane] = button;
        // Whatever checks the button switches the page: a click, Space, the arrow keys within
        // the group or an accessibility "toggle". The exclusive group keeps the shown page
        // marked when it is pressed again.
        connect(button, &QAbstractButton::toggled, this, [this, pane](bool checked) {
            if (checked && !m_marking)
                m_navigation.setSettingsPane(pane);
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
    // Marking the page shown for a request of a missing page must not turn it into the request.
    const QScopedValueRollback marking(m_marking, true);
    const auto shown = shownPage(m_navigation.settingsPane(), m_pages);
    for (const auto& [pane, button] : m_buttons)
        button->setChecked(shown == pane);
}

} // namespace kestrelink
