#include "platform/speech/OnDeviceFileRecognizer.h"

#include "core/common/Logging.h"
#include "platform/audio/AudioFileReader.h"

#include <pocketsphinx.h>
#include <err.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <mutex>

namespace kestrelink::platform {

namespace {

constexpr int kRecognitionRate = 16000;
// About a quarter of a second per step: cancellation is noticed within that much audio.
constexpr size_t kChunkFrames = 4000;

// Loading a model takes seconds and hundreds of megabytes; one decoder is kept for the
// process and recognitions take turns on it.
class SharedDecoder {
public:
    ~SharedDecoder() { release(); }

    std::timed_mutex mutex;

    ps_decoder_t* decoderFor(const OnDeviceFileRecognizer::Model& model)
    {
        if (m_decoder && m_model.acousticModel == model.acousticModel
            && m_model.languageModel == model.languageModel && m_model.dictionary == model.dictionary)
            return m_decoder;
        release();
        const QByteArray hmm = QFile::encodeName(model.acousticModel);
        const QByteArray lm = QFile::encodeName(model.languageModel);
        const QByteArray dict = QFile::encodeName(model.dictionary);
        // The engine's own chatter would otherwise go to stderr.
        err_set_logfp(nullptr);
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
                               lm.constData(), "-dict", dict.constData(), "-dither", "yes",
                               nullptr);
        if (!m_config)
            return nullptr;
        m_decoder = ps_init(m_config);
        if (!m_decoder) {
            release();
            return nullptr;
        }
        m_model = model;
        return m_decoder;
    }

private:
    void release()
    {
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
        m_decoder = nullptr;
        m_config = nullptr;
        m_model = {};
    }

    OnDeviceFileRecognizer::Model m_model;
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
};

// Never destroyed: a recognition may still be running on its worker while the process exits.
SharedDecoder& sharedDecoder()
{
    static SharedDecoder* decoder = new SharedDecoder;
    return *decoder;
}

// Recognitions run for minutes; they get threads of their own so that they never hold up
// the short jobs of the shared pool (a microphone start among them).
QThreadPool& recognitionPool()
{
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
    return locale.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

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
    auto deliver = [self, done](Result result) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, result] {
                if (!self)
                    return;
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
    recognitionPool().start(
        [audioFile, model = *model, cancelled = m_cancelled, deliver] {
            deliver(recognizeFile(audioFile, model, *cancelled));
        });
}

void OnDeviceFileRecognizer::cancel()
{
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

    SharedDecoder& shared = sharedDecoder();
    std::unique_lock lock(shared.mutex, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (cancelled.load())
            return std::unexpected(OnDeviceRecognitionError::cancelled);
    }
    if (cancelled.load())
        return std::unexpected(OnDeviceRecognitionError::cancelled);
    ps_decoder_t* decoder = shared.decoderFor(model);
    if (!decoder) {
        qCWarning(Logger::ai()) << "On-device recognition could not load its model";
        return std::unexpected(OnDeviceRecognitionError::recognizerFailed);
    }

    if (ps_start_utt(decoder) < 0)
        return std::unexpected(OnDeviceRecognitionError::recognizerFailed);
    std::vector<int16_t> samples;
    size_t total = 0;
    while (true) {
        if (cancelled.load()) {
            ps_end_utt(decoder);
            return std::unexpected(OnDeviceRecognitionError::cancelled);
        }
        samples.clear();
        const bool more = reader.read(samples, kChunkFrames);
        if (!samples.empty()) {
            ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE);
            total += samples.size();
        }
        if (!more)
            break;
    }
    ps_end_utt(decoder);
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(decoder, &score);
    const QString text = hypothesis ? QString::fromUtf8(hypothesis).simplified() : QString();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    qCInfo(Logger::ai(), "On-device recognition audioSeconds=%.2f elapsed=%.2f chars=%lld",
           double(total) / kRecognitionRate, seconds, static_cast<long long>(text.size()));
    return text;
}

} // namespace kestrelink::platform
