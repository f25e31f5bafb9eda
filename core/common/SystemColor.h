#pragma once

namespace kestrelink {

// A named colour of the desktop palette; the views decide its exact shade for the theme.
enum class SystemColor { purple, green, blue, orange, cyan };

// A fixed opaque sRGB colour, each component in 0…1.
struct RgbColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

} // namespace kestrelink
