/*
 * Limits libavutil's log to errors, once per process however often and from whichever thread it is
 * called.
 */
#include "platform/audio/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace kestrelink::platform {

void quietFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

} // namespace kestrelink::platform
