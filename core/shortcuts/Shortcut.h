#pragma once

#include <QtGlobal>

namespace kestrelink {

// A global shortcut as it is stored: a macOS virtual key code and a Carbon modifier mask.
// The stored forms stay those values on every desktop so that settings keep one meaning;
// the desktop layer translates them by physical key position.
struct Shortcut {
    // The key code that means "no shortcut".
    static constexpr quint32 noKeyCode = 0xFFFFFFFFu;

    // Keys outside the stored table (Henkan, Print, Pause…) keep the desktop's own code of the
    // key, counted from here, so that they too can be recorded, shown and registered.
    static constexpr quint32 rawKeyCodeBase = 0x10000u;
    static constexpr quint32 rawKeyCodeEnd = rawKeyCodeBase + 0x100u;

    quint32 keyCode = noKeyCode;
    quint32 modifiers = 0;

    bool isSet() const { return keyCode != noKeyCode; }
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// The four bits of a Carbon modifier mask that shortcuts use.
namespace CarbonModifier {
inline constexpr quint32 command = 0x100;
inline constexpr quint32 shift = 0x200;
inline constexpr quint32 option = 0x800;
inline constexpr quint32 control = 0x1000;
inline constexpr quint32 all = command | shift | option | control;
} // namespace CarbonModifier

} // namespace kestrelink
