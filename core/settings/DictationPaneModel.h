#pragma once

#include "core/ai/AIProvider.h"
#include "core/dictation/DictationStyle.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kestrelink {

class KeychainService;
class SettingsManager;

// What the Dictation settings page shows and decides without a screen: whether the API key
// of the transcription model's provider is stored, and the page's texts that depend on the
// settings. Belongs to one showing of the page. Main thread only.
class DictationPaneModel : public QObject {
    Q_OBJECT
public:
    DictationPaneModel(SettingsManager& settings, KeychainService& keychain, QObject* parent = nullptr);

    // None until the key store has answered for the current model's provider.
    std::optional<bool> hasTranscriptionKey() const { return m_hasTranscriptionKey; }
    // Asks the key store again. No question for the on-device model: it needs no key. An
    // answer that arrives after the model moved to another provider is dropped; one for
    // another model of the same provider holds for both and is kept. Runs when the page
    // appears, when the transcription model changes and each time the application becomes
    // active.
    void refreshTranscriptionKeyStatus();
    void selectModel(const QString& modelID);

    // The provider key section shows for every model but the on-device one.
    bool showsKeySection() const;
    QString keySectionHeader() const;
    QString keySectionFooter() const;
    QString cleanupFooter() const;

    // The name of the provider that serves `modelID`, the on-device name for none.
    static QString keyProviderName(const QString& modelID);
    static QString cleanupFooter(bool cleanupEnabled, DictationStyle style, AIProvider textProvider);
    // What the style makes of the spoken example.
    static QString styleExample(DictationStyle style);
    static QString spokenExample();

Q_SIGNALS:
    void changed();

private:
    SettingsManager& m_settings;
    KeychainService& m_keychain;
    std::optional<bool> m_hasTranscriptionKey;
};

} // namespace kestrelink
