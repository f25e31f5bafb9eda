#pragma once

#include <QString>

namespace kestrelink::platform {

// FFmpeg reports encoder statistics and the like on stderr by default; only its errors are
// worth anyone's attention. Safe to call from any thread, any number of times.
void quietFfmpegLog();

// "<what>: <FFmpeg's sentence for code>".
QString ffmpegError(const char* what, int code);

} // namespace kestrelink::platform
