/*
 * Passes each call on to an engine that the first open makes; until then writing and flushing
 * fail, while the other calls answer as for an empty, closed file.
 */
#include "platform/audio/PcmFileWriter.h"

#include "platform/audio/PcmFileWriterEngine.h"

namespace kestrelink::platform {

PcmFileWriter::PcmFileWriter() = default;
// Defined here because destroying the unique_ptr needs the engine's complete type, which the
// header only declares.
PcmFileWriter::~PcmFileWriter() = default;

std::expected<void, QString> PcmFileWriter::open(const QString& path, const Settings& settings)
{
    // A failed making leaves m_engine null, so a later open tries again.
    if (!m_engine) {
        auto made = makeEngine<PcmFileWriterEngine>();
        if (!made)
            return std::unexpected(made.error());
        m_engine = std::move(*made);
    }
    return m_engine->open(path, settings);
}

std::expected<void, QString> PcmFileWriter::write(const float* samples, size_t frames)
{
    if (!m_engine)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    return m_engine->write(samples, frames);
}

std::expected<void, QString> PcmFileWriter::flush()
{
    if (!m_engine)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    return m_engine->flush();
}

std::expected<void, QString> PcmFileWriter::finish()
{
    // Without an engine there is nothing to complete, which counts as success.
    return m_engine ? m_engine->finish() : std::expected<void, QString>{};
}

bool PcmFileWriter::isOpen() const
{
    return m_engine && m_engine->isOpen();
}

int64_t PcmFileWriter::framesWritten() const
{
    return m_engine ? m_engine->framesWritten() : 0;
}

} // namespace kestrelink::platform
