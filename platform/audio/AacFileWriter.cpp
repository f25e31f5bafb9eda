/*
 * Forwards recording calls to an encoder engine that the first `open` creates and later ones
 * reuse. Before an engine exists, `write` and `flush` fail with a message, while `finish` succeeds
 * and the frame counts read 0.
 */
#include "platform/audio/AacFileWriter.h"

#include "core/common/FreedMemory.h"
#include "platform/audio/AacFileWriterEngine.h"

namespace kestrelink::platform {

// Defined here because destroying `m_engine` needs the complete engine type, which the header only
// forward-declares.
AacFileWriter::AacFileWriter() = default;
AacFileWriter::~AacFileWriter() = default;

std::expected<void, QString> AacFileWriter::open(const QString& path, const Settings& settings)
{
    if (!m_engine) {
        auto made = makeEngine<AacFileWriterEngine>();
        if (!made)
            return std::unexpected(made.error());
        // Stored only on success, so after a failed creation the next `open` tries again.
        m_engine = std::move(*made);
    }
    return m_engine->open(path, settings);
}

std::expected<void, QString> AacFileWriter::write(const float* samples, size_t frames)
{
    if (!m_engine)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    return m_engine->write(samples, frames);
}

std::expected<void, QString> AacFileWriter::flush()
{
    if (!m_engine)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    return m_engine->flush();
}

std::expected<void, QString> AacFileWriter::finish()
{
    if (!m_engine)
        return {};
    // Asked before `finish` closes the file; afterwards the answer would be lost.
    const bool wasOpen = m_engine->isOpen();
    std::expected<void, QString> result = m_engine->finish();
    // A long recording leaves the encoder's buffers behind in the allocator.
    if (wasOpen)
        returnFreedMemory();
    return result;
}

bool AacFileWriter::isOpen() const
{
    return m_engine && m_engine->isOpen();
}

int64_t AacFileWriter::framesWritten() const
{
    return m_engine ? m_engine->framesWritten() : 0;
}

int64_t AacFileWriter::primingFrames() const
{
    return m_engine && m_engine->isOpen() ? m_engine->primingFrames() : 0;
}

} // namespace kestrelink::platform
