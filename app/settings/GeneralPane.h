#pragma once

#include "app/settings/SettingsPageServices.h"
#include "core/shortcuts/RegisteredHotkey.h"

#include <QWidget>

#include <map>

class QLabel;
class QPushButton;

namespace kestrelink {

class GeneralPaneModel;
class HotkeyRecorderView;
class SettingsForm;
class StatusLabel;
class ToggleSwitch;

// The General settings page: the application icon, meeting detection when it exists, the
// accessibility status, the three global shortcuts, automatic meeting summaries and launch at
// login. Its conflict marks and the accessibility answer belong to this showing of the page.
class GeneralPane : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPane(const SettingsPageServices& services, QWidget* parent = nullptr);
    ~GeneralPane() override;

    GeneralPaneModel& model() const { return *m_model; }
    SettingsForm& form() const { return *m_form; }
    HotkeyRecorderView* recorder(RegisteredHotkey row) const { return m_rows.at(row).recorder; }
    QLabel* shortcutWarning(RegisteredHotkey row) const { return m_rows.at(row).warning; }
    StatusLabel* accessibilityStatus() const { return m_accessibilityStatus; }
    QPushButton* openAccessibilitySettingsButton() const { return m_openSettings; }
    QLabel* accessibilityInstructions() const { return m_instructions; }
    ToggleSwitch* autoSummarizeToggle() const { return m_autoSummarize; }
    ToggleSwitch* launchAtLoginToggle() const { return m_launchAtLogin; }

    // The label of a shortcut row: an icon tile, the title and the subtitle.
    static QWidget* shortcutLabel(const QString& symbol, const QString& title, const QString& subtitle);

private:
    struct ShortcutRow {
        HotkeyRecorderView* recorder = nullptr;
        QLabel* warning = nullptr;
    };

    void addPermissionsSection();
    void addShortcutsSection();
    void refresh();

    SettingsPageServices m_services;
    GeneralPaneModel* m_model;
    SettingsForm* m_form;
    std::map<RegisteredHotkey, ShortcutRow> m_rows;
    StatusLabel* m_accessibilityStatus = nullptr;
    QPushButton* m_openSettings = nullptr;
    QLabel* m_instructions = nullptr;
    ToggleSwitch* m_autoSummarize = nullptr;
    ToggleSwitch* m_launchAtLogin = nullptr;
};

} // namespace kestrelink
