#include "platform/speech/SpeechDecoderEngine.h"

#include <pocketsphinx.h>
#include <err.h>

#include <QFile>

namespace kestrelink::platform {

namespace {

class PocketsphinxDecoder final : public SpeechDecoderEngine {
public:
    ~PocketsphinxDecoder() override
    {
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
    }

    bool load(const QString& acousticModel, const QString& languageModel,
              const QString& dictionary) override
    {
        if (m_decoder)
            return false;
        const QByteArray hmm = QFile::encodeName(acousticModel);
        const QByteArray lm = QFile::encodeName(languageModel);
        const QByteArray dict = QFile::encodeName(dictionary);
        // The engine's own chatter would otherwise go to stderr.
        err_set_logfp(nullptr);
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
                               lm.constData(), "-dict", dict.constData(), "-dither", "yes",
                               nullptr);
        if (!m_config)
            return false;
        m_decoder = ps_init(m_config);
        return m_decoder != nullptr;
    }

    bool startUtterance() override { return m_decoder && ps_start_utt(m_decoder) >= 0; }

    bool process(const int16_t* samples, size_t count) override
    {
        return ps_process_raw(m_decoder, samples, count, FALSE, FALSE) >= 0;
    }

    void endUtterance() override { ps_end_utt(m_decoder); }

    QString hypothesis() override
    {
        int32 score = 0;
        const char* text = ps_get_hyp(m_decoder, &score);
        return text ? QString::fromUtf8(text) : QString();
    }

    bool inSpeech() override { return ps_get_in_speech(m_decoder) != 0; }

private:
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
};

} // namespace

KESTRELINK_ENGINE_FACTORY(SpeechDecoderEngine, PocketsphinxDecoder)

} // namespace kestrelink::platform
