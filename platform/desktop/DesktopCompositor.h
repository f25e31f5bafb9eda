#pragma once

class QRegion;
class QWidget;

namespace kestrelink::platform {

// What the window system does with translucent windows and their shapes.
class DesktopCompositor {
public:
    // True when a compositing manager runs, so that translucent pixels blend with what lies
    // below; without one they are drawn opaque.
    static bool isCompositing();

    // Limits where `window` takes pointer input to `region` (window coordinates); outside it
    // clicks reach the windows below. Returns false where the window system cannot do this.
    static bool setInputRegion(QWidget* window, const QRegion& region);
};

} // namespace kestrelink::platform
