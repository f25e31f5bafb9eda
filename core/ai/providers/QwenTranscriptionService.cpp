/*
 * Transcribes a recording through Qwen's chat completions by placing the audio in the JSON body.
 * transcribe() gives TranscriptionUpload::run() a closure that checks the key and the file,
 * encodes the audio and builds the request on a worker thread; readAnswer() then takes the
 * transcript from the first choice. Both the size limit and the checks for an empty recording
 * apply before anything is sent.
 */
#include "core/ai/providers/QwenTranscriptionService.h"

#include "core/ai/providers/ProviderEndpoint.h"
#include "core/ai/providers/ProviderJson.h"
#include "core/ai/providers/TranscriptionUpload.h"
#include "core/common/Constants.h"
#include "core/common/JsonObjectReader.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace kestrelink {

QUrl QwenTranscriptionService::defaultBaseURL()
{
    return baseOf(APIConstants::Qwen::chatCompletionsURL());
}

QwenTranscriptionService::QwenTranscriptionService(KeychainService& keychain, HttpClient& client, QUrl baseURL)
    : m_keychain(keychain)
    , m_client(client)
    , m_baseURL(std::move(baseURL))
{
}

// Only wav and mp3 have types of their own. Any other extension, or none, is labelled audio/mp4.
QByteArray QwenTranscriptionService::contentType(const QString& fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1StringView("wav"))
        return "audio/wav";
    if (extension == QLatin1StringView("mp3"))
        return "audio/mpeg";
    return "audio/mp4";
}

TranscriptResult QwenTranscriptionService::readAnswer(const HttpResponse& response)
{
    if (response.head.statusCode != 200)
        return std::unexpected(TranscriptionFailure{TranscriptionUpload::mapStatus(response.head.statusCode, response.body)});
    const auto decodingFailure = [](const QString& description) {
        return std::unexpected(TranscriptionFailure{AIServiceError::decodingError({QStringLiteral("json"), 0, description})});
    };
    const auto object = parseJsonObject(response.body);
    if (!object)
        return decodingFailure(QStringLiteral("The answer is not a JSON object."));
    JsonObjectReader reader(*object, QStringLiteral("transcription"));
    const QJsonArray choices = reader.array(QLatin1StringView("choices"));
    if (!reader.ok())
        return decodingFailure(reader.error());
    std::optional<QString> content;
    // Every choice must have the right shape, but only the first one supplies the transcript. A
    // malformed second choice therefore fails the whole answer even when the first is good.
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (!choices.at(i).isObject())
            return decodingFailure(QStringLiteral("A choice is not an object."));
        JsonObjectReader choiceReader(choices.at(i).toObject(), QStringLiteral("choice"));
        const auto message = choiceReader.optionalObject(QLatin1StringView("message"));
        // A missing message is not an error to the reader, so ok() can be true here; that case
        // needs a description of its own.
        if (!choiceReader.ok() || !message)
            return decodingFailure(choiceReader.ok() ? QStringLiteral("choice: \"message\" is missing.") : choiceReader.error());
        JsonObjectReader messageReader(*message, QStringLiteral("message"));
        const auto text = messageReader.optionalString(QLatin1StringView("content"));
        if (!messageReader.ok())
            return decodingFailure(messageReader.error());
        if (i == 0)
            content = text;
    }
    // Reached with an empty choices array, or when the first message has no content. Content that
    // is present but blank goes on and is reported as no audio captured.
    if (!content)
        return std::unexpected(TranscriptionFailure{AIServiceError::invalidResponse()});
    return TranscriptionUpload::trimmedTranscript(*content);
}

QFuture<TranscriptResult> QwenTranscriptionService::transcribe(const QString& audioFile, const QString& model) const
{
    const QUrl url = endpointOnBase(APIConstants::Qwen::chatCompletionsURL(), m_baseURL);
    auto prepare = [url, audioFile, model](const QString& key) -> std::expected<HttpRequest, TranscriptionFailure> {
        // run() has already dealt with a key that was not found; this stops one that was found but
        // is an empty string, before the file is opened.
        if (key.isEmpty())
            return std::unexpected(TranscriptionFailure{AIServiceError::noAPIKey()});

        QFile file(audioFile);
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(TranscriptionUpload::fileError(audioFile, file.errorString()));
        // The size is known before anything is read, so an oversized recording is refused
        // without holding it in memory.
        const qint64 size = file.size();
        // Base64 turns each 3 bytes, or a last partial group, into 4 characters. At the limit,
        // 7,499,997 / 3 * 4 = 9,999,996 characters; one byte more starts another group and gives
        // 10,000,000.
        if (size > maximumFileSize) {
            return std::unexpected(TranscriptionFailure{AIServiceError::apiError(QStringLiteral(
                "Recording is too large for Qwen. Use a shorter recording (under 7.5 MB) or another transcription model."))});
        }
        const QByteArray bytes = file.readAll();
        // This comes before the empty check, so a read that fails with no bytes is reported as a
        // file error and not as a silent recording.
        if (file.error() != QFileDevice::NoError)
            return std::unexpected(TranscriptionUpload::fileError(audioFile, file.errorString()));
        if (bytes.isEmpty())
            return std::unexpected(TranscriptionFailure{DictationError::noAudioCaptured});
        // The file may have grown between size() and readAll(), so the limit is tested again on
        // the bytes that would really be sent.
        if (bytes.size() > maximumFileSize) {
            return std::unexpected(TranscriptionFailure{AIServiceError::apiError(QStringLiteral(
                "Recording is too large for Qwen. Use a shorter recording (under 7.5 MB) or another transcription model."))});
        }

        // A file named take.wav gives "data:audio/wav;base64," followed by the encoded bytes.
        // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
        const QString dataURL = QStringLiteral("data:") + QString::fromLatin1(contentType(audioFile))
            + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
        const QJsonObject audioPart{{QStringLiteral("type"), QStringLiteral("input_audio")},
                                    {QStringLiteral("input_audio"), QJsonObject{{QStringLiteral("data"), dataURL}}}};
        // The audio part is the message's whole content, with no text prompt beside it. Streaming
        // is off because readAnswer() parses the body as one JSON object.
        const QJsonObject body{
            {QStringLiteral("model"), model},
            {QStringLiteral("messages"),
             QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("content"), QJsonArray{audioPart}}}}},
            {QStringLiteral("stream"), false},
            {QStringLiteral("asr_options"), QJsonObject{{QStringLiteral("enable_itn"), false}}},
        };
        HttpRequest request;
        request.url = url;
        request.method = "POST";
        request.headers = {{"Authorization", "Bearer " + key.toUtf8()}, {"Content-Type", "application/json"}};
        request.body = compactJson(body);
        request.timeout = std::chrono::seconds(120);
        return request;
    };
    return TranscriptionUpload::run(m_client, {&m_keychain, AIProvider::qwen, QStringLiteral("Qwen transcription")},
                                    std::move(prepare), &QwenTranscriptionService::readAnswer);
}

} // namespace kestrelink
