/*
 * Declares a settings page that is one widget holding a form, a model and pointers to its
 * controls. The accessors return these pointers as they stand, so a control that was not built
 * comes back as null. The page keeps its own SettingsPageServices object, and refresh() takes no
 * arguments, so what it shows has to come from the members.
 */
#pragma once

#include "app/settings/SettingsPageServices.h"

#include <QWidget>

#include <map>

class QComboBox;
class QLabel;

namespace kestrelink {

class ActivityIndicator;
class ChoiceRow;
class DictationMicrophonePanel;
class DictationPaneModel;
class SettingsForm;
class SettingsSection;
class StatusLabel;
class ToggleSwitch;

// The Dictation settings page: the dictation shortcut and a microphone check, AI clean-up and
// its style, the transcription model, and whether the key of that model's provider is stored.
class DictationPane : public QWidget {
    Q_OBJECT
public:
    explicit DictationPane(const SettingsPageServices& services, QWidget* parent = nullptr);
    ~DictationPane() override;

    DictationPaneModel& model() const { return *m_model; }
    SettingsForm& form() const { return *m_form; }
    QLabel* shortcutText() const { return m_shortcut; }
    DictationMicrophonePanel* microphonePanel() const { return m_microphone; }
    ToggleSwitch* cleanupToggle() const { return m_cleanup; }
    QComboBox* stylePicker() const { return m_style; }
    QLabel* styleDescription() const { return m_description; }
    QLabel* styleExample() const { return m_example; }
    // Looks the id up with at(): one that has no row throws std::out_of_range instead of returning
    // null.
    ChoiceRow* modelRow(const QString& modelID) const { return m_modelRows.at(modelID); }
    SettingsSection* keySection() const { return m_keySection; }
    StatusLabel* keyStatus() const { return m_keyStatus; }
    ActivityIndicator* keyProgress() const { return m_keyProgress; }

private:
    void refresh();

    SettingsPageServices m_services;
    // Has no initialiser, and neither has m_form, so the constructor must set both before model()
    // or form() dereferences them.
    DictationPaneModel* m_model;
    SettingsForm* m_form;
    QLabel* m_shortcut = nullptr;
    DictationMicrophonePanel* m_microphone = nullptr;
    SettingsSection* m_cleanupSection = nullptr;
    ToggleSwitch* m_cleanup = nullptr;
    QWidget* m_styleRow = nullptr;
    QComboBox* m_style = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_example = nullptr;
    // Keyed by model id, the string that modelRow() takes.
    std::map<QString, ChoiceRow*> m_modelRows;
    SettingsSection* m_keySection = nullptr;
    StatusLabel* m_keyStatus = nullptr;
    ActivityIndicator* m_keyProgress = nullptr;
};

} // namespace kestrelink
