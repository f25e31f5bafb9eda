#pragma once

#include "platform/accessibility/AccessibilityReader.h"

#include <functional>

namespace kestrelink::platform {

// The AT-SPI 2 accessibility bus: the application by its process, its focused object and that
// object's Text interface. AT-SPI counts characters (code points); the ranges given out here
// are converted to UTF-16 code units.
//
// Programs without accessibility support (terminals, most plain X11 programs) still publish
// what is highlighted as the PRIMARY selection: when AT-SPI has no selection, that text
// counts as the application's selection if the selection belongs to its process.
class AtspiAccessibilityReader : public AccessibilityReader {
public:
    // `primaryTextOwnedBy` gives the PRIMARY selection's text when a window of the given
    // process owns it; empty means no such fallback.
    using PrimarySelectionSource = std::function<std::optional<QString>(qint64 processId)>;

    explicit AtspiAccessibilityReader(PrimarySelectionSource primaryTextOwnedBy = {});
    ~AtspiAccessibilityReader() override;

    bool isTrusted() override;
    std::optional<QString> selectedText(const RunningApplication& application) override;
    std::optional<FocusedText> focusedText(const RunningApplication& application) override;

    // Whether the accessibility bus is switched on for this session.
    static bool isAccessibilityBusEnabled();

private:
    std::optional<QString> atspiSelectedText(const RunningApplication& application);

    PrimarySelectionSource m_primaryTextOwnedBy;
    bool m_initialised = false;
};

} // namespace kestrelink::platform
