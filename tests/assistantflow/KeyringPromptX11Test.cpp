// The road of a request through a locked keyring: the desktop's own unlock prompt (the real
// gnome-keyring and its prompter on the test display), answered or dismissed as a user would.
#include "app/assistant/AssistantPresenter.h"
#include "app/capture/DesktopTextCaptureLayers.h"
#include "app/notch/NotchPanel.h"
#include "app/notch/NotchPanelController.h"
#include "app/notch/NotchScreenMetrics.h"
#include "core/ai/AIServiceManager.h"
#include "core/library/LibraryStore.h"
#include "core/notch/NotchTiming.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/KeyringLock.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>

#include <thread>

#include <libsecret/secret.h>

using namespace kestrelink;
using namespace kestrelink::test;
using PhaseKind = AssistantSession::Phase::Kind;

namespace {

QByteArray claudeAnswer(const QString& text)
{
    const QJsonObject delta{{"type", "content_block_delta"}, {"index", 0},
                            {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}};
    return "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact)
        + "\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// A transcription peer that reads an upload's head and a little of its body, then stops
// reading until told to go on, so that the upload is caught in the middle of its body.
class StallingUploadPeer : public QObject {
public:
    StallingUploadPeer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_socket = socket;
                socket->setReadBufferSize(64 * 1024);
                connect(socket, &QTcpSocket::readyRead, this, [this] { take(); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    // Reads whatever still comes, to the end of the connection.
    void goOn()
    {
        m_stalled = false;
        if (m_socket) {
            m_socket->setReadBufferSize(0);
            take();
        }
    }

    qint64 announcedLength = -1;
    qint64 bodyReceived = 0;
    bool closed = false;

private:
    void take()
    {
        if (!m_socket || (m_stalled && announcedLength >= 0 && bodyReceived > 0))
            return;
        m_head += m_socket->readAll();
        const qsizetype headEnd = m_head.indexOf("\r\n\r\n");
        if (announcedLength < 0 && headEnd >= 0) {
            for (const QByteArray& line : m_head.left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    announcedLength = line.mid(15).trimmed().toLongLong();
            }
            bodyReceived = m_head.size() - headEnd - 4;
            m_head.clear();
        } else if (announcedLength >= 0) {
            bodyReceived += m_head.size();
            m_head.clear();
        }
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_head;
    bool m_stalled = true;
};

class KeyringPromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written past the key store under test, whose cache would spare it the keyring;
        // once, while the keyring is still open (a locked one would prompt for the write).
        platform::LibsecretSecretStore store;
        const QString service = QString::fromLatin1(KeychainService::kService);
        for (AIProvider provider : {AIProvider::claude, AIProvider::openai}) {
            if (store.exists(service, keychainAccount(provider)) == SecretStore::Status::itemNotFound) {
                ASSERT_EQ(store.add(service, keychainAccount(provider), QStringLiteral("sk-locked-away")),
                          SecretStore::Status::success);
            }
        }
        peer.setHandler([](const RecordedRequest&) {
            return ScriptedResponse::eventStream({claudeAnswer(QStringLiteral("Bold and bright"))});
        });
        // As after an automatic login: the key is stored, the keyring locked.
        ASSERT_TRUE(lockKeyring());
    }

    void TearDown() override
    {
        // A prompt left open would hold the next test's reads.
        if (!promptWindow().isEmpty())
            answerPrompt(true);
    }

    KeychainService keychain{std::make_unique<platform::LibsecretSecretStore>()};
    FakeHttpServer peer;
    HttpClient client;
    AIServiceManager manager{keychain, client, SystemLanguageModel::systemDefault(),
                             ProviderBaseURLs{peer.baseUrl(), peer.baseUrl(), peer.baseUrl(), peer.baseUrl()}};
};

class PanelThroughPromptTest : public KeyringPromptTest {
protected:
    void SetUp() override
    {
        KeyringPromptTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(desktop.isAvailable());
        ASSERT_TRUE(libraryDir.isValid());
        library = std::make_unique<LibraryStore>(libraryDir.path());
        textCapture = std::make_unique<TextCaptureService>(desktop.layers());
        notchPanel = std::make_unique<NotchPanelController>();
        AssistantPresenter::Hooks hooks;
        hooks.modelChoice = [this] { return choice; };
        hooks.notchGeometry = [] { return NotchScreenMetrics::underMouse(); };
        hooks.keyringPrompts = keychain.promptSignals();
        AssistantPresenter::Dependencies deps{*textCapture, desktop.frontApplications(), desktop.accessibility(),
                                              *notchPanel, manager, manager, nullptr, *library,
                                              [](const AssistantViewRequest&) {
                                                  auto* view = new QWidget;
                                                  view->setMinimumSize(600, 180);
                                                  return view;
                                              }};
        presenter = std::make_unique<AssistantPresenter>(deps, hooks, std::chrono::milliseconds(10));
    }

    bool panelActive() const { return notchPanel->panel()->isActiveWindow(); }

    AssistantModelChoice choice{AIProvider::claude, QStringLiteral("claude-haiku-4-5")};
    TempXdg xdg;
    QTemporaryDir libraryDir;
    std::unique_ptr<LibraryStore> library;
    DesktopTextCaptureLayers desktop;
    std::unique_ptr<TextCaptureService> textCapture;
    std::unique_ptr<NotchPanelController> notchPanel;
    std::unique_ptr<AssistantPresenter> presenter;
};

} // namespace

TEST_F(PanelThroughPromptTest, ThePanelOutlivesTheUnlockPromptAndShowsTheAnswer)
{
    QPointer<AssistantSession> session =
        presenter->presentAssistant(AssistantSession::Mode::compose(), false, std::nullopt);
    ASSERT_TRUE(session);
    ASSERT_TRUE(waitUntil([&] { return panelActive(); }, 20s));

    session->run(QStringLiteral("Write a tagline"), false);
    ASSERT_TRUE(waitForPrompt()) << "the locked keyring never asked to be unlocked";
    ASSERT_TRUE(waitUntil([&] { return !panelActive(); }, 20s)) << "the prompt takes the focus";
    // Well past the moment a panel that lost the focus would have closed.
    spinEventLoop(std::chrono::milliseconds(int(NotchTiming::resignKeyCheck * 1000) * 3));
    EXPECT_TRUE(notchPanel->isVisible());
    ASSERT_TRUE(session) << "closing the panel would have cancelled the request";
    EXPECT_EQ(session->phase().kind, PhaseKind::streaming);

    ASSERT_TRUE(answerPrompt(true));
    ASSERT_TRUE(waitUntil([&] { return !session || session->phase().kind != PhaseKind::streaming; }, 30s));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->phase().kind, PhaseKind::done) << qPrintable(session->phase().error.message);
    EXPECT_EQ(session->output(), QStringLiteral("Bold and bright"));
    EXPECT_EQ(peer.requests().at(0).header("x-api-key"), "sk-locked-away");
    EXPECT_TRUE(waitUntil([&] { return panelActive(); }, 20s)) << "the panel takes the keyboard back";

    // Dismissed, the prompt ends the request with a sentence that says what to do. (Another
    // provider: the key read a moment ago is in the store's cache now.)
    ASSERT_TRUE(lockKeyring());
    choice = {AIProvider::openai, QStringLiteral("gpt-5.4-mini")};
    session->run(QStringLiteral("Another"), false);
    ASSERT_TRUE(waitForPrompt());
    ASSERT_TRUE(answerPrompt(false));
    ASSERT_TRUE(waitUntil([&] { return !session || session->phase().kind == PhaseKind::error; }, 30s));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->phase().error.message, QStringLiteral("Your keyring is locked. Unlock it to use your API key."));
    EXPECT_FALSE(session->phase().error.isAPIKeyError);
    EXPECT_TRUE(session->canRegenerate()) << "Retry asks again";
    EXPECT_TRUE(notchPanel->isVisible());
    EXPECT_EQ(peer.requestCount(), 1u);
}

TEST_F(KeyringPromptTest, AWaitingPromptHoldsNoThreadAndACancelledReadIsDropped)
{
    // Ask-about-screen recognises text on the shared pool: a pending prompt must not hold it.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);

    auto stream = manager.stream(QStringLiteral("Hi"), std::nullopt, AICallProfile::assistant, AIProvider::claude,
                                 QStringLiteral("claude-haiku-4-5"));
    int ends = 0;
    QObject::connect(stream.get(), &TextStream::finished, [&] { ++ends; });
    QObject::connect(stream.get(), &TextStream::failed, [&] { ++ends; });
    ASSERT_TRUE(waitForPrompt());
    std::atomic_bool recognised = false;
    pool->start([&recognised] { recognised = true; });
    EXPECT_TRUE(waitUntil([&] { return recognised.load(); }, 10s)) << "pool work waited behind the prompt";
    pool->setMaxThreadCount(threads);

    // The user closes the panel: the stream and its key read are cancelled, and the key store
    // serves the next read while the prompt is still up.
    stream->cancel();
    QFuture<APIKeyLookup> silent = keychain.lookUpAPIKey(AIProvider::claude, false);
    EXPECT_TRUE(waitUntil([&] { return silent.isFinished(); }, 10s)) << "the next read waited behind the prompt";
    EXPECT_EQ(silent.result(), APIKeyLookup::missing(APIKeyLookup::Outcome::keyringLocked));
    QFuture<APIKeyLookup> dropped = keychain.lookUpAPIKey(AIProvider::claude, true);
    dropped.cancel();
    EXPECT_FALSE(promptWindow().isEmpty()) << "the prompt stays for the user";

    ASSERT_TRUE(answerPrompt(true));
    spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(peer.requestCount(), 0u) << "a cancelled request is never sent";
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(dropped.resultCount(), 0);

    // Unlocked, the next request needs no prompt at all.
    auto next = manager.stream(QStringLiteral("Hi"), std::nullopt, AICallProfile::assistant, AIProvider::claude,
                               QStringLiteral("claude-haiku-4-5"));
    QString answer;
    bool finished = false;
    QObject::connect(next.get(), &TextStream::fragmentReceived, [&](const QString& text) { answer += text; });
    QObject::connect(next.get(), &TextStream::finished, [&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30s));
    EXPECT_EQ(answer, QStringLiteral("Bold and bright"));
}

TEST(AssistantDictationUpload, ClosingThePanelCutsTheUploadOffMidBody)
{
    // The OpenAI key in the keyring, open as during a working session.
    const QString service = QString::fromLatin1(KeychainService::kService);
    platform::LibsecretSecretStore store;
    if (store.exists(service, keychainAccount(AIProvider::openai)) == SecretStore::Status::interactionNotAllowed) {
        std::thread unlock([&store, service] { store.unlock(service, keychainAccount(AIProvider::openai)); });
        const bool answered = waitForPrompt() && answerPrompt(true);
        unlock.join();
        ASSERT_TRUE(answered);
    }
    KeychainService keychain{std::make_unique<platform::LibsecretSecretStore>()};
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::openai, QStringLiteral("sk-dictation")));

    StallingUploadPeer peer;
    HttpClient client;
    AIServiceManager manager(keychain, client, SystemLanguageModel::systemDefault(),
                             ProviderBaseURLs{peer.baseUrl(), peer.baseUrl(), peer.baseUrl(), peer.baseUrl()});
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Larger than what the connection's buffers hold, so that the upload is still running.
    const QString recording = folder.filePath(QStringLiteral("dictation.m4a"));
    {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(32 * 1024 * 1024));
    }

    const AssistantDictationProvider dictation(nullptr, manager);
    auto session = std::make_unique<AssistantSession>(
        AssistantSession::Mode::compose(), std::nullopt, std::chrono::milliseconds(10),
        [](const QString&) { return TextStream::failing(AIServiceError::invalidResponse()); },
        [dictation](const QString& file, const QString& model) { return dictation(file, model); });
    session->transcribeDictation(recording, QStringLiteral("gpt-4o-mini-transcribe"));
    ASSERT_TRUE(waitUntil([&] { return peer.bodyReceived > 0; }, 30s)) << "the upload never started";

    session.reset(); // the user closes the panel
    spinEventLoop(std::chrono::milliseconds(200));
    peer.goOn();
    ASSERT_TRUE(waitUntil([&] { return peer.closed; }, 30s));
    EXPECT_GT(peer.announcedLength, 32 * 1024 * 1024);
    EXPECT_LT(peer.bodyReceived, peer.announcedLength) << "the whole recording went out";
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }, 10s)) << "the recording is deleted";
}
