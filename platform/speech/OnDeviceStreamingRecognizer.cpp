/*
 * Runs live speech recognition on one worker per recognizer, which loads the model once and then
 * decodes one request after another. Callers put samples in a request's queue; the worker takes
 * them out in chunks, feeds the decoder and hands results to the request's handler. They meet in
 * one Shared block, whose mutex guards the queues and flags and whose condition variable wakes the
 * worker. The decoder belongs to the worker alone and is used without the lock. A new request, a
 * cancel or the destructor only sets state and leaves the worker to notice it.
 */
#include "platform/speech/OnDeviceStreamingRecognizer.h"

#include "core/common/FreedMemory.h"
#include "core/common/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kestrelink::platform {

namespace {

// A tenth of a second: the decoder's voice detector is asked this often.
constexpr size_t kChunkSamples = StreamingSpeechRecognizer::sampleRate / 10;

// Each recognizer keeps a worker for its whole life; they must not wait behind the short
// jobs of the shared pool, nor behind each other's model loads.
QThreadPool& streamingPool()
{
    // The pool is allocated and never deleted, so process exit runs no pool destructor, which
    // would wait for workers still decoding.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // A worker holds its thread until its recognizer is destroyed, so a ninth recognizer's
        // worker stays queued until one of eight ends.
        p->setMaxThreadCount(8);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

int16_t toSample(float value)
{
    // NaN would pass through the clamp, and lround has no defined result for it, so it becomes
    // silence here, as infinities do.
    if (!std::isfinite(value))
        return 0;
    // Scaling by 32767 keeps both ends within int16_t: 1.0 gives 32767, -1.0 gives -32767, and 2.5
    // is first clamped to 1.0.
    return int16_t(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
}

} // namespace

const char* errorName(StreamingRecognitionError error)
{
    switch (error) {
    case StreamingRecognitionError::modelUnusable:
        return "modelUnusable";
    case StreamingRecognitionError::decoderFailed:
        return "decoderFailed";
    case StreamingRecognitionError::noSpeech:
        return "noSpeech";
    case StreamingRecognitionError::recognitionFailed:
        return "recognitionFailed";
    }
    return "unknown";
}

// Shifts the enumerator's position by one, so modelUnusable is 1 and recognitionFailed is 4.
// Reordering the enum changes the numbers.
int errorCode(StreamingRecognitionError error)
{
    return int(error) + 1;
}

// Held through shared_ptr by the recognizer, its worker and each request, so the last one to go
// frees it: a caller may still append to a request after the recognizer is destroyed.
struct OnDeviceStreamingRecognizer::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    // The newest request; the worker decodes it once it has begun.
    std::shared_ptr<Request> current;
};

class OnDeviceStreamingRecognizer::Request final : public SpeechRecognitionRequest {
public:
    Request(std::shared_ptr<Shared> shared, ResultHandler onResult)
        : m_shared(std::move(shared)), m_onResult(std::move(onResult))
    {
    }

    void append(const float* samples, size_t count) override
    {
        std::lock_guard lock(m_shared->mutex);
        if (cancelled)
            return;
        queued.reserve(queued.size() + count);
        for (size_t i = 0; i < count; ++i)
            queued.push_back(toSample(samples[i]));
        m_shared->wake.notify_all();
    }

    void cancel() override
    {
        std::lock_guard lock(m_shared->mutex);
        cancelLocked();
        m_shared->wake.notify_all();
    }

    // The caller must hold the shared mutex. It is not recursive, so beginRequest and the
    // destructor, which hold it already, use this instead of cancel(). The queue's memory is given
    // up here because the caller may keep the request for long afterwards.
    void cancelLocked()
    {
        cancelled = true;
        queued.clear();
        queued.shrink_to_fit();
    }

    // Hands a result to the owner unless the request ended meanwhile. Called on the worker,
    // outside the lock, so that the handler may take its own locks.
    void deliver(const StreamingRecognitionResult& result)
    {
        {
            std::lock_guard lock(m_shared->mutex);
            if (cancelled)
                return;
        }
        if (m_onResult)
            m_onResult(result);
    }

    // Guarded by the shared mutex.
    std::vector<int16_t> queued;
    bool cancelled = false;
    bool begun = false;

private:
    std::shared_ptr<Shared> m_shared;
    ResultHandler m_onResult;
};

OnDeviceStreamingRecognizer::OnDeviceStreamingRecognizer(Options options)
    : m_shared(std::make_shared<Shared>())
{
    // The task captures the shared state and not this, so the worker can outlive the recognizer.
    streamingPool().start([shared = m_shared, options = std::move(options)] { work(shared, options); });
}

OnDeviceStreamingRecognizer::~OnDeviceStreamingRecognizer()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping = true;
    if (m_shared->current)
        m_shared->current->cancelLocked();
    m_shared->wake.notify_all();
}

// Cancelling the request before it makes the worker leave that utterance and pick up this one. A
// request replaced before the worker got to it is never decoded.
std::shared_ptr<SpeechRecognitionRequest> OnDeviceStreamingRecognizer::beginRequest(ResultHandler onResult)
{
    auto request = std::make_shared<Request>(m_shared, std::move(onResult));
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->current)
        m_shared->current->cancelLocked();
    m_shared->current = request;
    m_shared->wake.notify_all();
    return request;
}

void OnDeviceStreamingRecognizer::work(std::shared_ptr<Shared> shared, Options options)
{
    std::unique_ptr<SpeechDecoderEngine> decoder;
    if (options.makeDecoder) {
        decoder = options.makeDecoder();
    } else if (auto made = makeEngine<SpeechDecoderEngine>()) {
        decoder = std::move(*made);
    } else {
        qCWarning(Logger::livePreview(), "Live captions have no speech engine: %s", qUtf8Printable(made.error()));
    }
    // Without an engine no utterance can begin; a model that does not load is unusable.
    const bool haveEngine = decoder != nullptr;
    if (decoder
        && !decoder->load(options.model.acousticModel, options.model.languageModel, options.model.dictionary)) {
        qCWarning(Logger::livePreview(), "Live captions could not load the speech model");
        decoder.reset();
    }

    std::vector<int16_t> chunk;
    while (true) {
        std::shared_ptr<Request> request;
        {
            std::unique_lock lock(shared->mutex);
            // The begun flag keeps the worker from decoding a finished request again, since
            // current still points to it until the next beginRequest.
            shared->wake.wait(lock, [&] {
                return shared->stopping || (shared->current && !shared->current->begun);
            });
            if (shared->stopping)
                break;
            request = shared->current;
            request->begun = true;
        }
        // The worker stays alive without a decoder, so that a request it picks up gets an error
        // instead of waiting in vain.
        if (!decoder) {
            request->deliver({{}, false,
                              haveEngine ? StreamingRecognitionError::modelUnusable
                                         : StreamingRecognitionError::decoderFailed});
            continue;
        }
        if (!decoder->startUtterance()) {
            request->deliver({{}, false, StreamingRecognitionError::decoderFailed});
            continue;
        }

        bool heardSpeech = false;
        size_t sinceLastPartial = 0;
        QString lastPartial;
        while (true) {
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] {
                    return shared->stopping || request->cancelled || !request->queued.empty();
                });
                if (shared->stopping || request->cancelled) {
                    lock.unlock();
                    decoder->endUtterance();
                    break;
                }
                // At most 1600 samples (16000 / 10) are taken at a time: a backlog of 4000 goes in
                // as 1600, 1600 and 800, with the voice detector asked after each.
                const size_t count = std::min(request->queued.size(), kChunkSamples);
                chunk.assign(request->queued.begin(), request->queued.begin() + qsizetype(count));
                request->queued.erase(request->queued.begin(), request->queued.begin() + qsizetype(count));
            }
            if (!decoder->process(chunk.data(), chunk.size())) {
                decoder->endUtterance();
                request->deliver({{}, false, StreamingRecognitionError::recognitionFailed});
                break;
            }
            const bool speaking = decoder->inSpeech();
            heardSpeech = heardSpeech || speaking;
            // Silence before the first speech does not end the request; only the change from
            // speech to silence does. The utterance is ended before the hypothesis is read, so the
            // text is the final one.
            if (heardSpeech && !speaking) {
                decoder->endUtterance();
                const QString text = decoder->hypothesis().simplified();
                if (text.isEmpty())
                    request->deliver({{}, false, StreamingRecognitionError::noSpeech});
                else
                    request->deliver({text, true, std::nullopt});
                break;
            }
            // Counts audio, not time: with an interval of 1600, chunks of 600 samples add up to
            // 600, 1200 and 1800, and only the third looks for a partial result.
            sinceLastPartial += chunk.size();
            if (sinceLastPartial >= options.partialInterval) {
                sinceLastPartial = 0;
                const QString text = decoder->hypothesis().simplified();
                if (!text.isEmpty() && text != lastPartial) {
                    lastPartial = text;
                    request->deliver({text, false, std::nullopt});
                }
            }
        }
    }

    // The model's many small allocations stay with the allocator after they are freed;
    // giving them back keeps a long run of dictations from growing.
    decoder.reset();
    returnFreedMemory();
}

QStringList OnDeviceStreamingRecognizer::installedLocales(const QString& modelRoot)
{
    QStringList locales;
    const QDir root(modelRoot);
    for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QStringList parts = folder.split(QLatin1Char('-'));
        // Exactly one hyphen with text on both sides is accepted: "en-us" becomes "en-US", while
        // "en" and "en-us-x" are skipped.
        if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
            continue;
        const QString identifier = parts[0].toLower() + QLatin1Char('-') + parts[1].toUpper();
        // Only a complete model counts; a locale whose folder is another variety's would be
        // served by that variety instead.
        const auto model = OnDeviceFileRecognizer::findModel(modelRoot, QLocale(identifier));
        if (model && QFileInfo(model->acousticModel).dir().dirName() == folder)
            locales.append(identifier);
    }
    return locales;
}

} // namespace kestrelink::platform
