#pragma once

#include "platform/keysynth/KeySynthesizer.h"

struct _XDisplay;

namespace kestrelink::platform {

// Key strokes through the XTest extension, on a connection of their own, opened at the first
// use. A stroke's presses and releases go out in one flush, with no delay between them: the
// server drops what a client that dies still has waiting (a delayed release among it), but it
// carries out every request it was handed at once.
class XTestKeySynthesizer : public KeySynthesizer {
public:
    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;
    XTestKeySynthesizer(const XTestKeySynthesizer&) = delete;
    XTestKeySynthesizer& operator=(const XTestKeySynthesizer&) = delete;

    bool isAvailable() { return ensureConnection() && m_hasXTest; }

    bool strike(const Chord& chord) override;
    bool keysHeld() override;

private:
    struct Keycodes {
        unsigned control = 0, shift = 0, key = 0;
    };
    Keycodes keycodesFor(const Chord& chord) const;
    bool ensureConnection();

    _XDisplay* m_display = nullptr;
    bool m_tried = false;
    bool m_hasXTest = false;
};

} // namespace kestrelink::platform
