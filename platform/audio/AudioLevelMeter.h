#pragma once

#include <cstddef>
#include <mutex>

namespace kestrelink::platform {

// Average (RMS) and peak power, in dBFS, of the samples added since the last reading.
// Samples arrive on the capture thread and readings are taken on another one.
class AudioLevelMeter {
public:
    struct Powers {
        float average;
        float peak;
    };

    void add(const float* samples, size_t count);
    // When nothing arrived since the last reading, the previous reading is repeated: capture
    // deliveries and meter ticks drift against each other, and an empty tick is not silence.
    Powers take();
    void reset();

private:
    std::mutex m_mutex;
    double m_sumOfSquares = 0;
    size_t m_count = 0;
    float m_peak = 0;
    Powers m_last = silence();

    static Powers silence();
};

} // namespace kestrelink::platform
