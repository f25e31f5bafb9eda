#pragma once

#include "platform/keysynth/KeySynthesizer.h"

struct _XDisplay;

namespace kestrelink::platform {

// Key strokes through the XTest extension. A stroke's presses and its releases go out in one
// flush, the releases delayed by the server itself; the key map is read on a second
// connection, since the server holds back the first one's requests while such a delay runs.
class XTestKeySynthesizer : public KeySynthesizer {
public:
    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;
    XTestKeySynthesizer(const XTestKeySynthesizer&) = delete;
    XTestKeySynthesizer& operator=(const XTestKeySynthesizer&) = delete;

    bool isAvailable() const { return m_hasXTest; }

    bool strike(const Chord& chord, std::chrono::milliseconds hold) override;
    bool keysHeld() override;

private:
    struct Keycodes {
        unsigned control = 0, shift = 0, key = 0;
    };
    Keycodes keycodesFor(const Chord& chord) const;

    _XDisplay* m_display = nullptr;
    _XDisplay* m_queries = nullptr;
    bool m_hasXTest = false;
};

} // namespace kestrelink::platform
