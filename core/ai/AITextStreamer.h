#pragma once

#include "core/ai/AICallProfile.h"
#include "core/ai/AIImageAttachment.h"
#include "core/ai/AIProvider.h"
#include "core/ai/TextStream.h"
#include "core/ai/TranscriptionResult.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelink {

// What features need of the AI layer for text: one streamed answer from a chosen provider
// and model. The service manager is the real one; tests script their own.
class AITextStreamer {
public:
    virtual ~AITextStreamer() = default;
    virtual std::unique_ptr<TextStream> stream(const QString& prompt,
                                               const std::optional<AIImageAttachment>& image,
                                               AICallProfile profile, AIProvider provider,
                                               const QString& model) = 0;
};

// What features need of the AI layer for speech: the transcript of an audio file by a cloud
// transcription model, optionally in a given language.
class CloudTranscriber {
public:
    virtual ~CloudTranscriber() = default;
    virtual QFuture<TranscriptResult> transcribe(const QString& audioFile, const QString& model,
                                                 const std::optional<QString>& language) = 0;
};

} // namespace kestrelink
