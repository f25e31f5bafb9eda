#pragma once

#include "core/ai/TranscriptionResult.h"
#include "core/net/HttpClient.h"
#include "core/settings/KeychainService.h"

#include <QFuture>
#include <QUrl>

#include <optional>

namespace kestrelink {

// OpenAI's audio transcription: the whole recording in one multipart upload, one JSON answer.
class OpenAITranscriptionService {
public:
    static QUrl defaultBaseURL();

    explicit OpenAITranscriptionService(KeychainService& keychain = KeychainService::shared(),
                                        HttpClient& client = HttpClient::shared(),
                                        QUrl baseURL = defaultBaseURL());

    // Returns at once. The model id is sent unchanged; the language only when given.
    QFuture<TranscriptResult> transcribe(const QString& audioFile, const QString& model,
                                         const std::optional<QString>& language) const;

    // The file part's content type, by the name's extension in any letter case.
    static QByteArray contentType(const QString& fileName);
    // The file name as it may stand in a quoted multipart header.
    static QString safeFileName(const QString& fileName);
    // The multipart body: the text fields in order, then the file part, then the closing line.
    static QByteArray multipartBody(const QByteArray& boundary, const QList<std::pair<QByteArray, QString>>& fields,
                                    const QString& fileName, const QByteArray& fileBytes);
    static TranscriptResult readAnswer(const HttpResponse& response);

private:
    KeychainService& m_keychain;
    HttpClient& m_client;
    QUrl m_baseURL;
};

} // namespace kestrelink
