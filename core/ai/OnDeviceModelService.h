#pragma once

#include "core/ai/AIService.h"
#include "core/ai/SystemLanguageModel.h"

#include <QFuture>

#include <expected>
#include <memory>

namespace kestrelink {

// The on-device text model as a chat service: no key, no network. The answer arrives as
// cumulative snapshots, which are turned into the pieces every other service delivers.
class OnDeviceModelService : public AIService {
public:
    static constexpr double temperature = 0.2;
    static constexpr int maximumResponseTokens = 1900;
    static constexpr int tokenMargin = 128;
    static constexpr int inputTokenCap = 1900;
    static constexpr int assumedContextSize = 4096;
    // Where the model cannot count tokens, prompts of this many characters are refused.
    static constexpr int characterLimit = 1700;

    static const QString& transformationInstructions();
    static const QString& writingInstructions();

    explicit OnDeviceModelService(std::shared_ptr<SystemLanguageModel> model = SystemLanguageModel::systemDefault());

    AIProvider provider() const override { return AIProvider::appleOnDevice; }
    // The image and the profile are not used; the model must be the catalog's on-device id.
    std::unique_ptr<TextStream> stream(const QString& prompt, const std::optional<AIImageAttachment>& image,
                                       AICallProfile profile, const QString& model) const override;

    OnDeviceModelAvailability availability() const { return m_model->availability(); }
    // Warms the model up with the transformation instructions when it is available.
    QFuture<void> prewarm() const;

    // The instructions for a prompt: a prompt that carries a text to edit after the marker
    // gets the transformation instructions.
    static const QString& instructionsFor(const QString& prompt);
    // Refuses an input that would not leave room for the answer.
    static std::expected<void, AIServiceError> checkInputLength(const SystemLanguageModel& model,
                                                                const QString& prompt, const QString& instructions);
    // The part of `snapshot` not yet delivered after `previous`.
    static QString pieceFor(const QString& previous, const QString& snapshot);
    static AIServiceError mapError(const SystemModelError& error);

private:
    std::shared_ptr<SystemLanguageModel> m_model;
};

} // namespace kestrelink
