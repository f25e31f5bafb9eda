/*
 * Keeps one table that ties each transcription model to its provider and answers lookups from it.
 * The list for display, the provider lookup and the known-model test all read that table, so a new
 * row is enough to make a model selectable and recognised.
 */
#include "core/catalog/DictationModelCatalog.h"

#include "core/common/PlatformTexts.h"

namespace kestrelink::DictationModelCatalog {

namespace {

struct Entry {
    DictationModelOption option;
    AIProvider provider;
};

// Row order is the order options() returns. The table is filled on first use, and the platform
// texts in it are fetched only then.
const QList<Entry>& entries()
{
    static const QList<Entry> table{
        {{defaultModelID(), PlatformTexts::onDeviceTranscriptionName(),
          PlatformTexts::onDeviceTranscriptionDetail()},
         AIProvider::appleOnDevice},
        {{qwenModelID(), QStringLiteral("Qwen3 ASR Flash"),
          QStringLiteral("Multilingual cloud transcription using your Qwen key")},
         AIProvider::qwen},
        {{openAIDefaultModelID(), QStringLiteral("GPT-4o Mini Transcribe"),
          QStringLiteral("Fast cloud transcription for everyday dictation")},
         AIProvider::openai},
        {{QStringLiteral("gpt-4o-transcribe"), QStringLiteral("GPT-4o Transcribe"),
          QStringLiteral("Higher accuracy for difficult audio")},
         AIProvider::openai},
        {{QStringLiteral("whisper-1"), QStringLiteral("Whisper"),
          QStringLiteral("Classic Whisper transcription")},
         AIProvider::openai},
    };
    return table;
}

} // namespace

QList<DictationModelOption> options()
{
    QList<DictationModelOption> result;
    for (const Entry& entry : entries())
        result.append(entry.option);
    return result;
}

bool isKnownModel(const QString& id)
{
    return provider(id).has_value();
}

std::optional<AIProvider> provider(const QString& modelId)
{
    for (const Entry& entry : entries()) {
        // Ids are compared exactly, including case.
        if (entry.option.id == modelId)
            return entry.provider;
    }
    return std::nullopt;
}

QString migratedModelID(const QString& stored, bool needsMigration)
{
    // This must come before the known-model test, because "whisper-1" is still in the table. With
    // the flag set it becomes "gpt-4o-mini-transcribe"; with it clear, a user's own choice of
    // "whisper-1" stays.
    if (needsMigration && stored == QStringLiteral("whisper-1"))
        return openAIDefaultModelID();
    if (!isKnownModel(stored))
        return defaultModelID();
    return stored;
}

} // namespace kestrelink::DictationModelCatalog
