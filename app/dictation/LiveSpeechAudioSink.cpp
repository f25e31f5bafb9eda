/*
 * Passes microphone buffers to the attached request, or queues them until attach() replays them,
 * oldest first. The lock covers the whole replay, so a new buffer cannot overtake the held ones.
 */
#include "app/dictation/LiveSpeechAudioSink.h"

#include <algorithm>

namespace kestrelink {

void LiveSpeechAudioSink::attach(std::shared_ptr<platform::SpeechRecognitionRequest> request)
{
    std::lock_guard lock(m_mutex);
    m_request = std::move(request);
    if (!m_request)
        return;
    for (const std::vector<float>& buffer : m_pending)
        m_request->append(buffer.data(), buffer.size());
    m_pending.clear();
}

void LiveSpeechAudioSink::append(const float* samples, size_t frames, int sampleRate)
{
    std::lock_guard lock(m_mutex);
    if (m_request) {
        m_request->append(samples, frames);
        return;
    }
    m_pending.emplace_back(samples, samples + frames);
    // At 48000 Hz and 1024 frames, 96000 / 1024 = 93.75 keeps 93 buffers.
    const size_t limit = std::max<size_t>(1, size_t(2.0 * sampleRate / double(std::max<size_t>(1, frames))));
    while (m_pending.size() > limit)
        m_pending.pop_front();
}

size_t LiveSpeechAudioSink::heldBufferCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

} // namespace kestrelink
