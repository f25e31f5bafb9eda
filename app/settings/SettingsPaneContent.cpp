/*
 * Hosts one settings page that exists only while it is shown: showEvent builds it through
 * makePage, and hideEvent drops it, so reopening starts with a new page. Four pages are built here
 * and the rest come from makers in the services. availablePanes lists the panes that have a page,
 * and pageMakers wraps each of those in a function that creates its host.
 */
#include "app/settings/SettingsPaneContent.h"

#include "app/settings/DictationPane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/ProviderPane.h"
#include "app/settings/QuickActionsPane.h"

#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

// Must agree with the switch in makePage: a pane named only here would be listed yet show an empty
// page.
bool isBuiltHere(SettingsPane pane)
{
    return pane == SettingsPane::general || pane == SettingsPane::provider || pane == SettingsPane::dictation ||
           pane == SettingsPane::quickActions;
}

} // namespace

SettingsPaneContent::SettingsPaneContent(SettingsPane pane, const SettingsPageServices& services,
                                         std::function<void(const QUuid&)> onReviewRecording, QWidget* parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_services(services)
    , m_onReviewRecording(std::move(onReviewRecording))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAccessibleName(SettingsPanes::title(pane));
}

SettingsPaneContent::~SettingsPaneContent() = default;

QList<SettingsPane> SettingsPaneContent::availablePanes(const SettingsPageServices& services)
{
    QList<SettingsPane> panes;
    for (const SettingsPane pane : SettingsPanes::allCases()) {
        const auto maker = services.otherPages.find(pane);
        if (isBuiltHere(pane) || (maker != services.otherPages.end() && maker->second))
            panes.append(pane);
    }
    return panes;
}

std::map<SettingsPane, std::function<QWidget*()>> SettingsPaneContent::pageMakers(
    const SettingsPageServices& services, std::function<void(const QUuid&)> onReviewRecording)
{
    std::map<SettingsPane, std::function<QWidget*()>> makers;
    for (const SettingsPane pane : availablePanes(services)) {
        // Each maker holds its own copy of the services and the callback, so it can outlive the
        // arguments; the objects the services point to must still exist when it runs.
        makers[pane] = [pane, services, onReviewRecording] {
            return new SettingsPaneContent(pane, services, onReviewRecording);
        };
    }
    return makers;
}

QWidget* SettingsPaneContent::makePage()
{
    switch (m_pane) {
    case SettingsPane::general: return new GeneralPane(m_services);
    case SettingsPane::provider: return new ProviderPane(m_services);
    case SettingsPane::dictation: return new DictationPane(m_services);
    case SettingsPane::quickActions: return new QuickActionsPane(m_services, QuickActionsPane::Title::shownByHost);
    case SettingsPane::readiness:
    case SettingsPane::progress:
    case SettingsPane::cloudLibrary:
    case SettingsPane::about:
        break;
    }
    // A pane without a maker gives null; the host then stays empty and tries again at its next
    // show.
    const auto maker = m_services.otherPages.find(m_pane);
    if (maker == m_services.otherPages.end() || !maker->second)
        return nullptr;
    // Only the cloud page may show a recording in the library.
    return maker->second(m_pane == SettingsPane::cloudLibrary ? m_onReviewRecording
                                                              : std::function<void(const QUuid&)>{});
}

void SettingsPaneContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page is still there after a minimised window returns; building again would add a second
    // one.
    if (m_page)
        return;
    m_page = makePage();
    if (m_page)
        layout()->addWidget(m_page);
}

void SettingsPaneContent::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window hides its widgets too (a spontaneous hide); the page stays then.
    if (event->spontaneous() || !m_page)
        return;
    // Later, not now: the page may be in the middle of the click that led here.
    m_page->hide();
    m_page->deleteLater();
    // Cleared at once, so that a show arriving before the deletion runs builds a new page instead
    // of keeping the doomed one.
    m_page = nullptr;
}

} // namespace kestrelink
