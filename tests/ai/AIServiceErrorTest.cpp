/*
 * Pins the exact sentences AIServiceError shows a user and which errors count as API key errors.
 * The first test runs a table of one or more rows per kind of error, with some network rows built
 * through transferFailure() so that NetworkError's wording is covered on the way. The second looks
 * at how a rate limit's delay is rounded or left out. The sentences are compared whole, so a
 * change of wording has to be made here too.
 */
#include "core/ai/AIServiceError.h"
#include "core/net/NetworkError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrelink;

namespace {

struct TextCase {
    // Shown in the failure trace, to tell which row broke.
    const char* name;
    AIServiceError error;
    QString text;
    // Expected both from the error object and from its text alone.
    bool isAPIKeyError;
};

} // namespace

// What the transport wraps for a transfer that failed as Qt reported it.
UnderlyingError transferFailure(QNetworkReply::NetworkError error, const char* qtText)
{
    // Goes through the real NetworkError, so a row depends on its mapping as well: a connection
    // failure gets a sentence naming the host, while a handshake failure keeps the Qt text given
    // here.
    const NetworkError failure =
        NetworkError::fromReply(error, QString::fromLatin1(qtText), QStringLiteral("api.anthropic.com"));
    return {QString::fromLatin1(networkErrorDomain), int(failure.code), failure.description};
}

TEST(AIServiceError, EveryCaseHasItsSentence)
{
    // Built by hand, so its description appears unchanged as "Network error: Connection refused".
    // The same Qt text sent through transferFailure() comes out as "Couldn't connect to" the host,
    // with the advice added.
    const UnderlyingError refused{QStringLiteral("network"), -1004, QStringLiteral("Connection refused")};
    // Starts with a space because it is appended directly to the sentence before it.
    const QString checkConnection = QStringLiteral(" Check your internet connection, then try again.");
    const QString refusedKey = QStringLiteral("API key not accepted. Please check your API key in Settings.");
    // The expected text holds the description alone; the domain and the code 3 must not show up in
    // it.
    const UnderlyingError badJson{QStringLiteral("json"), 3, QStringLiteral("unterminated object")};
    // Three rows expect a key error: the two refused keys and the missing key. The others guard
    // against a sentence being taken for one by mistake, so a new kind of error needs its row here
    // with the right flag.
    const TextCase cases[] = {
        {"decoding", AIServiceError::decodingError(badJson), QStringLiteral("Failed to parse response: unterminated object"), false},
        {"network", AIServiceError::networkError(refused), QStringLiteral("Network error: Connection refused"), false},
        {"interrupted", AIServiceError::networkError(UnderlyingError::streamInterrupted()),
         QStringLiteral("Network error: The connection was interrupted before the response finished."), false},
        {"api", AIServiceError::apiError(QStringLiteral("overloaded")), QStringLiteral("API error: overloaded"), false},
        {"no network: host not found",
         AIServiceError::networkError(transferFailure(QNetworkReply::HostNotFoundError, "Host api.anthropic.com not found")),
         QStringLiteral("Network error: Couldn't reach api.anthropic.com.") + checkConnection, false},
        {"no network: connection refused",
         AIServiceError::networkError(transferFailure(QNetworkReply::ConnectionRefusedError, "Connection refused")),
         QStringLiteral("Network error: Couldn't connect to api.anthropic.com.") + checkConnection, false},
        {"no network: connection dropped",
         AIServiceError::networkError(transferFailure(QNetworkReply::RemoteHostClosedError, "Remote host closed the connection")),
         QStringLiteral("Network error: The connection to api.anthropic.com was lost.") + checkConnection, false},
        {"no network: session failed",
         AIServiceError::networkError(transferFailure(QNetworkReply::TemporaryNetworkFailureError, "Temporary network failure.")),
         QStringLiteral("Network error: This computer appears to be offline.") + checkConnection, false},
        // Failures other than an unreachable server keep Qt's sentence.
        {"network: handshake failed",
         AIServiceError::networkError(transferFailure(QNetworkReply::SslHandshakeFailedError, "SSL handshake failed")),
         QStringLiteral("Network error: SSL handshake failed"), false},
        // A refused key reads the same whatever the provider said about it.
        {"refused key", AIServiceError::invalidAPIKey(QStringLiteral("Invalid API key")), refusedKey, true},
        {"refused key, the provider's words", AIServiceError::invalidAPIKey(QStringLiteral("invalid x-api-key")), refusedKey, true},
        {"server", AIServiceError::serverError(503), QStringLiteral("Server error (HTTP 503). Please try again later."), false},
        {"model unavailable", AIServiceError::modelUnavailable(QStringLiteral("Qwen can't read images.")), QStringLiteral("Qwen can't read images."), false},
        {"too long", AIServiceError::inputTooLong(QStringLiteral("Too long.")), QStringLiteral("Too long."), false},
        {"language", AIServiceError::unsupportedLanguage(QStringLiteral("No Klingon.")), QStringLiteral("No Klingon."), false},
        {"model error", AIServiceError::modelError(QStringLiteral("Guardrail.")), QStringLiteral("Guardrail."), false},
        {"no key", AIServiceError::noAPIKey(), QStringLiteral("API key not configured. Please add your API key in Settings."), true},
        {"invalid response", AIServiceError::invalidResponse(), QStringLiteral("Received an invalid response from the AI service."), false},
        {"invalid url", AIServiceError::invalidURL(), QStringLiteral("Invalid endpoint URL configured."), false},
        {"encoding", AIServiceError::requestEncodingFailed(), QStringLiteral("Failed to encode the request. Please try again."), false},
        {"busy", AIServiceError::modelBusy(), QStringLiteral("On-Device is busy. Wait a moment and try again."), false},
        {"rate limited", AIServiceError::rateLimited(7.0), QStringLiteral("Rate limited. Please wait 7 seconds and try again."), false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports all the rows that differ.
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_EQ(c.error.isAPIKeyError(), c.isAPIKeyError);
        // Where only the text is kept, it still tells a key error apart.
        EXPECT_EQ(AIServiceError::describesAPIKeyError(c.text), c.isAPIKeyError);
    }
}

// A delay is stated when it is above zero and no more than a day, 86400 seconds; the other rows
// fall back to "a moment".
TEST(AIServiceError, RateLimitStatesWholeSecondsOrAMoment)
{
    const QString moment = QStringLiteral("Rate limited. Please wait a moment and try again.");
    auto seconds = [](int n) { return QStringLiteral("Rate limited. Please wait %1 seconds and try again.").arg(n); };
    const double infinity = std::numeric_limits<double>::infinity();
    // The 2.5 row settles the rounding: half-to-even would give 2, while 3.5 gives 4 either way.
    // The sign is judged before rounding, so 0.4 reads "0 seconds" but 0.0 reads "a moment". NaN
    // compares false with everything, so a lone test for delay <= 0 would let it through. The
    // range has to be checked before the conversion to an integer, which is undefined in C++ for a
    // value like 1e300.
    const struct {
        std::optional<double> delay;
        QString text;
    } cases[] = {
        {2.5, seconds(3)},        // halves round away from zero
        {3.5, seconds(4)},
        {0.4, seconds(0)},        // positive but below half a second
        {1.49, seconds(1)},
        {86400.0, seconds(86400)}, // a day is still stated
        {0.0, moment},
        {-3.0, moment},
        {std::nullopt, moment},
        {infinity, moment},        // "inf" or "1e400" from a Retry-After header
        {-infinity, moment},
        {std::nan(""), moment},
        {86400.6, moment},         // more than a day: no meaningful number
        {1e300, moment},           // would not fit any integer
    };
    for (const auto& c : cases) {
        // to_string needs a number, so the missing delay gets a word of its own; 2.5 is traced as
        // "2.500000".
        SCOPED_TRACE(c.delay ? std::to_string(*c.delay) : std::string("absent"));
        // The optional is passed on as it is, so the row without a delay tests the absent value
        // itself and not a zero in its place.
        EXPECT_EQ(AIServiceError::rateLimited(c.delay).errorDescription(), c.text);
    }
}
