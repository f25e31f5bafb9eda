#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrelink {

// The error that an AI failure wraps: where it came from, its numeric code and the sentence
// that the user reads after "Network error: " or "Failed to parse response: ".
struct UnderlyingError {
    QString domain;
    int code = 0;
    QString description;

    // Raised when a successful answer's body ends before the provider said it was complete.
    static UnderlyingError streamInterrupted();

    friend bool operator==(const UnderlyingError&, const UnderlyingError&) = default;
};

// The one failure vocabulary of the AI layer; `errorDescription()` is what the user sees.
class AIServiceError {
public:
    enum class Kind {
        decodingError,
        networkError,
        apiError,
        invalidAPIKey,
        rateLimited,
        serverError,
        modelUnavailable,
        inputTooLong,
        unsupportedLanguage,
        modelError,
        noAPIKey,
        invalidResponse,
        invalidURL,
        requestEncodingFailed,
        modelBusy,
        // The key could not be read: the keyring stayed locked, or no keyring answers.
        keyringLocked,
        keyringUnavailable,
    };

    AIServiceError() = default;

    static AIServiceError decodingError(UnderlyingError error);
    static AIServiceError networkError(UnderlyingError error);
    static AIServiceError apiError(QString message);
    static AIServiceError invalidAPIKey(QString message);
    static AIServiceError rateLimited(std::optional<double> retryAfter);
    static AIServiceError serverError(int statusCode);
    static AIServiceError modelUnavailable(QString message);
    static AIServiceError inputTooLong(QString message);
    static AIServiceError unsupportedLanguage(QString message);
    static AIServiceError modelError(QString message);
    static AIServiceError noAPIKey();
    static AIServiceError invalidResponse();
    static AIServiceError invalidURL();
    static AIServiceError requestEncodingFailed();
    static AIServiceError modelBusy();
    static AIServiceError keyringLocked();
    static AIServiceError keyringUnavailable();

    Kind kind() const { return m_kind; }
    // The message of the message-carrying cases; empty for the others.
    const QString& message() const { return m_message; }
    // Seconds to wait, for `rateLimited`.
    std::optional<double> retryAfter() const { return m_retryAfter; }
    // The HTTP status, for `serverError`.
    int statusCode() const { return m_statusCode; }
    // The wrapped error, for `decodingError` and `networkError`.
    const UnderlyingError& underlying() const { return m_underlying; }

    QString errorDescription() const;
    bool isAPIKeyError() const;
    // What the user reads for a key the provider refused, whatever the provider's words.
    static QString refusedKeyText();
    // Whether `description` is what an API-key error says: where only the text was kept (a
    // failed chat answer), it still tells that the key is what to fix.
    static bool describesAPIKeyError(const QString& description);

    friend bool operator==(const AIServiceError&, const AIServiceError&) = default;

private:
    explicit AIServiceError(Kind kind) : m_kind(kind) {}
    static AIServiceError withMessage(Kind kind, QString message);

    Kind m_kind = Kind::invalidResponse;
    QString m_message;
    std::optional<double> m_retryAfter;
    int m_statusCode = 0;
    UnderlyingError m_underlying;
};

} // namespace kestrelink

Q_DECLARE_METATYPE(kestrelink::AIServiceError)
