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

    // Presses the modifiers and the key and lets them go again, in that order reversed. The
    // presses and releases leave this process together, so that nothing depends on it living
    // until the release: a process killed meanwhile leaves no key down. Each key event carries
    // the modifiers that are down when it happens, so the focused window sees the chord whole.
    // False when the events cannot be made (no synthesis extension, or the keyboard map has no
    // such key), in which case nothing was pressed.
    virtual bool strike(const Chord& chord) = 0;

    // True while the user holds any key down: a modifier (Shift, Ctrl, Alt, Super, AltGr),
    // which synthetic keys cannot take away, so that a stroke sent meanwhile would arrive
    // changed; or the shortcut's own key, whose passive grab keeps the keyboard until it is
    // let go, so that a stroke sent meanwhile would reach the grab, not the application.
    virtual bool keysHeld() = 0;
};

} // namespace kestrelink::platform
