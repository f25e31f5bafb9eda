#pragma once

#include "app/settings/SettingsPageServices.h"
#include "core/settings/SettingsPane.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>

namespace kestrelink {

// The content of one settings page, as the library window's settings mode shows it. The page
// is built each time it comes on screen and destroyed when it leaves (another page chosen,
// settings left, the window closed), so its test stops and its answers and timers go with it;
// showing it again builds it afresh. Minimising the window keeps it.
class SettingsPaneContent : public QWidget {
    Q_OBJECT
public:
    // `onReviewRecording` goes to the cloud page only.
    SettingsPaneContent(SettingsPane pane, const SettingsPageServices& services,
                        std::function<void(const QUuid&)> onReviewRecording = {}, QWidget* parent = nullptr);
    ~SettingsPaneContent() override;

    SettingsPane pane() const { return m_pane; }
    // The page now on screen; none while hidden.
    QWidget* page() const { return m_page; }

    // The pages that exist with these services: the four built here, then those whose
    // feature has brought a maker, in sidebar order.
    static QList<SettingsPane> availablePanes(const SettingsPageServices& services);
    // One maker per existing page, for the library window's settings mode.
    static std::map<SettingsPane, std::function<QWidget*()>> pageMakers(
        const SettingsPageServices& services, std::function<void(const QUuid&)> onReviewRecording);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makePage();

    SettingsPane m_pane;
    SettingsPageServices m_services;
    std::function<void(const QUuid&)> m_onReviewRecording;
    QPointer<QWidget> m_page;
};

} // namespace kestrelink
