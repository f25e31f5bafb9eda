#pragma once

#include "app/settings/SettingsPageServices.h"
#include "core/ai/AIProvider.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kestrelink {

class ChoiceRow;
class ModelChoiceBlock;
class ProviderPaneModel;
class SettingsForm;
class SettingsSection;
class SetupAudioSession;
class StatusLabel;

// The AI Provider settings page: one section per listed provider with its status, key field
// and, under the selected usable provider, the text model choice; the "Add Provider" menu;
// the connection test of the current choice; and where keys are kept. The guided setup
// shows the same page.
class ProviderPane : public QWidget {
    Q_OBJECT
public:
    // What one provider's section is made of; the key parts are absent for on-device.
    struct ProviderSection {
        SettingsSection* section = nullptr;
        ChoiceRow* radio = nullptr;
        QLabel* name = nullptr;
        StatusLabel* status = nullptr;
        QLabel* enterKey = nullptr;
        QPushButton* remove = nullptr;
        QLineEdit* keyField = nullptr;
        QPushButton* save = nullptr;
        QLabel* savedMark = nullptr;
        QLabel* saveFailed = nullptr;
        QPushButton* getKey = nullptr;
        QLabel* onDeviceStatus = nullptr;
        QWidget* modelRow = nullptr;
        ModelChoiceBlock* modelChoice = nullptr;
    };

    explicit ProviderPane(const SettingsPageServices& services, QWidget* parent = nullptr);
    ~ProviderPane() override;

    ProviderPaneModel& model() const { return *m_model; }
    SetupAudioSession& connectionTest() const { return *m_connectionTest; }
    SettingsForm& form() const { return *m_form; }
    const ProviderSection& section(AIProvider provider) const { return m_sections.at(provider); }
    QToolButton* addProviderButton() const { return m_addProvider; }
    QLabel* testDescription() const { return m_testDescription; }
    QPushButton* testButton() const { return m_testButton; }
    QPushButton* cancelTestButton() const { return m_cancelTest; }
    StatusLabel* testVerified() const { return m_verified; }
    StatusLabel* testFailure() const { return m_failure; }

    static QString sampleText();
    static QString sampleInstruction();

    // Opens the page at a cloud provider's key field: its section shows, as after a choice
    // in the "Add Provider" menu, and the field has the focus once the page is on screen.
    void showKeyEntry(AIProvider provider);
    // A key is being saved or removed; its host keeps the page open meanwhile.
    bool isWritingKey() const;

    // What the connection test says on this page when `error` is a missing key of `provider`;
    // none for other failures, which read as the provider layer words them.
    static std::optional<QString> keyTestFailure(const QString& error, AIProvider provider);

Q_SIGNALS:
    void keyWritingChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addProviderSection(AIProvider provider);
    void addConnectionTestSection();
    void runConnectionTest();
    void resetConnectionTest();
    void refresh();
    void refreshSection(AIProvider provider);
    void refreshConnectionTest();
    void focusKeyEntry();
    void revealKeyEntry();

    SettingsPageServices m_services;
    ProviderPaneModel* m_model;
    std::unique_ptr<SetupAudioSession> m_connectionTest;
    SettingsForm* m_form;
    std::map<AIProvider, ProviderSection> m_sections;
    SettingsSection* m_addSection = nullptr;
    QToolButton* m_addProvider = nullptr;
    QLabel* m_testDescription = nullptr;
    QPushButton* m_testButton = nullptr;
    QPushButton* m_cancelTest = nullptr;
    StatusLabel* m_verified = nullptr;
    StatusLabel* m_failure = nullptr;
    std::optional<AIProvider> m_keyEntry;
    // The key field brought into view, kept in view until the stored keys are all listed.
    QPointer<QLineEdit> m_revealedField;
    // The provider the last connection test ran with.
    AIProvider m_testedProvider = AIProvider::claude;
    // The failure the page shows.
    std::optional<QString> m_shownFailure;
    bool m_wasWritingKey = false;
    // The providers whose key is being saved or removed.
    std::map<AIProvider, bool> m_writingKey;
};

} // namespace kestrelink
