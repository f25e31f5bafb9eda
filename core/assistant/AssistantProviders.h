#pragma once

#include "core/ai/AIImageAttachment.h"
#include "core/ai/AIProvider.h"
#include "core/ai/TextStream.h"
#include "core/ai/TranscriptionResult.h"

#include <QFuture>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class AITextStreamer;
class CloudTranscriber;

// Reads the text of a screenshot for providers that cannot see images.
class ScreenshotTextSource {
public:
    virtual ~ScreenshotTextSource() = default;
    // The recognised text, or the user-facing description of why there is none.
    virtual QFuture<std::expected<QString, QString>> recognizeText(const AIImageAttachment& image) = 0;
};

// Transcribes a recorded file on this computer.
class OnDeviceFileTranscriber {
public:
    virtual ~OnDeviceFileTranscriber() = default;
    virtual QFuture<TranscriptResult> transcribe(const QString& audioFile) = 0;
};

// Where the assistant's answers come from: the selected provider and its assistant model.
struct AssistantModelChoice {
    AIProvider provider = AIProvider::claude;
    QString model;
};

// The stream provider of an assistant panel: each request goes to the current provider and
// assistant model with the assistant profile, with the screenshot when there is one. A
// provider that cannot read images gets the screenshot's recognised text instead.
class AssistantStreamProvider {
public:
    AssistantStreamProvider(AITextStreamer& manager, std::function<AssistantModelChoice()> choice,
                            std::optional<AIImageAttachment> screenshot = std::nullopt,
                            std::shared_ptr<ScreenshotTextSource> textSource = nullptr);

    std::unique_ptr<TextStream> operator()(const QString& requestText) const;

    static QString screenshotTextSuffix();

private:
    std::unique_ptr<TextStream> streamWithRecognisedText(const QString& requestText,
                                                         AssistantModelChoice choice) const;

    AITextStreamer* m_manager;
    std::function<AssistantModelChoice()> m_choice;
    std::optional<AIImageAttachment> m_screenshot;
    std::shared_ptr<ScreenshotTextSource> m_textSource;
};

// The dictation provider of an assistant panel: the on-device model id goes to the
// recognizer on this computer, every other model to cloud transcription without a language.
class AssistantDictationProvider {
public:
    AssistantDictationProvider(std::shared_ptr<OnDeviceFileTranscriber> onDevice,
                               CloudTranscriber& cloud);

    QFuture<TranscriptResult> operator()(const QString& audioFile, const QString& model) const;

private:
    std::shared_ptr<OnDeviceFileTranscriber> m_onDevice;
    CloudTranscriber* m_cloud;
};

} // namespace kestrelink
