#pragma once

#include <QLoggingCategory>

namespace murlane {

// FFmpeg's own messages ("murlane.ffmpeg"), in the program's log: errors as
// warnings, its warnings as information, the rest as traces (off by
// default). A hardware decoder that cannot be opened is a trace: the player
// probes every kind on each open, and on a machine without one each probe
// only says so.
Q_DECLARE_LOGGING_CATEGORY(lcFFmpeg)

// Sends FFmpeg's messages to lcFFmpeg from now on, for the whole process (the
// media backend's decoders too). Loads FFmpeg: call it where FFmpeg is about
// to be used anyway. False when its libraries cannot be opened.
bool routeFFmpegLog();

// How a message of FFmpeg's at `level`, from an object of class `className`
// (or none), is logged.
QtMsgType ffmpegMessageType(int level, const char* className);

} // namespace murlane
