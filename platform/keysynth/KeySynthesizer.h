#pragma once

namespace kestrelink::platform {

// Synthetic key strokes sent to whatever window has the keyboard focus.
class KeySynthesizer {
public:
    enum class Key { C, V };

    struct Chord {
        Key key = Key::C;
        bool control = true;
        bool shift = false;
        friend bool operator==(const Chord&, const Chord&) = default;
    };

    virtual ~KeySynthesizer() = default;

    // Presses the modifiers, then the key; false when the events cannot be made (no
    // synthesis extension, or the keyboard map has no such key), in which case nothing was
    // pressed.
    virtual bool press(const Chord& chord) = 0;

    // Releases the key, then the modifiers.
    virtual void release(const Chord& chord) = 0;

    // True while the user holds a modifier key (Shift, Ctrl, Alt, Super, AltGr). Synthetic
    // keys cannot take a held modifier away, so a stroke sent meanwhile would arrive changed.
    virtual bool modifiersHeld() = 0;
};

} // namespace kestrelink::platform
