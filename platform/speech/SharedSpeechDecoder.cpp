/*
 * Lends one loaded decoder to callers in turn and frees it after a time without use. A call to
 * use() takes the mutex, has decoderFor() reuse or replace the model, runs the caller's work and
 * then schedules a release. The release goes from the application's event loop to a pool thread,
 * where the use count decides whether it still applies.
 */
#include "platform/speech/SharedSpeechDecoder.h"

#include "core/common/FreedMemory.h"
#include "core/common/Logging.h"
#include "platform/speech/SpeechDecoderEngine.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

namespace kestrelink::platform {

SharedSpeechDecoder::SharedSpeechDecoder() = default;
SharedSpeechDecoder::~SharedSpeechDecoder() = default;

SharedSpeechDecoder& SharedSpeechDecoder::instance()
{
    static SharedSpeechDecoder* decoder = new SharedSpeechDecoder;
    return *decoder;
}

bool SharedSpeechDecoder::use(const OnDeviceFileRecognizer::Model& model,
                              const std::atomic<bool>& cancelled,
                              const std::function<void(SpeechDecoderEngine*)>& work)
{
    std::unique_lock lock(m_mutex, std::defer_lock);
    // The wait is cut into 50 ms steps so that a cancel is noticed while another recognition holds
    // the decoder.
    while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (cancelled.load())
            return false;
    }
    if (cancelled.load())
        return false;
    // The lock stays held while the work runs, so the decoder cannot be replaced or freed under
    // it; the work must not keep the pointer or call use() again.
    work(decoderFor(model));
    ++m_uses;
    scheduleRelease();
    return true;
}

SpeechDecoderEngine* SharedSpeechDecoder::decoderFor(const OnDeviceFileRecognizer::Model& model)
{
    if (m_decoder && m_model.acousticModel == model.acousticModel
        && m_model.languageModel == model.languageModel && m_model.dictionary == model.dictionary)
        return m_decoder.get();
    // Freed before the next model is loaded, so this class never holds two at once. If the load
    // fails, none is kept and the next use tries again.
    release();
    auto made = makeEngine<SpeechDecoderEngine>();
    if (!made) {
        qCWarning(Logger::ai()) << "On-device recognition:" << made.error();
        return nullptr;
    }
    if (!(*made)->load(model.acousticModel, model.languageModel, model.dictionary))
        return nullptr;
    m_decoder = std::move(*made);
    m_model = model;
    return m_decoder.get();
}

void SharedSpeechDecoder::scheduleRelease()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !m_decoder)
        return;
    const uint64_t use = m_uses;
    const int delay = int(m_idleReleaseMs.load());
    // Timers run on the application's thread; the release itself (a model's worth of frees)
    // runs on a worker so that the interface never waits for it.
    QMetaObject::invokeMethod(
        app,
        [this, use, delay] {
            QTimer::singleShot(delay, QCoreApplication::instance(), [this, use] {
                QThreadPool::globalInstance()->start([this, use] { releaseIfUnusedSince(use); });
            });
        },
        Qt::QueuedConnection);
}

void SharedSpeechDecoder::releaseIfUnusedSince(uint64_t use)
{
    // A recognition that holds the decoder schedules its own release when it ends.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    // After use 5, a release scheduled by use 4 finds a different count and leaves the decoder
    // loaded.
    if (!lock.owns_lock() || m_uses != use)
        return;
    release();
}

// Call with m_mutex held.
void SharedSpeechDecoder::release()
{
    if (!m_decoder)
        return;
    m_decoder.reset();
    m_model = {};
    returnFreedMemory();
}

void SharedSpeechDecoder::setIdleRelease(std::chrono::milliseconds delay)
{
    m_idleReleaseMs = delay.count();
}

bool SharedSpeechDecoder::isLoaded()
{
    std::lock_guard lock(m_mutex);
    return m_decoder != nullptr;
}

} // namespace kestrelink::platform
