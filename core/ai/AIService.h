#pragma once

#include "core/ai/AICallProfile.h"
#include "core/ai/AIImageAttachment.h"
#include "core/ai/AIProvider.h"
#include "core/ai/TextStream.h"

#include <QString>

#include <memory>
#include <optional>

namespace kestrelink {

// A chat service of one provider. It keeps no state between calls, so one instance serves
// any number of concurrent streams.
class AIService {
public:
    virtual ~AIService() = default;

    // The provider the service was created for.
    virtual AIProvider provider() const = 0;

    // Returns at once a stream of the answer's text, owned by the caller and living on the
    // caller's thread. Every failure arrives through the stream, as a rule an
    // `AIServiceError`; dropping or cancelling the stream ends the work without one.
    virtual std::unique_ptr<TextStream> stream(const QString& prompt,
                                               const std::optional<AIImageAttachment>& image,
                                               AICallProfile profile, const QString& model) const = 0;
};

} // namespace kestrelink
