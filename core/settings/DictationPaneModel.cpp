/*
 * Derives the texts and choices of the Dictation page from the settings and keeps one piece of
 * state of its own: the key store's answer for the current transcription provider. Selecting a
 * model only writes the setting; the settings' signal then leads back here, clears the answer and
 * asks again. The reply comes later and is announced through changed(). The texts are worked out
 * on each call, so the page has to read them again after that signal.
 */
#include "core/settings/DictationPaneModel.h"

#include "core/catalog/DictationModelCatalog.h"
#include "core/common/FutureDelivery.h"
#include "core/common/PlatformTexts.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"

namespace kestrelink {

DictationPaneModel::DictationPaneModel(SettingsManager& settings, KeychainService& keychain, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keychain(keychain)
{
    // The status is cleared before the general changed() goes out, so a page that redraws on it
    // does not pair the new model with the former answer. Nothing is asked at construction: the
    // status stays empty until the first refresh.
    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& property) {
        if (property == QLatin1String("selectedDictationModel"))
            refreshTranscriptionKeyStatus();
        Q_EMIT changed();
    });
}

void DictationPaneModel::refreshTranscriptionKeyStatus()
{
    // Dropped and announced before the question is put, so the page shows "not known yet" while
    // the store is working.
    m_hasTranscriptionKey.reset();
    Q_EMIT changed();
    const std::optional<AIProvider> asked = DictationModelCatalog::provider(m_settings.selectedDictationModel());
    // A model without a provider ends here too, like the on-device one, and the status stays
    // empty.
    if (!asked || *asked == AIProvider::appleOnDevice)
        return;
    deliverTo(this, m_keychain.hasAPIKeyAsync(*asked), [this, asked](bool present) {
        // The setting is read again at delivery because the model may have changed while the store
        // was working; `asked` still holds the provider the answer is about.
        if (DictationModelCatalog::provider(m_settings.selectedDictationModel()) != asked)
            return;
        m_hasTranscriptionKey = present;
        Q_EMIT changed();
    });
}

void DictationPaneModel::selectModel(const QString& modelID)
{
    m_settings.setSelectedDictationModel(modelID);
}

bool DictationPaneModel::showsKeySection() const
{
    return m_settings.selectedDictationModel() != DictationModelCatalog::defaultModelID();
}

QString DictationPaneModel::keyProviderName(const QString& modelID)
{
    return displayName(DictationModelCatalog::provider(modelID).value_or(AIProvider::appleOnDevice));
}

QString DictationPaneModel::keySectionHeader() const
{
    return keyProviderName(m_settings.selectedDictationModel()) + QStringLiteral(" Key");
}

QString DictationPaneModel::keySectionFooter() const
{
    return QStringLiteral("Cloud transcription sends each stopped recording directly to ")
        + keyProviderName(m_settings.selectedDictationModel())
        + QStringLiteral(" using your API key. Configure it on the AI Provider page.");
}

QString DictationPaneModel::cleanupFooter() const
{
    return cleanupFooter(m_settings.dictationCleanupEnabled(), m_settings.dictationStyle(),
                         m_settings.selectedProvider());
}

QString DictationPaneModel::cleanupFooter(bool cleanupEnabled, DictationStyle style, AIProvider textProvider)
{
    // Tested first: with cleanup off, neither the style nor the text provider has any influence on
    // the sentence.
    if (!cleanupEnabled)
        return QStringLiteral("Dictation inserts the raw transcript exactly as transcribed.");
    // Lower case, because the name lands in the middle of a sentence.
    const QString styleName = displayName(style).toLower();
    if (textProvider == AIProvider::appleOnDevice)
        return PlatformTexts::dictationCleanedUpOnDevice(styleName);
    return QStringLiteral("Speak naturally — your transcript is cleaned up (fillers removed, grammar fixed, ")
        + styleName + QStringLiteral(" style) before it's inserted. Uses your ") + displayName(textProvider)
        + QStringLiteral(" key.");
}

QString DictationPaneModel::spokenExample()
{
    return QStringLiteral("You say: “um send the draft today and uh review it tomorrow”");
}

QString DictationPaneModel::styleExample(DictationStyle style)
{
    // Without a default case a compiler can warn when a style is added and has no example. The
    // empty text below serves only a value outside the listed styles.
    switch (style) {
    case DictationStyle::clean: return QStringLiteral("Send the draft today and review it tomorrow.");
    case DictationStyle::email: return QStringLiteral("Please send the draft today and review it tomorrow.");
    case DictationStyle::message: return QStringLiteral("Send the draft today, then review it tomorrow.");
    case DictationStyle::notes: return QStringLiteral("• Send the draft today.\n• Review it tomorrow.");
    }
    return {};
}

} // namespace kestrelink
