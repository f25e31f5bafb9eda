#pragma once

#include "core/ai/AIServiceError.h"
#include "core/ai/TextStream.h"

#include <QFuture>
#include <QString>

#include <expected>
#include <functional>
#include <memory>

namespace kestrelink {

using CollectedText = std::expected<QString, AIServiceError>;

// Reads a stream to its end on the calling thread: its fragments joined and passed through
// `finish` (when given), or the stream's failure with nothing of what arrived before it.
// Cancelling the returned future stops the stream and its transfer; the future then ends
// without a result.
QFuture<CollectedText> collectText(std::unique_ptr<TextStream> stream,
                                   std::function<QString(const QString&)> finish = {});

} // namespace kestrelink
