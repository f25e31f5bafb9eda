#pragma once

#include "platform/frontapp/RunningApplication.h"

namespace kestrelink::platform {

// Terminal emulators, known by their window class. In a terminal Ctrl+C interrupts the
// program that runs in it, so copy and paste use other keys there; some terminals have no
// clipboard keys at all and only publish their selection as PRIMARY.
class TerminalEmulators {
public:
    enum class Kind {
        NotATerminal,
        ClipboardShortcuts,   // Ctrl+Shift+C / Ctrl+Shift+V copy and paste
        NoClipboardShortcuts, // Ctrl+Shift+C still reaches the program as Ctrl+C
    };

    static Kind kindOf(const RunningApplication& application);
    static bool isTerminal(const RunningApplication& application)
    {
        return kindOf(application) != Kind::NotATerminal;
    }
};

} // namespace kestrelink::platform
