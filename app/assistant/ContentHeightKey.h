#pragma once

namespace kestrelink {

// How the heights that parts of a panel report in one layout pass combine into the one the
// host sizes its window to: the largest wins; nothing reported is 0.
struct ContentHeightKey {
    static constexpr double defaultValue = 0;
    static void reduce(double& value, double next)
    {
        if (next >= value)
            value = next;
    }
};

} // namespace kestrelink
