#pragma once

#include "core/ai/AIServiceError.h"
#include "core/ai/StreamDelta.h"
#include "fuzz/FuzzTarget.h"

namespace kestrelink::fuzz {

using EventParser = StreamDelta (*)(const QString& data);
// Reads the lines a successful answer carries outside any event, gathered so far.
using UnframedParser = std::optional<AIServiceError> (*)(const QByteArray& text);

// Reads `body` as a server-sent event stream in one piece, a byte at a time and in cuts chosen
// from the input, and hands every event to `parse`. The events, and the checkpoints between
// them, must not depend on how the body was cut; a listener that stops the reading must get
// nothing more; the parser must read an event's JSON, not its spelling; and lines outside any
// event must mean a readable error or nothing.
void checkEventStream(QByteArrayView body, EventParser parse, Check& check, UnframedParser parseUnframed = nullptr);

} // namespace kestrelink::fuzz
