#pragma once

#include "core/ai/AIProvider.h"
#include "core/ai/CollectedText.h"
#include "core/dictation/DictationStyle.h"
#include "core/language/SerbianScript.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelink {

class AITextStreamer;

// Cleans a raw transcript up with the AI in one of the dictation styles: one prompt, no
// system message, answered with the quick profile. Holds nothing but the streamer it uses.
class DictationCleaner {
public:
    explicit DictationCleaner(AITextStreamer& manager);

    // The cleaned text. A blank transcript gives the empty text without a request; a blank
    // answer gives the trimmed transcript; a failed stream gives its failure and nothing of
    // what it sent before. Cancelling the future stops the request.
    QFuture<CollectedText> clean(const QString& transcript, DictationStyle style, AIProvider provider,
                                 const QString& model, const QStringList& personalDictionary,
                                 const QString& customInstructions,
                                 std::optional<SerbianScript> serbianScript) const;

    static QString makePrompt(const QString& transcript, DictationStyle style,
                              const QStringList& personalDictionary, const QString& customInstructions,
                              std::optional<SerbianScript> serbianScript);

private:
    AITextStreamer* m_manager;
};

} // namespace kestrelink
