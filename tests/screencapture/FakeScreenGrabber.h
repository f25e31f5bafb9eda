#pragma once

#include "platform/screengrab/ScreenGrabber.h"

namespace kestrelink::test {

// Screens and window frames made up by a test, for the picker without a display.
class FakeScreenGrabber final : public platform::ScreenGrabber {
public:
    std::expected<QList<platform::GrabbedScreen>, platform::ScreenGrabError> grabScreens() override
    {
        ++grabCount;
        if (error)
            return std::unexpected(*error);
        return screens;
    }
    QList<QRect> windowFrames() override { return frames; }

    QList<platform::GrabbedScreen> screens;
    QList<QRect> frames;
    std::optional<platform::ScreenGrabError> error;
    int grabCount = 0;
};

} // namespace kestrelink::test
