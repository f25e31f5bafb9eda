#pragma once

#include "core/ai/StreamDelta.h"
#include "fuzz/FuzzTarget.h"

namespace kestrelink::fuzz {

using EventParser = StreamDelta (*)(const QString& data);

// Reads `body` as a server-sent event stream in one piece, a byte at a time and in cuts chosen
// from the input, and hands every event to `parse`. The events, and the checkpoints between
// them, must not depend on how the body was cut; a listener that stops the reading must get
// nothing more; and the parser must read an event's JSON, not its spelling.
void checkEventStream(QByteArrayView body, EventParser parse, Check& check);

} // namespace kestrelink::fuzz
