#pragma once

#include "core/ai/AIProvider.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// One transcription model offered for dictation and meetings.
struct DictationModelOption {
    QString id;
    QString displayName;
    QString detail;

    friend bool operator==(const DictationModelOption&, const DictationModelOption&) = default;
};

// The transcription models and which provider serves each.
namespace DictationModelCatalog {

inline QString defaultModelID() { return QStringLiteral("apple-on-device"); }
inline QString openAIDefaultModelID() { return QStringLiteral("gpt-4o-mini-transcribe"); }
inline QString qwenModelID() { return QStringLiteral("qwen3-asr-flash"); }

QList<DictationModelOption> options();
bool isKnownModel(const QString& id);
std::optional<AIProvider> provider(const QString& modelId);
// The transcription model to use for a stored id. `needsMigration` is true only until the
// one-time move away from the retired default has been recorded.
QString migratedModelID(const QString& stored, bool needsMigration);

} // namespace DictationModelCatalog

} // namespace kestrelink
