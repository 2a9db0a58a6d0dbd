#include "capture/FFmpegLog.h"

#include "capture/FFmpegLibraries.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>

namespace murlane {

Q_LOGGING_CATEGORY(lcFFmpeg, "murlane.ffmpeg")

namespace {

void logLine(void* object, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level())
        return;
    const char* className = nullptr;
    if (object) {
        if (const AVClass* type = *static_cast<AVClass**>(object))
            className = type->class_name;
    }
    const QtMsgType type = ffmpegMessageType(level, className);
    if (!lcFFmpeg().isEnabled(type))
        return;
    // FFmpeg hands a line in pieces; each piece is logged as it comes, with
    // the object's prefix that av_log_format_line2 adds at a line's start.
    thread_local int printPrefix = 1;
    char line[1024];
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(object, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    if (length == 0)
        return;
    switch (type) {
    case QtDebugMsg:
        qCDebug(lcFFmpeg, "%s", line);
        break;
    case QtInfoMsg:
        qCInfo(lcFFmpeg, "%s", line);
        break;
    default:
        qCWarning(lcFFmpeg, "%s", line);
        break;
    }
}

} // namespace

QtMsgType ffmpegMessageType(int level, const char* className) {
    if (className && std::strcmp(className, "AVHWDeviceContext") == 0)
        return QtDebugMsg;
    if (level <= AV_LOG_ERROR)
        return QtWarningMsg;
    if (level <= AV_LOG_WARNING)
        return QtInfoMsg;
    return QtDebugMsg;
}

bool routeFFmpegLog() {
    // Without its libraries there is nothing to route, and a call into them
    // would end the program.
    if (FFmpegLibraries::open())
        return false;
    static std::once_flag routed;
    std::call_once(routed, [] { av_log_set_callback(&logLine); });
    return true;
}

} // namespace murlane
