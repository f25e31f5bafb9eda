/*
 * Runs the OpenAI and Qwen transcription services against local test servers and checks both the
 * request that goes out and the transcript or error that comes back. The recordings are real ones,
 * spoken by espeak-ng and encoded by ffmpeg, so both programs must be installed. OpenAI gets a
 * multipart upload, which is split on its boundary here and compared byte for byte; Qwen gets JSON
 * with the audio inline as base64. The failure tests queue an answer, await the call and often
 * count requests too, because some refusals must happen before anything is sent.
 */
#include "core/ai/providers/OpenAITranscriptionService.h"
#include "core/ai/providers/QwenTranscriptionService.h"
#include "tests/providers/ProviderFixture.h"
#include "tests/providers/RawHttpPeer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// One part of a multipart/form-data body as a peer reads it.
struct FormPart {
    // The two header values are kept without their header names, and stay empty if the part has no
    // such header.
    QByteArray disposition;
    QByteArray contentType;
    QByteArray content;
};

// Splits a body on its boundary the way a server does; fails the test on any malformation.
std::vector<FormPart> parseMultipart(const QByteArray& body, const QByteArray& boundary)
{
    // Problems are recorded with EXPECT because ASSERT only works in functions that return void.
    // Parsing therefore goes on after a failure, and callers still have to check the number of
    // parts.
    std::vector<FormPart> parts;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray opening = delimiter + "\r\n";
    const QByteArray closing = "\r\n" + delimiter + "--\r\n";
    // The line break before a delimiter belongs to the delimiter and not to the content. Counting
    // it as content would add two bytes to each part and break the comparison with the recording.
    const QByteArray separator = "\r\n" + delimiter;
    EXPECT_TRUE(body.startsWith(opening));
    EXPECT_TRUE(body.endsWith(closing)) << "the closing line ends the body";
    // The first delimiter has no line break before it, so the search for separators can't find it
    // and it is skipped by hand. With the boundary "B" the delimiter "--B" is 3 bytes long, and
    // the first part starts at 5.
    qsizetype position = delimiter.size() + 2;
    while (true) {
        const qsizetype next = body.indexOf(separator, position);
        if (next < 0)
            break;
        const QByteArray part = body.mid(position, next - position);
        const qsizetype headerEnd = part.indexOf("\r\n\r\n");
        EXPECT_GE(headerEnd, 0);
        FormPart parsed;
        // Splitting on the line feed leaves a carriage return at the end of each line but the
        // last; trimmed() takes it off.
        for (const QByteArray& line : part.left(headerEnd).split('\n')) {
            const QByteArray header = line.trimmed();
            // The offsets 21 and 14 are the lengths of the two prefixes, colon and space included,
            // so change them together. Any other header fails the test.
            if (header.startsWith("Content-Disposition: "))
                parsed.disposition = header.mid(21);
            else if (header.startsWith("Content-Type: "))
                parsed.contentType = header.mid(14);
            else
                ADD_FAILURE() << "unexpected header line: " << header.toStdString();
        }
        parsed.content = part.mid(headerEnd + 4);
        parts.push_back(parsed);
        // Moves past the line break and the delimiter. With the boundary "B" and a separator found
        // at 20, position becomes 25. Two dashes there mark the end of the form; otherwise a line
        // break follows and the next part starts at 27.
        position = next + 2 + delimiter.size();
        if (body.mid(position, 2) == "--")
            break;
        position += 2;
    }
    return parts;
}

// Makes a fresh pair of recordings for each test, the same speech as WAV and as AAC in an M4A
// file. They live in a temporary folder that is removed together with the fixture.
class TranscriptionTest : public ProviderTest {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without
        // its recordings.
        ASSERT_TRUE(folder.isValid());
        speechWav = folder.filePath("speech.wav");
        QProcess espeak;
        espeak.start("espeak-ng", {"-w", speechWav, "hello from the test"});
        // The wait also returns false when the program could not be started, so a missing tool is
        // reported here and not as a bad exit code.
        ASSERT_TRUE(espeak.waitForFinished(60000)) << "espeak-ng did not run";
        ASSERT_EQ(espeak.exitCode(), 0);
        speechM4a = folder.filePath("speech.m4a");
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-y", "-loglevel", "error", "-i", speechWav, "-c:a", "aac", speechM4a});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000)) << "ffmpeg did not run";
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        // Catches an encoder that reports success but writes hardly more than an empty container.
        ASSERT_GT(QFileInfo(speechM4a).size(), 1000);
    }

    static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // The file is closed when the function returns, so its bytes are written out before a caller
    // passes the path to a service.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Each call builds a new service on the fixture's server. When it is used as a temporary
    // inside await(...), it lives until the whole expression is done, and so until the result is
    // in.
    OpenAITranscriptionService openAI() { return OpenAITranscriptionService(keychain, client, server.baseUrl()); }
    QwenTranscriptionService qwen() { return QwenTranscriptionService(keychain, client, server.baseUrl()); }

    // The text goes into the JSON as it stands, so escapes must be doubled in C++: "\\n" reaches
    // the parser as \n and becomes a line break.
    static ScriptedResponse openAIAnswer(const char* text)
    {
        return ScriptedResponse::text(200, QByteArray(R"({"text":")") + text + R"(","usage":{"seconds":2}})");
    }
    // Unlike the text above, content is raw JSON with its own quotes, which lets a test send null
    // in place of a string.
    static ScriptedResponse qwenAnswer(const QByteArray& content)
    {
        return ScriptedResponse::text(200, R"({"choices":[{"message":{"role":"assistant","content":)" + content + "}}]}");
    }

    QTemporaryDir folder;
    QString speechWav;
    QString speechM4a;
};

} // namespace

TEST_F(TranscriptionTest, OpenAIUploadsTheRecordingAsMultipartForm)
{
    RawHttpPeer peer;
    // The spaces in front and the line break at the end must be gone from the transcript that the
    // caller gets.
    peer.setAnswer(200, R"({"text":"  Hello from the test.\n","usage":{"seconds":2}})");
    const QUrl base = peer.baseUrl();
    // Going through the manager also tests that the model name leads to OpenAI. All four base
    // addresses point at the same peer, so a wrong choice of provider would still arrive here and
    // show up in the path or the key.
    AIServiceManager viaPeer(keychain, client, systemModel, ProviderBaseURLs{base, base, base, base});
    const TranscriptResult result = await(viaPeer.transcribe(speechM4a, "gpt-4o-mini-transcribe", std::nullopt));
    ASSERT_TRUE(result) << qPrintable(result.error().description());
    EXPECT_EQ(*result, QStringLiteral("Hello from the test."));

    ASSERT_EQ(peer.requests().size(), 1);
    const RawHttpPeer::Request request = peer.requests().front();
    EXPECT_EQ(request.requestLine, "POST /v1/audio/transcriptions HTTP/1.1");
    EXPECT_EQ(request.header("Authorization"), "Bearer key-openai");
    // The boundary is taken from the header and then used to split the body, so the test fails if
    // the two don't agree.
    const QRegularExpression form(R"(^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$)");
    const auto match = form.match(QString::fromLatin1(request.header("Content-Type")));
    ASSERT_TRUE(match.hasMatch()) << request.header("Content-Type").toStdString();
    const auto parts = parseMultipart(request.body, match.captured(1).toLatin1());
    ASSERT_EQ(parts.size(), 3u) << "model, response_format and the file";
    EXPECT_EQ(parts[0].disposition, R"(form-data; name="model")");
    EXPECT_EQ(parts[0].content, "gpt-4o-mini-transcribe");
    EXPECT_EQ(parts[1].disposition, R"(form-data; name="response_format")");
    EXPECT_EQ(parts[1].content, "json");
    EXPECT_EQ(parts[2].disposition, R"(form-data; name="file"; filename="speech.m4a")");
    EXPECT_EQ(parts[2].contentType, "audio/mp4");
    EXPECT_EQ(parts[2].content, bytesOf(speechM4a)) << "the whole recording, byte for byte";
}

TEST_F(TranscriptionTest, OpenAISendsTheLanguageAndTheFileLast)
{
    RawHttpPeer peer;
    peer.setAnswer(200, R"({"text":"Bonjour"})");
    const TranscriptResult result = await(OpenAITranscriptionService(keychain, client, peer.baseUrl())
                                              .transcribe(speechWav, "whisper-1", QStringLiteral("fr")));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QStringLiteral("Bonjour"));
    ASSERT_EQ(peer.requests().size(), 1);
    const RawHttpPeer::Request request = peer.requests().front();
    const QByteArray boundary = request.header("Content-Type").mid(QByteArray("multipart/form-data; boundary=").size());
    const auto parts = parseMultipart(request.body, boundary);
    // The language adds a part between response_format and the file, which moves the file from
    // index 2 to 3.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[2].disposition, R"(form-data; name="language")");
    EXPECT_EQ(parts[2].content, "fr");
    EXPECT_EQ(parts[3].disposition, R"(form-data; name="file"; filename="speech.wav")");
    EXPECT_EQ(parts[3].contentType, "audio/wav");
    EXPECT_EQ(parts[3].content, bytesOf(speechWav));
}

TEST_F(TranscriptionTest, OpenAIFileNamesCannotBreakTheForm)
{
    // Copied as it is, this name would close the quoted filename early and start a header line of
    // its own. The quotes, the carriage return and the line feed each become an underscore, so the
    // three characters after "one" turn into "___". The rest of the name stays, and the part's
    // real type still follows from the extension.
    const QString path = writeFile(QStringLiteral("take \"one\"\r\nContent-Type: text.WAV"), bytesOf(speechWav));
    RawHttpPeer peer;
    peer.setAnswer(200, R"({"text":"ok"})");
    ASSERT_TRUE(await(OpenAITranscriptionService(keychain, client, peer.baseUrl()).transcribe(path, "whisper-1", std::nullopt)));
    ASSERT_EQ(peer.requests().size(), 1);
    const RawHttpPeer::Request request = peer.requests().front();
    const QByteArray boundary = request.header("Content-Type").mid(QByteArray("multipart/form-data; boundary=").size());
    const auto parts = parseMultipart(request.body, boundary);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].disposition, R"(form-data; name="file"; filename="take _one___Content-Type: text.WAV")");
    EXPECT_EQ(parts[2].contentType, "audio/wav") << "the extension is read in any letter case";
    EXPECT_EQ(parts[2].content, bytesOf(speechWav));
}

TEST(TranscriptionContentType, FollowsTheExtension)
{
    // The two services differ in what they do with an extension they have no type for: OpenAI
    // falls back to application/octet-stream, Qwen to audio/mp4. That is why webm has its own type
    // in one column only.
    const struct {
        const char* name;
        const char* openAI;
        const char* qwen;
    } cases[] = {
        {"a.m4a", "audio/mp4", "audio/mp4"}, {"a.M4A", "audio/mp4", "audio/mp4"},
        {"a.mp4", "audio/mp4", "audio/mp4"}, {"a.mp3", "audio/mpeg", "audio/mpeg"},
        {"a.wav", "audio/wav", "audio/wav"}, {"a.WAV", "audio/wav", "audio/wav"},
        {"a.webm", "audio/webm", "audio/mp4"}, {"a.aac", "application/octet-stream", "audio/mp4"},
        {"noextension", "application/octet-stream", "audio/mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenAITranscriptionService::contentType(QString::fromLatin1(c.name)), c.openAI);
        EXPECT_EQ(QwenTranscriptionService::contentType(QString::fromLatin1(c.name)), c.qwen);
    }
}

TEST_F(TranscriptionTest, OpenAIFailures)
{
    // The answer is a valid 200, but its text is nothing but white space. After trimming nothing
    // is left, and that counts as silence, not as an empty transcript.
    server.enqueue(openAIAnswer(" \\n\\t "));
    auto silent = await(openAI().transcribe(speechWav, "whisper-1", std::nullopt));
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().isDictationError(DictationError::noAudioCaptured));
    EXPECT_EQ(silent.error().description(), QStringLiteral("No speech was detected."));

    server.enqueue(ScriptedResponse::text(401, "Unauthorized", "text/plain"));
    auto rejected = await(openAI().transcribe(speechWav, "whisper-1", std::nullopt));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().description(), AIServiceError::refusedKeyText());
    EXPECT_TRUE(rejected.error().isAPIKeyError());

    ScriptedResponse limited = ScriptedResponse::text(429, "{}");
    // The server asks for 7 seconds, but the sentence shown to the user names no number.
    limited.headers.emplace_back("Retry-After", "7");
    server.enqueue(limited);
    auto slow = await(openAI().transcribe(speechWav, "whisper-1", std::nullopt));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().description(), QStringLiteral("Rate limited. Please wait a moment and try again."));

    // Valid JSON without the "text" key is a parse failure, unlike a text that is present but
    // blank. Only the opening words are compared because the details follow them.
    server.enqueue(ScriptedResponse::text(200, R"({"transcript":"x"})"));
    auto undecodable = await(openAI().transcribe(speechWav, "whisper-1", std::nullopt));
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(undecodable.error().description().startsWith(QStringLiteral("Failed to parse response: ")));
    // Four calls made four requests, so none of the failures was retried, not even the 429.
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(TranscriptionTest, NothingIsSentWithoutAFileOrAKey)
{
    const QString missing = folder.filePath("missing.m4a");
    // The fixture's key is still in place here, so it is the missing file that ends the call.
    auto noFile = await(openAI().transcribe(missing, "whisper-1", std::nullopt));
    ASSERT_FALSE(noFile);
    EXPECT_TRUE(std::holds_alternative<UnderlyingError>(noFile.error().error));
    EXPECT_FALSE(noFile.error().description().isEmpty());
    auto qwenNoFile = await(qwen().transcribe(missing, "qwen3-asr-flash"));
    ASSERT_FALSE(qwenNoFile);
    EXPECT_TRUE(std::holds_alternative<UnderlyingError>(qwenNoFile.error().error));

    keychain.deleteAPIKey(AIProvider::openai);
    // Now both the key and the file are missing. The key error must win, which means the key is
    // checked before the file is read.
    auto noKey = await(openAI().transcribe(missing, "whisper-1", std::nullopt));
    ASSERT_FALSE(noKey);
    EXPECT_EQ(std::get<AIServiceError>(noKey.error().error), AIServiceError::noAPIKey());

    // A key that is stored but empty counts as no key. The recording exists this time, so it can't
    // be the cause.
    keychain.saveAPIKey(AIProvider::qwen, QString());
    auto emptyKey = await(qwen().transcribe(speechWav, "qwen3-asr-flash"));
    ASSERT_FALSE(emptyKey);
    EXPECT_EQ(std::get<AIServiceError>(emptyKey.error().error), AIServiceError::noAPIKey());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TranscriptionTest, QwenSendsTheRecordingInlineAndReadsTheAnswer)
{
    server.enqueue(qwenAnswer(R"("  Hello from the test.\n")"));
    // A language is given on purpose, to show by the list of keys below that Qwen's request leaves
    // it out.
    const TranscriptResult result = await(manager().transcribe(speechWav, "qwen3-asr-flash", QStringLiteral("en")));
    ASSERT_TRUE(result) << qPrintable(result.error().description());
    EXPECT_EQ(*result, QStringLiteral("Hello from the test."));

    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.path, "/compatible-mode/v1/chat/completions");
    EXPECT_EQ(request.header("authorization"), "Bearer key-qwen");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const QJsonObject body = bodyOf(request);
    // QJsonObject returns its keys in sorted order, so the expected list is alphabetical.
    // Comparing the whole list also catches a field that was added by accident.
    EXPECT_EQ(body.keys(), (QStringList{"asr_options", "messages", "model", "stream"})) << "no language is sent";
    EXPECT_EQ(body.value("model"), "qwen3-asr-flash");
    EXPECT_EQ(body.value("stream"), false);
    EXPECT_EQ(body.value("asr_options").toObject(), (QJsonObject{{"enable_itn", false}}));
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toObject().value("role"), "user");
    const QJsonArray content = messages[0].toObject().value("content").toArray();
    ASSERT_EQ(content.size(), 1);
    EXPECT_EQ(content[0].toObject().value("type"), "input_audio");
    const QString data = content[0].toObject().value("input_audio").toObject().value("data").toString();
    const QString prefix = QStringLiteral("data:audio/wav;base64,");
    ASSERT_TRUE(data.startsWith(prefix));
    // With this option a single bad character makes the decoder return nothing, where by default
    // it would be skipped. Damaged base64 thus can't pass as the recording.
    EXPECT_EQ(QByteArray::fromBase64(data.mid(prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors),
              bytesOf(speechWav));
}

TEST_F(TranscriptionTest, QwenSizeLimit)
{
    server.setDefaultResponse(qwenAnswer(R"("ok")"));
    // A file of exactly the maximum size is still sent; the one below, a single byte larger, is
    // refused.
    const QString largest = writeFile("largest.m4a", QByteArray(QwenTranscriptionService::maximumFileSize, 'a'));
    const auto sent = await(qwen().transcribe(largest, "qwen3-asr-flash"));
    ASSERT_TRUE(sent) << qPrintable(sent.error().description());
    ASSERT_EQ(server.requestCount(), 1u);
    const QString data = bodyOf(server.requests().back())
                             .value("messages").toArray().at(0).toObject()
                             .value("content").toArray().at(0).toObject()
                             .value("input_audio").toObject().value("data").toString();
    EXPECT_TRUE(data.startsWith(QStringLiteral("data:audio/mp4;base64,")));
    // The prefix "data:audio/mp4;base64," is 22 characters long. Base64 makes 4 characters out of
    // 3 bytes, so 7,500,000 bytes would give exactly 10,000,000 characters and fail this check.
    // Keep that in mind when changing maximumFileSize.
    EXPECT_LT(data.size() - 22, 10'000'000);

    const QString tooLarge = writeFile("too-large.m4a", QByteArray(QwenTranscriptionService::maximumFileSize + 1, 'a'));
    const auto refused = await(qwen().transcribe(tooLarge, "qwen3-asr-flash"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(),
              QStringLiteral("API error: Recording is too large for Qwen. Use a shorter recording (under 7.5 MB) or another transcription model."));
    EXPECT_EQ(server.requestCount(), 1u) << "the oversized recording never leaves the machine";
}

TEST_F(TranscriptionTest, QwenAnswersWithoutATranscript)
{
    const QString empty = writeFile("empty.wav", QByteArray());
    const auto nothing = await(qwen().transcribe(empty, "qwen3-asr-flash"));
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(nothing.error().isDictationError(DictationError::noAudioCaptured));
    EXPECT_EQ(server.requestCount(), 0u) << "an empty recording is refused before any request";

    // Three answers without a transcript look alike but end differently. Blank text means that no
    // speech was heard, an empty choices list or null content is an invalid response, and a body
    // with no choices key at all can't be parsed.
    const struct {
        const char* name;
        ScriptedResponse answer;
        // Left empty for a parse failure, where only the opening words of the description are
        // compared.
        QString description;
    } cases[] = {
        {"only white space", qwenAnswer(R"(" \n\t ")"), "No speech was detected."},
        {"empty choices", ScriptedResponse::text(200, R"({"choices":[]})"), "Received an invalid response from the AI service."},
        {"null content", qwenAnswer("null"), "Received an invalid response from the AI service."},
        {"no choices", ScriptedResponse::text(200, R"({"output":{}})"), {}},
        {"401 with an error body", ScriptedResponse::text(401, R"({"error":{"message":"Incorrect API key","code":"invalid_api_key"}})"),
         AIServiceError::refusedKeyText()},
        {"503", ScriptedResponse::text(503, "busy", "text/plain"), "Server error (HTTP 503). Please try again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.answer);
        const auto result = await(qwen().transcribe(speechWav, "qwen3-asr-flash"));
        ASSERT_FALSE(result);
        if (c.description.isEmpty()) {
            EXPECT_TRUE(result.error().description().startsWith(QStringLiteral("Failed to parse response: ")));
        } else {
            EXPECT_EQ(result.error().description(), c.description);
        }
    }
}

TEST_F(TranscriptionTest, AnUnreachablePeerIsANetworkError)
{
    QUrl closed = server.baseUrl();
    {
        // The server is destroyed at the end of this block and its address kept, so the request
        // goes to a port that was in use a moment ago and where nobody should be listening now.
        FakeHttpServer gone;
        closed = gone.baseUrl();
    }
    OpenAITranscriptionService service(keychain, client, closed);
    const auto result = await(service.transcribe(speechWav, "whisper-1", std::nullopt));
    ASSERT_FALSE(result);
    const auto* error = std::get_if<AIServiceError>(&result.error().error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AIServiceError::Kind::networkError);
    // The network library's own error must stay available inside the service error, not just the
    // general kind.
    EXPECT_EQ(error->underlying().domain, QString::fromLatin1(networkErrorDomain));
}
