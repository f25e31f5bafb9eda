#include "platform/speech/SpeechDecoderEngine.h"

#include <pocketsphinx.h>
#include <cmn.h>
#include <err.h>
#include <feat.h>
#include <genrand.h>

#include <QFile>

#include <vector>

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
                               "-seed", "1", nullptr);
        if (!m_config)
            return false;
        m_decoder = ps_init(m_config);
        if (!m_decoder)
            return false;
        // The normalisation every recognition starts from: the model's own.
        if (const cmn_t* cmn = normalisation())
            m_initialMean.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
        return true;
    }

    // Every recognition starts from the state the model was loaded in. The decoder otherwise
    // carries over what it learned of the last input: its running normalisation and its
    // noise estimate, which minutes of silence or a burst of noise push so far that the next
    // recording is misheard; and the dither's random sequence.
    bool startUtterance() override
    {
        if (!m_decoder || ps_start_stream(m_decoder) < 0)
            return false;
        if (cmn_t* cmn = normalisation(); cmn && !m_initialMean.empty())
            cmn_live_set(cmn, m_initialMean.data());
        genrand_seed(kDitherSeed);
        return ps_start_utt(m_decoder) >= 0;
    }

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
    static constexpr unsigned long kDitherSeed = 1;

    cmn_t* normalisation() const
    {
        feat_t* features = m_decoder ? ps_get_feat(m_decoder) : nullptr;
        return features ? features->cmn_struct : nullptr;
    }

    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
    std::vector<mfcc_t> m_initialMean;
};

} // namespace

KESTRELINK_ENGINE_FACTORY(SpeechDecoderEngine, PocketsphinxDecoder)

} // namespace kestrelink::platform
