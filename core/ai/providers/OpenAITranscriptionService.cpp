/*
 * Sends one recording to OpenAI as a multipart form and turns the JSON answer into trimmed text.
 * transcribe() fixes the URL and passes two steps to TranscriptionUpload::run(): a closure that
 * reads the file and builds the request, and readAnswer(), which judges the response. run() looks
 * up the key first and calls the closure on a worker thread, so the closure holds copies and does
 * not touch this object. The keychain and the client are held by reference and must outlive the
 * uploads they serve.
 */
#include "core/ai/providers/OpenAITranscriptionService.h"

#include "core/ai/providers/ProviderEndpoint.h"
#include "core/ai/providers/ProviderJson.h"
#include "core/ai/providers/TranscriptionUpload.h"
#include "core/common/Constants.h"
#include "core/common/JsonObjectReader.h"
#include "core/common/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace kestrelink {

QUrl OpenAITranscriptionService::defaultBaseURL()
{
    return baseOf(APIConstants::OpenAI::transcriptionsURL());
}

OpenAITranscriptionService::OpenAITranscriptionService(KeychainService& keychain, HttpClient& client, QUrl baseURL)
    : m_keychain(keychain)
    , m_client(client)
    , m_baseURL(std::move(baseURL))
{
}

QByteArray OpenAITranscriptionService::contentType(const QString& fileName)
{
    // suffix() is what follows the last dot, so "Take.1.M4A" gives "m4a". A name without a dot
    // gives an empty suffix and ends at the generic type.
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1StringView("m4a") || extension == QLatin1StringView("mp4"))
        return "audio/mp4";
    if (extension == QLatin1StringView("mp3"))
        return "audio/mpeg";
    if (extension == QLatin1StringView("wav"))
        return "audio/wav";
    if (extension == QLatin1StringView("webm"))
        return "audio/webm";
    return "application/octet-stream";
}

QString OpenAITranscriptionService::safeFileName(const QString& fileName)
{
    // A quote or a line break would end the header early and corrupt the whole body.
    QString name = fileName;
    // Each bad character becomes one underscore, so a"b.wav is sent as a_b.wav.
    for (QChar& c : name) {
        if (c == u'"' || c == u'\r' || c == u'\n')
            c = u'_';
    }
    return name;
}

// The boundary is passed without its leading dashes. Names and values are written unescaped, so a
// name must hold no quote or line break.
QByteArray OpenAITranscriptionService::multipartBody(const QByteArray& boundary,
                                                     const QList<std::pair<QByteArray, QString>>& fields,
                                                     const QString& fileName, const QByteArray& fileBytes)
{
    QByteArray body;
    // Room for the audio and about a kilobyte of headers spares repeated copies of a large buffer;
    // longer fields still fit, as the array grows.
    body.reserve(fileBytes.size() + 1024);
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\n";
        // The empty line ends the part's headers; without it the value would be read as another
        // header.
        body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
        body += value.toUtf8() + "\r\n";
    }
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + safeFileName(fileName).toUtf8() + "\"\r\n";
    body += "Content-Type: " + contentType(fileName) + "\r\n\r\n";
    body += fileBytes;
    // This line break belongs to the closing boundary, not to the audio. Without it the boundary
    // would not start on its own line and the file part would have no end.
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

TranscriptResult OpenAITranscriptionService::readAnswer(const HttpResponse& response)
{
    // Other 2xx codes are failures too: a 204 goes to mapStatus() and its body is not parsed as a
    // transcript.
    if (response.head.statusCode != 200)
        return std::unexpected(TranscriptionFailure{TranscriptionUpload::mapStatus(response.head.statusCode, response.body)});
    const auto object = parseJsonObject(response.body);
    if (!object)
        return std::unexpected(TranscriptionFailure{AIServiceError::decodingError(
            {QStringLiteral("json"), 0, QStringLiteral("The answer is not a JSON object.")})});
    JsonObjectReader reader(*object, QStringLiteral("transcription"));
    const QString text = reader.string(QLatin1StringView("text"));
    // The reader keeps its error until asked, so the text may be used only after this check.
    if (!reader.ok())
        return std::unexpected(TranscriptionFailure{AIServiceError::decodingError({QStringLiteral("json"), 0, reader.error()})});
    return TranscriptionUpload::trimmedTranscript(text);
}

QFuture<TranscriptResult> OpenAITranscriptionService::transcribe(const QString& audioFile, const QString& model,
                                                                 const std::optional<QString>& language) const
{
    const QUrl url = endpointOnBase(APIConstants::OpenAI::transcriptionsURL(), m_baseURL);
    auto prepare = [url, audioFile, model, language](const QString& key) -> std::expected<HttpRequest, TranscriptionFailure> {
        QList<std::pair<QByteArray, QString>> fields{{"model", model}, {"response_format", QStringLiteral("json")}};
        if (language)
            fields.append({"language", *language});
        // A fresh UUID makes a clash with the audio bytes practically impossible. The result is 9
        // + 36 = 45 characters, within the 70 that multipart allows.
        const QByteArray boundary = "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();

        QFile file(audioFile);
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(TranscriptionUpload::fileError(audioFile, file.errorString()));
        const QByteArray bytes = file.readAll();
        // readAll() returns whatever it got before a failure, so only this check keeps a cut-off
        // recording from being sent as a whole one.
        if (file.error() != QFileDevice::NoError)
            return std::unexpected(TranscriptionUpload::fileError(audioFile, file.errorString()));

        HttpRequest request;
        request.url = url;
        request.method = "POST";
        // The header must name the same boundary that multipartBody() writes, because the server
        // splits the body by it.
        request.headers = {{"Authorization", "Bearer " + key.toUtf8()},
                           {"Content-Type", "multipart/form-data; boundary=" + boundary}};
        // Only the last path component goes out, so the user's folders stay on the machine; its
        // extension also picks the part's content type.
        request.body = multipartBody(boundary, fields, QFileInfo(audioFile).fileName(), bytes);
        request.timeout = std::chrono::seconds(120);
        qCInfo(Logger::ai, "OpenAI transcription request model=%s", qUtf8Printable(model));
        return request;
    };
    return TranscriptionUpload::run(m_client, {&m_keychain, AIProvider::openai, QStringLiteral("OpenAI transcription")},
                                    std::move(prepare), &OpenAITranscriptionService::readAnswer);
}

} // namespace kestrelink
