/*
 * Drives the manager against a scripted HTTP server on this machine and records what comes back. A
 * test queues a response and calls run(), which builds the manager on first use, starts a stream
 * and blocks until that stream ends or the wait runs out. The returned StreamConsumer then holds
 * the text and the outcome, while the server holds the request that was sent. The response has to
 * be queued before run(), because nothing after the call executes until the stream is over.
 */
#pragma once

#include "core/ai/AIServiceManager.h"
#include "tests/providers/ScriptedSystemModel.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QJsonDocument>
#include <QObject>

namespace kestrelink::test {

// What the consumer saw of one stream.
struct StreamConsumer {
    // The handlers capture this, so a consumer must stay at one address while its stream lives;
    // run() keeps it on the heap for that reason.
    explicit StreamConsumer(std::unique_ptr<TextStream> s) : stream(std::move(s))
    {
        QObject::connect(stream.get(), &TextStream::fragmentReceived, [this](const QString& f) { fragments.append(f); });
        QObject::connect(stream.get(), &TextStream::finished, [this] { ++ends; finished = true; });
        QObject::connect(stream.get(), &TextStream::failed, [this](const AIServiceError& e) { ++ends; error = e; });
    }
    bool waitForEnd() { return waitUntil([this] { return ends > 0; }, std::chrono::seconds(30)); }

    std::unique_ptr<TextStream> stream;
    QStringList fragments;
    bool finished = false;
    std::optional<AIServiceError> error;
    // Counts finished and failed alike, so waitForEnd() returns on either one.
    int ends = 0;
};

// A manager whose cloud providers are all one fake peer on 127.0.0.1, with keys in memory.
class ProviderTest : public ::testing::Test {
protected:
    ProviderTest()
    {
        timing.retryDelay = std::chrono::milliseconds(10);
        timing.retryAfterUnit = std::chrono::milliseconds(10);
        for (AIProvider provider : AIProviders::cloudProviders())
            keychain.saveAPIKey(provider, QStringLiteral("key-") + rawValue(provider));
    }

    // Built on the first call, so a test that wants other timing has to change it before then.
    AIServiceManager& manager()
    {
        if (!m_manager) {
            const QUrl base = server.baseUrl();
            // The four services share one address, so a test tells them apart by path and headers.
            m_manager = std::make_unique<AIServiceManager>(keychain, client, systemModel,
                                                           ProviderBaseURLs{base, base, base, base}, timing);
        }
        return *m_manager;
    }

    std::unique_ptr<StreamConsumer> run(AIProvider provider, const QString& model, AICallProfile profile = AICallProfile::quick,
                                        const std::optional<AIImageAttachment>& image = std::nullopt,
                                        const QString& prompt = QStringLiteral("Hi"))
    {
        auto consumer = std::make_unique<StreamConsumer>(manager().stream(prompt, image, profile, provider, model));
        EXPECT_TRUE(consumer->waitForEnd()) << "the stream never ended";
        return consumer;
    }

    static TranscriptResult await(QFuture<TranscriptResult> future)
    {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60)));
        // The expectation above does not stop the function. Calling result() on an unfinished
        // future would block, and a cancelled one may hold no result, so both become an ordinary
        // failure.
        if (!future.isFinished() || future.resultCount() == 0)
            return std::unexpected(TranscriptionFailure{AIServiceError::invalidResponse()});
        return future.result();
    }

    static QJsonObject bodyOf(const RecordedRequest& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    // A wrong count fails the test but still returns the last request, or an empty one if there
    // was none.
    RecordedRequest onlyRequest()
    {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.back();
    }

    FakeHttpServer server;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    std::shared_ptr<ScriptedSystemModel> systemModel = std::make_shared<ScriptedSystemModel>();
    StreamTiming timing;

private:
    // Declared last and so destroyed first, while the server, client and key store it was built
    // with still exist.
    std::unique_ptr<AIServiceManager> m_manager;
};

} // namespace kestrelink::test
