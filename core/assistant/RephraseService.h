#pragma once

#include "core/ai/AIProvider.h"
#include "core/ai/AIServiceError.h"
#include "core/ai/TextStream.h"

#include <QFuture>
#include <QString>

#include <expected>
#include <memory>

namespace kestrelink {

class AITextStreamer;

// Turns an instruction and a text, or a spoken writing request, into one request to the
// provider and model the caller names, and returns the finished text. Holds no state but the
// streamer it uses.
class RephraseService {
public:
    using Result = std::expected<QString, AIServiceError>;

    explicit RephraseService(AITextStreamer& manager);

    QFuture<Result> rephrase(const QString& instruction, const QString& text, AIProvider provider,
                             const QString& model);
    std::unique_ptr<TextStream> stream(const QString& instruction, const QString& text,
                                       AIProvider provider, const QString& model);
    QFuture<Result> composeFromSpeech(const QString& spokenRequest, AIProvider provider,
                                      const QString& model);

    static QString rephrasePrompt(const QString& instruction, const QString& text);
    static QString composePrompt(const QString& spokenRequest);

    // Reads a stream to its end on the calling thread: the trimmed text, or the stream's
    // failure with nothing of what arrived before it. Cancelling the future stops the stream.
    static QFuture<Result> collect(std::unique_ptr<TextStream> stream);

private:
    AITextStreamer* m_manager;
};

} // namespace kestrelink
