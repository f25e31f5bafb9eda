#pragma once

#include "core/ai/TranscriptionResult.h"
#include "core/net/HttpClient.h"
#include "core/settings/KeychainService.h"

#include <QFuture>
#include <QUrl>

namespace kestrelink {

// Qwen's speech model: the recording travels inline as a base64 data URL in one non-streamed
// chat-completions request, and the transcript comes back as the assistant's message.
class QwenTranscriptionService {
public:
    // The largest recording whose base64 text stays under 10,000,000 characters.
    static constexpr qint64 maximumFileSize = 7'499'997;

    static QUrl defaultBaseURL();

    explicit QwenTranscriptionService(KeychainService& keychain = KeychainService::shared(),
                                      HttpClient& client = HttpClient::shared(),
                                      QUrl baseURL = defaultBaseURL());

    // Returns at once. No language is sent; the model id goes unchanged.
    QFuture<TranscriptResult> transcribe(const QString& audioFile, const QString& model) const;

    // The data URL's content type, by the name's extension in any letter case.
    static QByteArray contentType(const QString& fileName);
    static TranscriptResult readAnswer(const HttpResponse& response);

private:
    KeychainService& m_keychain;
    HttpClient& m_client;
    QUrl m_baseURL;
};

} // namespace kestrelink
