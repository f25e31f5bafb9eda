/*
 * Turns an audio file into text with an installed speech model. recognize() looks up the model on
 * the calling thread, then hands the work to a private thread pool, where recognizeFile() opens
 * the file, borrows the shared decoder and feeds it the samples in chunks. The result travels back
 * as an event posted to the application object, and the handler runs there only if the recognizer
 * still exists. Cancellation is a shared flag that the worker polls, so the flag outlives the
 * recognizer for as long as a worker needs it.
 */
#include "platform/speech/OnDeviceFileRecognizer.h"

#include "core/common/Logging.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/speech/SharedSpeechDecoder.h"
#include "platform/speech/SpeechDecoderEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <chrono>

namespace kestrelink::platform {

namespace {

constexpr int kRecognitionRate = 16000;
// About a quarter of a second per step: cancellation is noticed within that much audio.
constexpr size_t kChunkFrames = 4000;

// Recognitions run for minutes; they get threads of their own so that they never hold up
// the short jobs of the shared pool (a microphone start among them).
QThreadPool& recognitionPool()
{
    // Created on first use and never deleted: the destructor of a QThreadPool waits for its
    // running jobs, which would hold up the exit of the process.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

QString modelFolderName(const QLocale& locale)
{
    // The C locale is what a system without any locale settings reports; its texts are
    // American English.
    if (locale.language() == QLocale::C)
        return QStringLiteral("en-us");
    // Model folders are lower case with hyphens: the locale "en_US" becomes "en-us".
    return locale.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

// Expects the folder's own name repeated inside it: "en-us" must hold "en-us/mdef", "en-us.lm.bin"
// and at least one "*.dict", of which the first by name is taken. A folder that is missing or
// lacks one of these gives no model.
std::optional<OnDeviceFileRecognizer::Model> modelIn(const QDir& folder)
{
    const QString name = folder.dirName();
    OnDeviceFileRecognizer::Model model;
    model.acousticModel = folder.filePath(name);
    model.languageModel = folder.filePath(name + QStringLiteral(".lm.bin"));
    const QStringList dictionaries = folder.entryList({QStringLiteral("*.dict")}, QDir::Files,
                                                      QDir::Name);
    if (dictionaries.isEmpty())
        return std::nullopt;
    model.dictionary = folder.filePath(dictionaries.first());
    if (!QFileInfo::exists(QDir(model.acousticModel).filePath(QStringLiteral("mdef")))
        || !QFileInfo(model.languageModel).isFile())
        return std::nullopt;
    return model;
}

// One utterance of the whole file; its text with the engine's spacing tidied.
OnDeviceFileRecognizer::Result decode(SpeechDecoderEngine& decoder, AudioFileReader& reader,
                                      const std::atomic<bool>& cancelled, size_t& total)
{
    if (!decoder.startUtterance())
        return std::unexpected(OnDeviceRecognitionError::recognizerFailed);
    std::vector<int16_t> samples;
    while (true) {
        if (cancelled.load()) {
            // Closes the utterance on this path too, since the decoder is shared and the next user
            // starts one of its own.
            decoder.endUtterance();
            return std::unexpected(OnDeviceRecognitionError::cancelled);
        }
        samples.clear();
        const bool more = reader.read(samples, kChunkFrames);
        // The last read may bring samples and report the end together, so they are processed
        // before `more` is tested.
        if (!samples.empty()) {
            decoder.process(samples.data(), samples.size());
            total += samples.size();
        }
        if (!more)
            break;
    }
    decoder.endUtterance();
    return decoder.hypothesis().simplified();
}

} // namespace

OnDeviceFileRecognizer::OnDeviceFileRecognizer(QObject* parent)
    : OnDeviceFileRecognizer(Options{}, parent)
{
}

OnDeviceFileRecognizer::OnDeviceFileRecognizer(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
    if (m_options.modelRoot.isEmpty())
        m_options.modelRoot = systemModelRoot();
}

OnDeviceFileRecognizer::~OnDeviceFileRecognizer()
{
    // Workers hold their own reference to the flag, so they can still read it after this object is
    // gone; the results they deliver are then dropped.
    m_cancelled->store(true);
}

QString OnDeviceFileRecognizer::systemModelRoot()
{
    return QStringLiteral(POCKETSPHINX_MODELDIR);
}

std::optional<OnDeviceFileRecognizer::Model> OnDeviceFileRecognizer::findModel(
    const QString& modelRoot, const QLocale& locale)
{
    const QDir root(modelRoot);
    const QString exact = modelFolderName(locale);
    if (auto model = modelIn(QDir(root.filePath(exact))))
        return model;
    // Another variety of the same language understands this speaker far better than
    // nothing at all does.
    const QString language = exact.section(QLatin1Char('-'), 0, 0) + QLatin1Char('-');
    // The hyphen stays in the pattern so that only varieties of the language match. For "en_GB",
    // "en-gb" is tried first, then every "en-*" folder by name until one holds a complete model.
    const QStringList candidates =
        root.entryList({language + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& candidate : candidates) {
        if (auto model = modelIn(QDir(root.filePath(candidate))))
            return model;
    }
    return std::nullopt;
}

void OnDeviceFileRecognizer::recognize(const QString& audioFile, ResultHandler done)
{
    const std::optional<Model> model = findModel(m_options.modelRoot, m_options.locale);
    QPointer<OnDeviceFileRecognizer> self(this);
    ++m_running;
    // Both outcomes, a missing model included, go through this queued call, so `done` never runs
    // inside recognize(). `self` is tested on the application's thread, not on the worker.
    auto deliver = [self, done](Result result) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, result] {
                if (!self)
                    return;
                // Counted down before the handler runs, so runningCount() no longer includes this
                // recognition when `done` asks.
                --self->m_running;
                if (done)
                    done(result);
            },
            Qt::QueuedConnection);
    };
    if (!model) {
        qCWarning(Logger::ai()) << "On-device recognition has no model for locale"
                                << m_options.locale.name();
        deliver(std::unexpected(OnDeviceRecognitionError::unavailable));
        return;
    }
    // The job captures copies and the shared flag but not `this`, because it may outlast the
    // recognizer.
    recognitionPool().start(
        [audioFile, model = *model, cancelled = m_cancelled, deliver] {
            deliver(recognizeFile(audioFile, model, *cancelled));
        });
}

void OnDeviceFileRecognizer::cancel()
{
    // Sets the flag held by the recognitions already started, then replaces it, so that a
    // recognition started afterwards begins with a clear one.
    m_cancelled->store(true);
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
}

OnDeviceFileRecognizer::Result OnDeviceFileRecognizer::recognizeFile(
    const QString& audioFile, const Model& model, const std::atomic<bool>& cancelled)
{
    const auto started = std::chrono::steady_clock::now();
    AudioFileReader reader;
    if (auto opened = reader.open(audioFile, kRecognitionRate, 1); !opened) {
        qCWarning(Logger::ai()) << "On-device recognition cannot read audio:" << opened.error();
        return std::unexpected(OnDeviceRecognitionError::unreadableAudio);
    }

    // Stands as the result when the callback below leaves at its first check.
    Result result = std::unexpected(OnDeviceRecognitionError::cancelled);
    size_t total = 0;
    // The callback writes to locals through references, so this relies on use() having finished
    // with it on return. Cancellation is tested before the null decoder, so that a cancelled
    // recognition is not reported as a failed model.
    SharedSpeechDecoder::instance().use(model, cancelled, [&](SpeechDecoderEngine* decoder) {
        if (cancelled.load())
            return;
        if (!decoder) {
            qCWarning(Logger::ai()) << "On-device recognition could not load its model";
            result = std::unexpected(OnDeviceRecognitionError::recognizerFailed);
            return;
        }
        result = decode(*decoder, reader, cancelled, total);
    });
    if (!result)
        return result;
    const QString text = *result;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Audio length comes from the samples fed: 40000 at 16000 a second log as 2.50. The elapsed
    // time also covers opening the file and obtaining the decoder. Only the text's length is
    // logged, not the text.
    qCInfo(Logger::ai(), "On-device recognition audioSeconds=%.2f elapsed=%.2f chars=%lld",
           double(total) / kRecognitionRate, seconds, static_cast<long long>(text.size()));
    return text;
}

} // namespace kestrelink::platform
