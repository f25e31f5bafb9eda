/*
 * Sets FFmpeg's process-wide log level once, so a level set later by other code is kept, and turns
 * its error codes into readable messages.
 */
#include "platform/audio/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <mutex>

namespace kestrelink::platform {

void quietFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

QString ffmpegError(const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(text));
}

} // namespace kestrelink::platform
