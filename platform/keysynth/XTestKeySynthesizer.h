#pragma once

#include "platform/keysynth/KeySynthesizer.h"

struct _XDisplay;

namespace kestrelink::platform {

// Key strokes through the XTest extension, on a connection of its own. Every event is
// followed by a round trip, so it has reached the server before the caller goes on.
class XTestKeySynthesizer : public KeySynthesizer {
public:
    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;
    XTestKeySynthesizer(const XTestKeySynthesizer&) = delete;
    XTestKeySynthesizer& operator=(const XTestKeySynthesizer&) = delete;

    bool isAvailable() const { return m_hasXTest; }

    bool press(const Chord& chord) override;
    void release(const Chord& chord) override;
    bool keysHeld() override;

private:
    struct Keycodes {
        unsigned control = 0, shift = 0, key = 0;
    };
    Keycodes keycodesFor(const Chord& chord) const;
    void sendKey(unsigned keycode, bool down);

    _XDisplay* m_display = nullptr;
    bool m_hasXTest = false;
};

} // namespace kestrelink::platform
