// Records a 1920x1080 display at 30 frames per second with system audio and a
// microphone into a folder of segments, and lets the ffmpeg tool capture and
// encode the same display and sources with the same codec settings into the
// same kind of output, in turn, on a quiet machine and under a load that the
// benchmark makes itself (one busy thread per core at normal priority, or as
// many as asked for). Prints, per run and in sum, the video frames each kept
// (for ffmpeg also how many of its frames merely repeat an earlier picture
// to keep its constant rate), how many of them show something new (ours
// writes nothing else: a grab of a screen that stood still is no frame
// lost) and how many changed visibly, how many moments of the screen
// either lost (see lostPictures()), CPU seconds per encoded frame, peak
// memory,
// and how far apart sound and picture play back: every two seconds the
// display flashes white while a beep is played into the system audio, timed
// to leave the sound server at the same host time (as an A/V sync test clip
// would), and each recording is decoded to find both again; a clock drawn
// into the flash dates it to a millisecond or two on a quiet machine (each
// run prints how long the clock took to reach the screen at worst: a busy
// display server draws it late, and the marks read up to that much negative,
// whoever records). Three scenes are recorded in
// turn: a still page, the page with a small moving tile, and a picture that
// moves everywhere (see animate()).
//
// Run by hand inside the test environment, which provides the display and
// the sound server:
//   tests/env/run-with-env build/rel/bench/bench_capture_recording [seconds=30] [rounds=2] [busy
//   threads=cores] [cfr] [quiet] [still] [tile] [moving]
//
// "quiet" leaves out the runs under load; naming scenes records only those.
// With "cfr" ffmpeg writes a constant frame rate, repeating a picture
// whenever its grabs fall behind; those repeats are counted apart.
//
// Each recording runs in a child process of its own so that its CPU time and
// peak memory can be read from the kernel (see measure()), apart from the
// picture that another child draws meanwhile and from the load. Ours writes
// as the program does, a second of each stream at a time through the copy on
// disk with its syncs, so its figures include what the copy costs; its
// segment count is of those chunks, ffmpeg's of its 8-second files. The machine's own load
// still adds noise: compare ours with ffmpeg within one run of this program,
// not across runs.

#include "capture/HostClock.h"
#include "capture/OwnWindowRegistry.h"
#include "capture/ScreenRecorder.h"
#include "capture/SegmentWriter.h"
#include "capture/VideoEncoder.h"
#include "model/MeetingMediaKind.h"
#include "recorder/RecordingStarter.h"
#include "upload/FragmentedMp4Timeline.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingTailReader.h"

#include "DecodedFrames.h"
#include "FragmentTimeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

using namespace murlane;

namespace {

constexpr int width = 1920;
constexpr int height = 1080;

// The sync marks: from two seconds after the shared start on, every
// `markPeriod` the picture turns white and a beep sounds, both `markLength` long.
constexpr std::int64_t markPeriod = 2'000'000'000;
constexpr std::int64_t markLength = 200'000'000;

// For `clockSpan` after the white is drawn, a square of the white picture
// counts the milliseconds since the flash was due in its grey level, so the
// first white picture of a recording says when the flash began to within a
// millisecond or two, not merely that it began since the grab before. The
// count is of real time since the flash was due, up to `clockRange`: under
// the benchmark's load the animation itself may draw the flash late, and
// the clock then says so, so its lateness is not taken for the recorder's.
constexpr int clockLeft = 64;
constexpr int clockTop = 128;
constexpr int clockSide = 128;
constexpr int clockSpan = 60;   // ms
constexpr int clockRange = 200; // ms
int clockGrey(int milliseconds) {
    return 20 + std::clamp(milliseconds, 0, clockRange);
}

bool inMark(std::int64_t hostTime, std::int64_t marksOrigin) {
    const std::int64_t since = hostTime - marksOrigin;
    return since >= markPeriod && since % markPeriod < markLength;
}

void sleepUntil(std::int64_t hostTime) {
    timespec until{};
    until.tv_sec = time_t(hostTime / 1'000'000'000);
    until.tv_nsec = long(hostTime % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

struct ChildUsage {
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    int exitCode = -1;
};

// The arguments as exec wants them, made before any fork.
struct Arguments {
    explicit Arguments(const QStringList& arguments) {
        for (const QString& argument : arguments)
            storage.push_back(argument.toLocal8Bit());
        for (QByteArray& argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
    }
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
};

pid_t spawn(const QStringList& arguments) {
    Arguments exec(arguments);
    pid_t pid = -1;
    if (posix_spawnp(&pid, exec.argv[0], nullptr, nullptr, exec.argv.data(), environ) != 0)
        return -1;
    return pid;
}

ChildUsage usageOf(int status, const rusage& resources) {
    ChildUsage usage;
    usage.cpuSeconds = double(resources.ru_utime.tv_sec) + resources.ru_utime.tv_usec / 1e6 +
                       double(resources.ru_stime.tv_sec) + resources.ru_stime.tv_usec / 1e6;
    usage.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return usage;
}

ChildUsage waitFor(pid_t pid) {
    int status = 0;
    rusage resources{};
    if (wait4(pid, &status, 0, &resources) != pid)
        return {};
    return usageOf(status, resources);
}

// The high-water mark of a process's own memory, in kB, while it still has it.
long highWaterMark(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Runs one recorder to its end and reads its own peak memory. The kernel's
// ru_maxrss of a child cannot be used: a child made by posix_spawn (vfork)
// or fork starts with the high-water mark of this process, which holds the
// sound played through the run, and a child that has exited has no memory
// left to read. So the child runs traced, only to be stopped once as it
// exits, while its memory is still there: VmHWM then is its own peak.
ChildUsage measure(const QStringList& arguments) {
    Arguments exec(arguments);
    const pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        execvp(exec.argv[0], exec.argv.data());
        _exit(127);
    }
    if (pid < 0)
        return {};
    long peak = -1;
    int status = 0;
    // The stop the child gave itself: from here it stops only as it exits,
    // and for signals, which it gets as it would untraced.
    if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
    rusage resources{};
    while (wait4(pid, &status, __WALL, &resources) == pid && WIFSTOPPED(status)) {
        int signal = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak = highWaterMark(pid);
            signal = 0;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            signal = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(std::intptr_t(signal)));
    }
    ChildUsage usage = usageOf(status, resources);
    usage.peakMegabytes = double(peak) / 1024;
    return usage;
}

void writeTone(const QString& path, double frequency, double amplitude, double seconds, int channels) {
    const int frames = int(seconds * 48000);
    QByteArray data(qsizetype(frames) * channels * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<std::int16_t*>(data.data());
    for (int i = 0; i < frames; ++i) {
        const auto value =
            std::int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / 48000.0)));
        for (int c = 0; c < channels; ++c)
            *samples++ = value;
    }
    auto u32 = [](std::uint32_t v) {
        return QByteArray(reinterpret_cast<const char*>(&v), 4);
    };
    auto u16 = [](std::uint16_t v) {
        return QByteArray(reinterpret_cast<const char*>(&v), 2);
    };
    QByteArray header = "RIFF" + u32(std::uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) +
                        u16(std::uint16_t(channels)) + u32(48000) + u32(std::uint32_t(48000 * channels * 2)) +
                        u16(std::uint16_t(channels * 2)) + u16(16) + "data" + u32(std::uint32_t(data.size()));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(header + data);
}

// The pictures on the display, each with the sync marks: all white during a
// mark. Frames are drawn at 60 per second on ticks counted from
// `marksOrigin`, so each mark begins exactly on a tick.
//   moving: changes everywhere, every frame, like a shared screen with video
//           in it: drifting colour bands under bouncing blocks.
//   still:  a page of text lines that stays as it is (slides, a shared
//           document), drawn again only after each mark.
//   tile:   the same page with a small picture moving in one corner, like
//           the talking head of a call.
const QStringList scenes = {QStringLiteral("still"), QStringLiteral("tile"), QStringLiteral("moving")};

// `drawTimes`: a file to which each flash adds its host time and the longest
// a drawing of its clock took to reach the screen (the request's round trip),
// both in nanoseconds: a clock value is computed before it is drawn, so a
// flash is dated up to that much late, and its mark comes out that much
// negative, however the recorder stamps its pictures.
int animate(const QString& scene, std::int64_t marksOrigin, double seconds, const QString& drawTimes) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {0, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const auto fill = [&](std::uint32_t colour, int x, int y, int w, int h) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t r{std::int16_t(x), std::int16_t(y), std::uint16_t(w), std::uint16_t(h)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &r);
    };
    // A light page with lines of "words" of varying length, as a document.
    const auto drawPage = [&] {
        fill(0xf4f4f0, 0, 0, width, height);
        fill(0x20508a, 0, 0, width, 64);
        std::uint32_t seed = 12345;
        for (int line = 0; line < 40; ++line) {
            int x = 80;
            const int y = 110 + line * 24;
            while (x < width - 200) {
                seed = seed * 1103515245u + 12345u;
                const int word = 20 + int((seed >> 16) % 90);
                fill(0x303030, x, y, word, 12);
                x += word + 10;
            }
        }
    };
    const bool moving = scene == QLatin1String("moving");
    const bool tile = scene == QLatin1String("tile");
    if (!moving)
        drawPage();
    // Each drawing that changed the screen, with when the display server had
    // it: a loaded machine draws late, or not at all for a while, and a
    // recorder cannot show a change the screen did not make.
    std::FILE* draws = std::fopen(QFile::encodeName(drawTimes + QStringLiteral(".ticks")).constData(), "a");
    if (draws)
        std::setvbuf(draws, nullptr, _IOLBF, 0);

    const auto tickTime = [marksOrigin](std::int64_t frame) {
        return marksOrigin + frame * 1'000'000'000 / 60;
    };
    const std::int64_t end = HostClock::now() + std::int64_t(seconds * 1e9);
    std::int64_t frame = 0;
    while (tickTime(frame) < HostClock::now())
        ++frame;
    bool white = false;
    for (; tickTime(frame) < end; ++frame) {
        sleepUntil(tickTime(frame));
        const double t = double(frame) / 60.0;
        if (inMark(tickTime(frame), marksOrigin)) {
            // Once: a still screen stays still while it is white, too, but
            // for the clock that runs in its first milliseconds.
            if (!white) {
                const std::int64_t flash = tickTime(frame);
                fill(0xffffff, 0, 0, width, height);
                const auto since = [flash] {
                    return int((HostClock::now() - flash) / 1'000'000);
                };
                std::int64_t longestDraw = 0;
                for (int ms = since(), until = ms + clockSpan; ms <= until; ms = since()) {
                    const std::int64_t drawn = HostClock::now();
                    fill(0x010101u * std::uint32_t(clockGrey(ms)), clockLeft, clockTop, clockSide, clockSide);
                    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                    longestDraw = std::max(longestDraw, HostClock::now() - drawn);
                    sleepUntil(flash + std::int64_t(ms + 1) * 1'000'000);
                }
                QFile notes(drawTimes);
                if (notes.open(QIODevice::Append))
                    notes.write(QByteArray::number(qint64(flash)) + ' ' +
                                QByteArray::number(qint64(longestDraw)) + '\n');
            }
            white = true;
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            continue;
        }
        const bool changes = moving || tile || white;
        if (!moving && white)
            drawPage();
        white = false;
        if (moving) {
            for (int band = 0; band < 32; ++band) {
                const std::uint32_t colour = (std::uint32_t(band * 8 + frame * 3) & 0xff) << 16 |
                                             (std::uint32_t(band * 5 + frame) & 0xff) << 8 |
                                             (std::uint32_t(255 - band * 7 - frame * 2) & 0xff);
                fill(colour, (band * 60 + int(frame) * 4) % width - 60, 0, 64, height);
            }
            for (int block = 0; block < 40; ++block) {
                const double phase = t * (0.7 + block * 0.05) + block;
                const auto x = int((0.5 + 0.45 * std::sin(phase * 1.3)) * (width - 120));
                const auto y = int((0.5 + 0.45 * std::cos(phase * 0.9)) * (height - 90));
                fill(0x010203u * std::uint32_t(block * 37 + frame), x, y, 120, 90);
            }
        } else if (tile) {
            // 320 x 180 in the lower right corner: a face that moves a little
            // on a background that shifts with the light.
            const int left = width - 360;
            const int top = height - 220;
            fill(0x2a3a4a + (std::uint32_t(frame) & 0x0f), left, top, 320, 180);
            const int x = left + 110 + int(20 * std::sin(t * 2.1));
            const int y = top + 40 + int(10 * std::cos(t * 1.7));
            fill(0xd8a888, x, y, 100, 120);
            fill(0x302020, x + 25, y + 40, 12, 8);
            fill(0x302020, x + 63, y + 40, 12, 8);
            fill(0x803030, x + 35, y + 85 + int(4 * std::sin(t * 9)), 30, 6);
        }
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (changes && draws)
            std::fprintf(draws, "%lld %lld\n", static_cast<long long>(tickTime(frame)),
                         static_cast<long long>(HostClock::now()));
    }
    if (draws)
        std::fclose(draws);
    xcb_disconnect(c);
    return 0;
}

// The system audio: silence with a 1 kHz beep in every sync mark, played
// into the system sink. Before each block is written the sound server says
// how long the audio already written will take to play, which dates the
// block's first sample. The buffer holds 100 ms: under the benchmark's load
// this process is not always on a core in time, and a buffer that runs dry
// plays the rest of the beep late, which would show as the recorder's error.
int beep(std::int64_t marksOrigin, double seconds) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    constexpr int blockFrames = 240;
    pa_buffer_attr buffer{};
    buffer.maxlength = std::uint32_t(-1);
    buffer.tlength = std::uint32_t(20 * blockFrames * sizeof(float));
    buffer.prebuf = std::uint32_t(-1);
    buffer.minreq = std::uint32_t(blockFrames * sizeof(float));
    buffer.fragsize = std::uint32_t(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, "murlane_system", "sync beeps",
                                      &spec, nullptr, &buffer, &error);
    if (!stream) {
        std::fprintf(stderr, "beep: %s\n", pa_strerror(error));
        return 1;
    }
    const std::int64_t end = HostClock::now() + std::int64_t(seconds * 1e9);
    std::vector<float> block(blockFrames);
    while (HostClock::now() < end) {
        const pa_usec_t latency = pa_simple_get_latency(stream, &error);
        const std::int64_t start = HostClock::now() + std::int64_t(latency) * 1000;
        for (int i = 0; i < blockFrames; ++i) {
            const std::int64_t t = start + std::int64_t(i) * 1'000'000'000 / 48000;
            block[size_t(i)] =
                inMark(t, marksOrigin) ? float(0.6 * std::sin(2 * M_PI * 1000 * double(t) / 1e9)) : 0;
        }
        if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) {
            std::fprintf(stderr, "beep: %s\n", pa_strerror(error));
            break;
        }
    }
    pa_simple_free(stream);
    return 0;
}

// Our recorder, writing as the program writes: each stream a second at a
// time through the copy on disk, every chunk synced before the next, in the
// copy's own folder (`folder`/copy). The capture's own account of where
// pictures went missing (its debug log) goes to standard error. The
// recording ends once the copy holds everything.
int record(double seconds, const QString& folder) {
    QLoggingCategory::setFilterRules(QStringLiteral("murlane.capture.debug=true"));
    // The writer's own account of its pictures, among them how many took the
    // quicker motion search, goes to a file the benchmark reads as well.
    static QFile pace(QDir(folder).filePath(QStringLiteral("pace.txt")));
    pace.open(QIODevice::WriteOnly);
    static const QtMessageHandler passOn = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.startsWith(QLatin1String("Screen writer: "))) {
            pace.write(message.toUtf8() + '\n');
            pace.flush();
        }
        passOn(type, context, message);
    });
    ScreenRecorder::Platform platform;
    platform.screenCapture = CaptureSessionKind::x11;
    platform.ownWindows = std::make_shared<OwnWindowRegistry>();
    auto recorder = ScreenRecorder::create(MicrophoneDevice{QStringLiteral("murlane_mic"), QString()}, true,
                                           true, RecordingStarter::segmentDuration, platform);
    recorder->setChunkDuration(RecordingStarter::chunkDuration);
    const QString copyFolder = QDir(folder).filePath(QStringLiteral("copy"));
    const QUuid meeting = QUuid::createUuid();
    struct Copy {
        std::unique_ptr<MediaStreamingTail> tail;
        FragmentedMp4Timeline timeline;
    };
    std::map<MediaStream, Copy> copies;
    for (const auto& [stream, kind] : {std::pair{MediaStream::screen, MeetingMediaKind::screen},
                                       {MediaStream::audio, MeetingMediaKind::audio}})
        copies[stream].tail =
            std::make_unique<MediaStreamingTail>(copyFolder, meeting, kind, RecordingStarter::partSize);
    std::optional<ScreenRecorder::Result> result;
    const auto finishWhenCopied = [&] {
        if (!result)
            return;
        for (const auto& [stream, copy] : copies) {
            if (copy.tail->isWritable() && copy.tail->savedBytes() < copy.tail->queuedBytes())
                return;
        }
        QCoreApplication::quit();
    };
    for (const auto& [stream, copy] : copies)
        QObject::connect(copy.tail.get(), &MediaStreamingTail::progressed, finishWhenCopied);
    // Handed to the main thread as the program hands segments to its GUI thread.
    recorder->onSegment = [&](const CMAFSegment& segment) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&, segment] {
                Copy& copy = copies[segment.stream];
                copy.tail->append(segment.data, copy.timeline.read(segment.data).value_or(-1));
            },
            Qt::QueuedConnection);
    };
    recorder->onComplete = [&](const ScreenRecorder::Result& r) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&, r] {
                result = r;
                finishWhenCopied();
            },
            Qt::QueuedConnection);
    };
    try {
        recorder->startBlocking();
    } catch (const RecorderError& error) {
        std::fprintf(stderr, "start failed: %s\n", error.what());
        return 2;
    }
    QTimer::singleShot(std::chrono::milliseconds(std::lround(seconds * 1000)), [&] { recorder->stop(); });
    QCoreApplication::exec();
    for (const auto& [stream, copy] : copies) {
        if (!copy.tail->isWritable()) {
            std::fprintf(stderr, "the copy on disk stopped: %s\n", qPrintable(*copy.tail->problem()));
            return 4;
        }
    }
    if (std::holds_alternative<RecorderError>(*result)) {
        std::fprintf(stderr, "recording failed: %s\n", std::get<RecorderError>(*result).what());
        return 3;
    }
    return 0;
}

// Lays each stream the copy on disk holds out as one file per part
// ("screen_00001.m4s" ...), which put together in order give the stream, and
// returns how many whole segments the copy holds in all.
int unpackCopy(const QString& folder) {
    const QString copyFolder = QDir(folder).filePath(QStringLiteral("copy"));
    int segments = 0;
    for (const auto& [meeting, kind] : MediaStreamingTailReader::listed(copyFolder)) {
        const std::optional<MediaStreamingTailReader::Stored> stored =
            MediaStreamingTailReader::stored(copyFolder, meeting, kind);
        if (!stored)
            continue;
        segments += int(stored->segments);
        for (int part = 1; qint64(part - 1) * stored->partSize < stored->end; ++part) {
            const std::optional<QByteArray> bytes = MediaStreamingTailReader::readPart(
                copyFolder, meeting, kind, stored->partSize, part, stored->end);
            QFile file(QDir(folder).filePath(
                QStringLiteral("%1_%2.m4s").arg(rawValue(kind)).arg(part, 5, 10, QLatin1Char('0'))));
            if (bytes && file.open(QIODevice::WriteOnly))
                file.write(*bytes);
        }
    }
    QDir(copyFolder).removeRecursively();
    return segments;
}

QString concatenate(const QString& folder, const QString& prefix) {
    QDir dir(folder);
    QStringList names = dir.entryList({prefix + "*"}, QDir::Files, QDir::Name);
    // The initialization segment leads, whatever its name.
    std::stable_partition(names.begin(), names.end(), [](const QString& name) {
        return name.contains(QLatin1String("init")) || name.endsWith(QLatin1String(".mp4"));
    });
    names.removeAll(prefix + "whole.mp4");
    const QString path = dir.filePath(prefix + "whole.mp4");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    for (const QString& name : names) {
        QFile in(dir.filePath(name));
        if (in.open(QIODevice::ReadOnly))
            out.write(in.readAll());
    }
    return path;
}

// First and last presentation time (the last packet's end) of one stream of
// a file, in seconds.
QPair<double, double> streamSpan(const QString& file, const char* stream) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", stream, "-show_entries",
                                            "packet=pts_time,duration_time", "-of", "csv=p=0", file});
    probe.waitForFinished(60000);
    double first = -1, last = -1;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() < 2)
            continue;
        const double pts = fields[0].toDouble();
        if (first < 0)
            first = pts;
        last = std::max(last, pts + fields[1].toDouble());
    }
    // The demuxer gives no duration to a fragment's last sample; the
    // fragment's own boxes do, for the track the stream is.
    QProcess track;
    track.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", stream, "-show_entries",
                                            "stream=id", "-of", "csv=p=0", file});
    track.waitForFinished(60000);
    bool known = false;
    const auto id = std::uint32_t(track.readAllStandardOutput().trimmed().toUInt(&known, 0));
    QFile whole(file);
    if (known && whole.open(QIODevice::ReadOnly)) {
        const std::map<std::uint32_t, double> ends = testing::trackEnds(whole.readAll());
        if (const auto end = ends.find(id); end != ends.end())
            last = end->second;
    }
    return {first, last};
}

// The video frames of a recording, and how many of them came at least half a
// frame interval after the one before. A grabber that fell behind and catches
// up with a burst of grabs (ffmpeg's x11grab does, ours carries on from now)
// writes frames a few milliseconds apart that show the same moment; only the
// paced ones add a picture of a moment not seen yet.
struct FrameCount {
    int frames = 0;
    int paced = 0;
};

FrameCount videoFrames(const QString& file) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries",
                                            "packet=pts_time", "-of", "csv=p=0", file});
    probe.waitForFinished(60000);
    std::vector<double> times;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const double time = line.trimmed().toDouble(&ok);
        if (ok)
            times.push_back(time);
    }
    std::sort(times.begin(), times.end());
    FrameCount count;
    count.frames = int(times.size());
    const double halfInterval = 0.5 / 30;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (i == 0 || times[i] - times[i - 1] >= halfInterval)
            ++count.paced;
    }
    return count;
}

// Where the sync marks are in a recording: the flashes (the first white
// picture's time less what its clock square shows; halfway between the grab
// before and that picture when the clock had run out) and the beep onsets
// (the first loud millisecond), in seconds of presentation time.
// Luma levels (of 219 from black to white) by which a sample must move for
// a picture to count as changed: above what an encoder's refinement of a
// still picture moves (at most 12 seen in ffmpeg's recordings of these
// scenes), far below what anything drawn moves.
constexpr int visibleChange = 16;

struct Marks {
    std::vector<double> flashes;
    // For each flash, how sure its date is: 0 when the clock in its first
    // white picture dated it, else the time since the picture before, when
    // it began (the flash is dated halfway).
    std::vector<double> flashSpans;
    std::vector<double> beeps;
    // Decoded pictures that differ from the one before: ffmpeg writes every
    // grab, a screen that stood still included (the white of each flash),
    // ours only grabs that show something new, so only these counts
    // compare.
    int newPictures = 0;
    // Of those, the ones where some sample moved by more than
    // `visibleChange` levels. An encoder that is handed the same still
    // picture again (ffmpeg's is, at every grab) spends spare bits refining
    // it: the decoded picture then differs from the one before by a few
    // levels at a few edges, which counts as new above but shows nothing
    // new. The same test for both programs.
    int changedPictures = 0;
    // When each picture shows, in decoding order.
    std::vector<double> pictureTimes;
};

Marks findMarks(const QString& file) {
    Marks marks;
    double lastPicture = -1;
    bool lastWhite = true;
    std::vector<std::uint8_t> lastSamples;
    std::vector<std::uint8_t> samples;
    double lastLoud = -1e9;
    testing::decodeFrames(file, [&](const AVStream* stream, const AVFrame* frame, double time) {
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            double sum = 0;
            int count = 0;
            for (int y = 0; y < frame->height; y += 16) {
                for (int x = 0; x < frame->width; x += 16, ++count)
                    sum += frame->data[0][y * frame->linesize[0] + x];
            }
            const bool white = count > 0 && sum / count > 220;
            // Every fourth pixel of every fourth row: a repeated grab
            // decodes to the very same pixels (x264 codes it as skipped
            // blocks), anything that moved shows.
            samples.clear();
            for (int y = 0; y < frame->height; y += 4) {
                const std::uint8_t* row = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
                for (int x = 0; x < frame->width; x += 4)
                    samples.push_back(row[x]);
            }
            if (samples != lastSamples)
                ++marks.newPictures;
            bool changed = samples.size() != lastSamples.size();
            for (std::size_t i = 0; !changed && i < samples.size(); ++i)
                changed = std::abs(int(samples[i]) - int(lastSamples[i])) > visibleChange;
            if (changed)
                ++marks.changedPictures;
            lastSamples.swap(samples);
            // Ours writes only new pictures: a dark one shown for long
            // (a quarter of a second and more) means a still screen,
            // still grabbed every frame interval, not grabs that fell
            // behind; the flash then began within the interval before.
            if (white && !lastWhite && lastPicture >= 0) {
                double clock = 0;
                int samples = 0;
                for (int y = clockTop + 16; y < clockTop + clockSide - 16; y += 4) {
                    for (int x = clockLeft + 16; x < clockLeft + clockSide - 16; x += 4, ++samples)
                        clock += frame->data[0][y * frame->linesize[0] + x];
                }
                // Limited-range luma back to the grey that was drawn.
                const double grey = (clock / std::max(samples, 1) - 16) * 255.0 / 219.0;
                const double elapsed = grey - clockGrey(0);
                if (elapsed >= -1 && elapsed < clockRange - 1) {
                    marks.flashes.push_back(time - std::max(elapsed, 0.0) / 1000);
                    marks.flashSpans.push_back(0);
                } else {
                    const double grabBefore = time - lastPicture > 0.25 ? time - 1.0 / 30 : lastPicture;
                    marks.flashes.push_back((grabBefore + time) / 2);
                    marks.flashSpans.push_back(time - grabBefore);
                }
            }
            lastWhite = white;
            lastPicture = time;
            marks.pictureTimes.push_back(time);
        } else if (frame->format == AV_SAMPLE_FMT_FLTP) {
            const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
            for (int i = 0; i + 48 <= frame->nb_samples; i += 48) {
                double sum = 0;
                for (int k = 0; k < 48; ++k)
                    sum += double(samples[i + k]) * samples[i + k];
                if (std::sqrt(sum / 48) < 0.2)
                    continue;
                const double at = time + i / 48000.0;
                if (at - lastLoud > 0.3)
                    marks.beeps.push_back(at);
                lastLoud = at;
            }
        }
    });
    return marks;
}

// The lines of one of animate()'s notes, two host times each (or a host
// time and a length), whose first lies between `from` and `to`.
std::vector<std::pair<std::int64_t, std::int64_t>> noted(const QString& path, std::int64_t from,
                                                         std::int64_t to) {
    std::vector<std::pair<std::int64_t, std::int64_t>> lines;
    QFile notes(path);
    if (!notes.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : notes.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2)
            continue;
        const std::int64_t first = fields[0].toLongLong();
        if (first >= from && first <= to)
            lines.emplace_back(first, fields[1].toLongLong());
    }
    return lines;
}

// The screen's drawings between two host times (see animate()): when each
// was due and when the display server had it.
std::vector<std::pair<std::int64_t, std::int64_t>> screenDraws(const QString& drawTimes, std::int64_t from,
                                                               std::int64_t to) {
    return noted(drawTimes + QStringLiteral(".ticks"), from, to);
}

// Pictures a recording lost: moments of the screen that a recorder taking a
// picture every frame interval would have shown, and this recording did
// not. Ours writes a frame for every grab that shows something new and none
// for the others, so a gap between two frames is either a still screen or
// lost pictures; ffmpeg writes every grab, and a grab that comes late leaves
// a gap too. When the screen changed is known from animate(): the sync
// marks come every two seconds from the first flash found (dated to the
// millisecond by its clock), and in each the clock runs for its first
// `clockSpan` ms; every other change is one of the animation's drawings,
// placed where the display server had it. On a loaded machine the animation
// itself draws late, or not at all for a while: a change the screen never
// made is no picture a recorder lost. A gap of n frame intervals is cut into
// n spans: each span with a change in it is a picture, the last of which the
// frame after the gap shows; the others are lost. -1: no flash to date the
// recording by.
struct Losses {
    int lost = -1;
    // Drawings the animation made more than a frame interval late: moments
    // the screen itself left out, or showed late.
    int drawnLate = 0;
};
Losses lostPictures(const Marks& marks, const std::vector<std::pair<std::int64_t, std::int64_t>>& draws,
                    std::int64_t marksOrigin, std::int64_t recordingStart) {
    Losses losses;
    const double interval = 1.0 / 30;
    for (const auto& [due, drawn] : draws)
        losses.drawnLate += double(drawn - due) / 1e9 > interval ? 1 : 0;
    if (marks.flashes.empty() || marks.pictureTimes.size() < 2)
        return losses;
    const double first = marks.flashes.front();
    const double period = double(markPeriod) / 1e9;
    const double clockEnd = clockSpan / 1000.0;
    // The mark the first flash found is: the recording's time runs from
    // about its start on the host clock, to well within a period.
    const double firstOnHost = double(recordingStart - marksOrigin) / 1e9 + first;
    const double flashOnHost = std::round(firstOnHost / period) * period;
    std::vector<double> changes;
    for (const auto& [due, drawn] : draws)
        changes.push_back(first + double(drawn - marksOrigin) / 1e9 - flashOnHost);
    std::sort(changes.begin(), changes.end());
    // How far apart a frame's time and the moment its picture was taken may
    // be, either way.
    const double margin = 0.003;
    const auto changesWithin = [&](double from, double to) {
        for (double t = from; t < to; t += 0.0005) {
            double since = std::fmod(t - first, period);
            if (since < 0)
                since += period;
            if (since <= clockEnd)
                return true;
        }
        const auto next = std::lower_bound(changes.begin(), changes.end(), from);
        return next != changes.end() && *next < to;
    };
    std::vector<double> times = marks.pictureTimes;
    std::sort(times.begin(), times.end());
    losses.lost = 0;
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
        const auto spans = int(std::lround((times[i + 1] - times[i]) / interval));
        if (spans < 2)
            continue;
        const double from = times[i] + margin;
        const double span = (times[i + 1] - margin - from) / spans;
        int changed = 0;
        for (int k = 0; k < spans; ++k)
            changed += changesWithin(from + k * span, from + (k + 1) * span) ? 1 : 0;
        losses.lost += std::max(changed - 1, 0);
    }
    return losses;
}

// The longest a flash's clock took to reach the screen among the flashes
// between `from` and `to` (see animate()), in nanoseconds.
std::int64_t longestClockDraw(const QString& drawTimes, std::int64_t from, std::int64_t to) {
    std::int64_t longest = 0;
    for (const auto& [flash, took] : noted(drawTimes, from, to))
        longest = std::max(longest, took);
    return longest;
}

// Sound minus picture, in milliseconds, for each flash with a beep within
// half a second.
std::vector<double> offsetsOf(const Marks& marks) {
    std::vector<double> offsets;
    for (double flash : marks.flashes) {
        double best = 1;
        for (double beep : marks.beeps) {
            if (std::abs(beep - flash) < std::abs(best))
                best = beep - flash;
        }
        if (std::abs(best) < 0.5)
            offsets.push_back(best * 1000);
    }
    return offsets;
}

void printOffsets(const char* who, const Marks& marks) {
    const std::vector<double> offsets = offsetsOf(marks);
    if (offsets.empty()) {
        std::printf("%s A/V offset: no sync mark found (%zu flashes, %zu beeps)\n", who, marks.flashes.size(),
                    marks.beeps.size());
        return;
    }
    double sum = 0;
    for (double offset : offsets)
        sum += offset;
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf("%s A/V offset (sound minus picture): mean %+.1f ms, min %+.1f, max %+.1f over %zu marks "
                "(goal: within +-20 ms)\n",
                who, sum / double(offsets.size()), *low, *high, offsets.size());
    // Each mark, and how its flash was dated: by the clock in its first white
    // picture, or (when the pictures before it were lost) halfway between
    // that picture and the one before.
    std::printf("%s marks:", who);
    for (std::size_t i = 0; i < marks.flashes.size(); ++i) {
        double best = 1;
        for (double beep : marks.beeps) {
            if (std::abs(beep - marks.flashes[i]) < std::abs(best))
                best = beep - marks.flashes[i];
        }
        if (std::abs(best) >= 0.5)
            std::printf(" (no beep)");
        else if (marks.flashSpans[i] > 0)
            std::printf(" %+.0f (picture %.0f ms after the one before)", best * 1000,
                        marks.flashSpans[i] * 1000);
        else
            std::printf(" %+.0f", best * 1000);
    }
    std::printf("\n");
}

int segmentCount(const QString& folder) {
    return int(QDir(folder).entryList({"*.mp4", "*.m4s"}, QDir::Files).size());
}

// The load: one busy thread per core at normal priority, each walking a
// buffer the size of a compiler's working set, until killed. Started from
// this session like the recorders, so the scheduler weighs them against each
// other the same way on every machine.
int burn(int threads) {
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([i] {
            std::vector<std::uint64_t> work(262144, std::uint64_t(i));
            std::uint64_t state = 0x9E3779B97F4A7C15ull + std::uint64_t(i);
            for (;;) {
                for (std::uint64_t& word : work) {
                    state ^= state << 13;
                    state ^= state >> 7;
                    state ^= state << 17;
                    word += state;
                }
                std::atomic_signal_fence(std::memory_order_seq_cst);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return 0;
}

QStringList ffmpegArguments(const QString& seconds, const QString& folder, const QString& display,
                            const QString& progress, bool constantRate) {
    // The same sources, the microphone doubled and mixed with the system
    // audio into one mono AAC track, H.264 High at 3 Mbit/s with a key frame
    // every 8 s, written as two folders of fragmented MP4 segments (screen
    // with audio, audio alone). Each frame keeps the time it was grabbed, as
    // ours do; at a constant rate ffmpeg instead repeats the last picture
    // whenever its grabs fall behind, which its progress report counts as
    // duplicated frames.
    return {"ffmpeg",
            "-v",
            "error",
            "-y",
            "-progress",
            progress,
            "-f",
            "pulse",
            "-fragment_size",
            "3840",
            "-sample_rate",
            "48000",
            "-channels",
            "2",
            "-i",
            "murlane_system.monitor",
            "-f",
            "pulse",
            "-fragment_size",
            "1920",
            "-sample_rate",
            "48000",
            "-channels",
            "1",
            "-i",
            "murlane_mic",
            "-f",
            "x11grab",
            "-framerate",
            "30",
            "-video_size",
            QStringLiteral("%1x%2").arg(width).arg(height),
            "-draw_mouse",
            "1",
            "-i",
            display,
            "-filter_complex",
            "[0:a]aformat=channel_layouts=mono[s];[1:a]volume=2[m];[s][m]"
            "amix=inputs=2:normalize=0,asplit=2[a1][a2]",
            "-t",
            seconds,
            "-map",
            "2:v",
            "-map",
            "[a1]",
            "-fps_mode",
            constantRate ? "cfr" : "passthrough",
            "-c:v",
            "libx264",
            "-preset",
            VideoEncoder::defaultPreset,
            "-tune",
            "zerolatency",
            "-profile:v",
            "high",
            "-pix_fmt",
            "yuv420p",
            "-b:v",
            "3000000",
            "-maxrate",
            "3000000",
            "-bufsize",
            "3000000",
            "-bf",
            "0",
            "-force_key_frames",
            "expr:gte(t,n_forced*8)",
            "-c:a",
            "aac",
            "-b:a",
            "128000",
            "-ar",
            "48000",
            "-ac",
            "1",
            "-f",
            "hls",
            "-hls_time",
            "8",
            "-hls_list_size",
            "0",
            "-hls_segment_type",
            "fmp4",
            "-hls_fmp4_init_filename",
            "screen_init.mp4",
            "-hls_segment_filename",
            folder + "/screen_%05d.m4s",
            folder + "/screen.m3u8",
            "-t",
            seconds,
            "-map",
            "[a2]",
            "-c:a",
            "aac",
            "-b:a",
            "128000",
            "-ar",
            "48000",
            "-ac",
            "1",
            "-f",
            "hls",
            "-hls_time",
            "8",
            "-hls_list_size",
            "0",
            "-hls_segment_type",
            "fmp4",
            "-hls_fmp4_init_filename",
            "audio_init.mp4",
            "-hls_segment_filename",
            folder + "/audio_%05d.m4s",
            folder + "/audio.m3u8"};
}

// The last value of `key` in an ffmpeg progress report.
int progressValue(const QString& file, const QByteArray& key) {
    QFile report(file);
    if (!report.open(QIODevice::ReadOnly))
        return 0;
    int value = 0;
    for (const QByteArray& line : report.readAll().split('\n')) {
        if (line.startsWith(key + '='))
            value = line.mid(key.size() + 1).trimmed().toInt();
    }
    return value;
}

// The writer's account (see record()): "Screen writer: N pictures (M with a
// quicker motion search), ...". False when the file holds none.
bool readPace(const QString& folder, int* pictures, int* quicker) {
    QFile file(QDir(folder).filePath(QStringLiteral("pace.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression account(
        QStringLiteral("(\\d+) pictures \\((\\d+) with a quicker motion search\\)"));
    const QRegularExpressionMatch match = account.match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch())
        return false;
    *pictures = match.captured(1).toInt();
    *quicker = match.captured(2).toInt();
    return true;
}

struct Run {
    ChildUsage usage;
    double load = 0;         // the machine's one-minute load average while it ran
    int frames = 0;          // video frames in the screen stream
    int duplicates = 0;      // of those, pictures repeated to fill a constant rate (ffmpeg only)
    int paced = 0;           // frames at least half an interval after the one before
    int newPictures = 0;     // frames that differ from the one before
    int changedPictures = 0; // of those, frames that differ visibly
    int lost = -1;           // pictures lost (see lostPictures())
    int segments = 0;
    // Ours: the pictures the encoder had, and how many of them it encoded
    // with its quicker motion search (see VideoEncoder::Effort); -1 unknown.
    int encoderPictures = -1;
    int quickerSearch = -1;
    Marks marks;

    int captured() const { return frames - duplicates; }
};

struct Totals {
    double cpuSeconds = 0;
    std::int64_t frames = 0;
    std::int64_t captured = 0;
    int runs = 0;
    int minimumCaptured = std::numeric_limits<int>::max();
    int maximumCaptured = 0;
    std::int64_t paced = 0;
    std::int64_t newPictures = 0;
    int minimumNew = std::numeric_limits<int>::max();
    int maximumNew = 0;
    std::int64_t changedPictures = 0;
    int minimumChanged = std::numeric_limits<int>::max();
    int maximumChanged = 0;
    int minimumPaced = std::numeric_limits<int>::max();
    int maximumPaced = 0;
    std::vector<double> offsets; // sound minus picture at every sync mark, ms
    // Of those, the ones whose flash the clock could not date (see Marks).
    int undatedMarks = 0;
    int undatedWithin = 0;
    int lost = 0;                     // pictures lost, over the runs that tell
    int marksMissing = 0;             // flashes without a beep near them
    std::int64_t encoderPictures = 0; // ours: pictures the encoder had
    std::int64_t quickerSearch = 0;   // ours: of them, encoded with the quicker search

    void add(const Run& run) {
        const std::vector<double> found = offsetsOf(run.marks);
        offsets.insert(offsets.end(), found.begin(), found.end());
        for (std::size_t i = 0; i < run.marks.flashes.size(); ++i) {
            double best = 1;
            for (double beep : run.marks.beeps) {
                if (std::abs(beep - run.marks.flashes[i]) < std::abs(best))
                    best = beep - run.marks.flashes[i];
            }
            if (std::abs(best) < 0.5 && run.marks.flashSpans[i] > 0) {
                ++undatedMarks;
                undatedWithin += std::abs(best) <= 0.02 ? 1 : 0;
            }
        }
        marksMissing += int(run.marks.flashes.size()) - int(found.size());
        cpuSeconds += run.usage.cpuSeconds;
        encoderPictures += std::max(run.encoderPictures, 0);
        quickerSearch += std::max(run.quickerSearch, 0);
        frames += run.frames;
        captured += run.captured();
        ++runs;
        minimumCaptured = std::min(minimumCaptured, run.captured());
        maximumCaptured = std::max(maximumCaptured, run.captured());
        paced += run.paced;
        newPictures += run.newPictures;
        minimumNew = std::min(minimumNew, run.newPictures);
        maximumNew = std::max(maximumNew, run.newPictures);
        changedPictures += run.changedPictures;
        lost += std::max(run.lost, 0);
        minimumChanged = std::min(minimumChanged, run.changedPictures);
        maximumChanged = std::max(maximumChanged, run.changedPictures);
        minimumPaced = std::min(minimumPaced, run.paced);
        maximumPaced = std::max(maximumPaced, run.paced);
    }
    double cpuPerFrame() const { return frames > 0 ? cpuSeconds * 1000 / double(frames) : 0; }
    double cpuPerCaptured() const { return captured > 0 ? cpuSeconds * 1000 / double(captured) : 0; }
};

double loadAverage() {
    double averages[3] = {};
    getloadavg(averages, 3);
    return averages[0];
}

void printRun(const char* tag, const char* who, const Run& run, double seconds) {
    std::printf(
        "%-12s %-6s exit %d, %4d frames (%4d captured, %3d repeated, %4d paced, %4d new, %4d changed, %s "
        "lost), %2d segments, CPU %6.2f s (%.3f per recorded s, %.2f ms per frame), peak %.0f MB, load "
        "%.1f\n",
        tag, who, run.usage.exitCode, run.frames, run.captured(), run.duplicates, run.paced, run.newPictures,
        run.changedPictures, run.lost >= 0 ? qPrintable(QString::number(run.lost)) : "?", run.segments,
        run.usage.cpuSeconds, run.usage.cpuSeconds / seconds,
        run.frames > 0 ? run.usage.cpuSeconds * 1000 / run.frames : 0.0, run.usage.peakMegabytes, run.load);
    if (run.quickerSearch >= 0)
        std::printf("             ours   the quicker motion search for %d of the encoder's %d pictures%s\n",
                    run.quickerSearch, run.encoderPictures,
                    run.quickerSearch > 0 ? " (not at ffmpeg's settings: its round is left out of the ratios)"
                                          : "");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 6 && arguments[1] == "--animate")
        return animate(arguments[2], arguments[3].toLongLong(), arguments[4].toDouble(), arguments[5]);
    if (arguments.size() >= 4 && arguments[1] == "--beep")
        return beep(arguments[2].toLongLong(), arguments[3].toDouble());
    if (arguments.size() >= 4 && arguments[1] == "--record")
        return record(arguments[2].toDouble(), arguments[3]);
    if (arguments.size() >= 3 && arguments[1] == "--burn")
        return burn(arguments[2].toInt());

    QStringList numbers = arguments.mid(1);
    const bool constantRate = numbers.removeAll(QStringLiteral("cfr")) > 0;
    const bool quietOnly = numbers.removeAll(QStringLiteral("quiet")) > 0;
    QStringList chosen;
    for (const QString& scene : scenes) {
        if (numbers.removeAll(scene) > 0)
            chosen.append(scene);
    }
    if (chosen.isEmpty())
        chosen = scenes;
    const double seconds = numbers.size() >= 1 ? numbers[0].toDouble() : 30;
    const int rounds = numbers.size() >= 2 ? std::max(1, numbers[1].toInt()) : 2;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int burners = numbers.size() >= 3 ? numbers[2].toInt() : cores;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        std::fprintf(stderr, "No DISPLAY: run inside tests/env/run-with-env.\n");
        return 1;
    }
    const int loads = quietOnly ? 1 : 2;
    QTemporaryDir work;
    const QString micTone = work.filePath("mic.wav");
    const double playing = ((seconds + 15) * 2 * loads * rounds + 30) * double(chosen.size());
    // Quiet, so the beeps stand out of the mix.
    writeTone(micTone, 440, 0.03, playing, 1);

    const QString self = QCoreApplication::applicationFilePath();
    const QString marksOrigin = QString::number(HostClock::now() + 1'000'000'000);
    const QString drawTimes = work.filePath(QStringLiteral("clock-draws.txt"));
    const QString markSeconds = QString::number(playing);
    const pid_t beeper = spawn({self, "--beep", marksOrigin, markSeconds});
    const pid_t tones = spawn({"paplay", "--device=murlane_mic_in", micTone});

    std::printf("recorded seconds per run:       %.1f, %d rounds, each round %s, ours and ffmpeg in turn\n",
                seconds, rounds, quietOnly ? "quiet" : "quiet and under load");
    std::printf("scenes:                         %s\n", qPrintable(chosen.join(QStringLiteral(", "))));
    std::printf("generated load:                 %d busy threads at normal priority on %d cores\n", burners,
                cores);
    std::printf("load average before:            %.1f\n", loadAverage());
    std::printf("x264 preset (both):             %s; ours on %d sliced threads, ffmpeg on its default\n",
                VideoEncoder::defaultPreset, VideoEncoder::threads(width, height));
    std::printf("ffmpeg frame times:             %s\n",
                constantRate ? "constant rate (pictures repeated when grabs fall behind)"
                             : "as grabbed, like ours");
    std::fflush(stdout);

    const QString length = QString::number(seconds);
    int failures = 0;
    int run = 0;
    struct SceneTotals {
        QString scene;
        Totals totals[2][2]; // [loaded][ours]
        // The same over the rounds at equal settings only: those in which
        // ours never took its quicker motion search, which ffmpeg does not.
        Totals equal[2][2];
        double load[2][2] = {};
        int fragmentGaps[2] = {}; // [loaded]: our streams whose fragments do not all join
    };
    std::vector<SceneTotals> results;
    for (const QString& scene : chosen) {
        const pid_t animation = spawn({self, "--animate", scene, marksOrigin, markSeconds, drawTimes});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        SceneTotals sceneTotals;
        sceneTotals.scene = scene;
        for (int round = 0; round < rounds; ++round) {
            for (int loaded = 0; loaded < loads; ++loaded) {
                Run pair[2]; // [ours]
                for (int turn = 0; turn < 2; ++turn) {
                    // Who goes first alternates, so a drift of the machine's
                    // own load does not favour either.
                    const bool ours = (turn + round + loaded) % 2 == 0;
                    const QString folder = work.filePath(QStringLiteral("run%1").arg(run++));
                    QDir().mkpath(folder);
                    const pid_t load = loaded ? spawn({self, "--burn", QString::number(burners)}) : -1;
                    if (loaded)
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    const double loadBefore = loadAverage();
                    const std::int64_t runStart = HostClock::now();
                    Run result;
                    int copiedSegments = -1;
                    if (ours) {
                        result.usage = measure({self, "--record", length, folder});
                        readPace(folder, &result.encoderPictures, &result.quickerSearch);
                        copiedSegments = unpackCopy(folder);
                    } else {
                        const QString progress = folder + "/progress.txt";
                        result.usage = measure(ffmpegArguments(
                            length, folder, QString::fromLocal8Bit(display), progress, constantRate));
                        result.duplicates = progressValue(progress, "dup_frames");
                        QFile::remove(progress);
                    }
                    result.load = (loadBefore + loadAverage()) / 2;
                    if (load > 0) {
                        kill(load, SIGKILL);
                        waitFor(load);
                    }
                    const QString screenFile = concatenate(folder, "screen_");
                    const FrameCount count = videoFrames(screenFile);
                    result.frames = count.frames;
                    result.paced = count.paced;
                    result.segments = copiedSegments >= 0 ? copiedSegments : segmentCount(folder);
                    result.marks = findMarks(screenFile);
                    result.newPictures = result.marks.newPictures;
                    result.changedPictures = result.marks.changedPictures;
                    const Losses losses =
                        lostPictures(result.marks, screenDraws(drawTimes, runStart, HostClock::now()),
                                     marksOrigin.toLongLong(), runStart);
                    result.lost = losses.lost;
                    const QByteArray tag = (scene + (loaded ? " load" : " quiet")).toUtf8();
                    printRun(tag.constData(), ours ? "ours" : "ffmpeg", result, seconds);
                    printOffsets(ours ? "      ours  " : "      ffmpeg", result.marks);
                    const std::int64_t drawn = longestClockDraw(drawTimes, runStart, HostClock::now());
                    std::printf(
                        "      clock  drawn on screen up to %.1f ms after its value was read (each mark "
                        "may read that much negative)\n",
                        double(drawn) / 1e6);
                    std::printf(
                        "      screen %d of the animation's drawings reached the screen more than a frame "
                        "interval late (moments the screen itself left out or showed late)\n",
                        losses.drawnLate);
                    if (ours) {
                        const auto video = streamSpan(screenFile, "v");
                        const auto audio = streamSpan(screenFile, "a");
                        std::printf("      ours   video %.3f..%.3f s, audio %.3f..%.3f s\n", video.first,
                                    video.second, audio.first, audio.second);
                        // Each fragment must start where the one before it
                        // ended, in both streams, as their own boxes say.
                        for (const char* stream : {"screen_", "audio_"}) {
                            QFile whole(concatenate(folder, stream));
                            const QString fault = whole.open(QIODevice::ReadOnly)
                                                      ? testing::continuityFault(whole.readAll())
                                                      : QStringLiteral("not readable");
                            std::printf("      ours   %s fragments: %s\n", stream,
                                        fault.isEmpty() ? "every one joins the one before"
                                                        : qPrintable(fault));
                            if (!fault.isEmpty())
                                ++sceneTotals.fragmentGaps[loaded];
                        }
                    }
                    if (result.usage.exitCode != 0)
                        ++failures;
                    sceneTotals.totals[loaded][ours ? 1 : 0].add(result);
                    sceneTotals.load[loaded][ours ? 1 : 0] += result.load / rounds;
                    pair[ours ? 1 : 0] = result;
                    QDir(folder).removeRecursively();
                }
                if (pair[1].quickerSearch == 0) {
                    sceneTotals.equal[loaded][0].add(pair[0]);
                    sceneTotals.equal[loaded][1].add(pair[1]);
                }
            }
        }
        kill(animation, SIGTERM);
        waitFor(animation);
        results.push_back(sceneTotals);
    }
    kill(tones, SIGTERM);
    waitFor(tones);
    kill(beeper, SIGTERM);
    waitFor(beeper);

    std::printf("load average after:             %.1f\n", loadAverage());
    const int expected = int(std::lround(seconds * 30));
    for (const SceneTotals& scene : results) {
        // The goals: CPU per recorded second against ffmpeg's for the two
        // (nearly) still pictures, CPU per frame for the moving one.
        const bool moving = scene.scene == QLatin1String("moving");
        const double goal = moving ? 0.85 : scene.scene == QLatin1String("tile") ? 0.5 : 0.3;
        for (int loaded = 0; loaded < loads; ++loaded) {
            const Totals& our = scene.totals[loaded][1];
            const Totals& their = scene.totals[loaded][0];
            const QByteArray name = (scene.scene + (loaded ? " under load" : " quiet")).toUtf8();
            std::printf("%-18s ours:   frames %d..%d of %d (%d..%d new, %d..%d changed, %d pictures lost, "
                        "goal 0), %.3f "
                        "s CPU per recorded s, %.2f ms CPU per frame (load %.1f)\n",
                        name.constData(), our.minimumCaptured, our.maximumCaptured, expected, our.minimumNew,
                        our.maximumNew, our.minimumChanged, our.maximumChanged, our.lost,
                        our.cpuSeconds / (seconds * our.runs), our.cpuPerFrame(), scene.load[loaded][1]);
            std::printf("%-18s ours:   %d of %d streams with a fragment that does not join the one before "
                        "(goal 0)\n",
                        name.constData(), scene.fragmentGaps[loaded], 2 * our.runs);
            std::printf(
                "%-18s ffmpeg: captured %d..%d of %d (%d..%d new, %d..%d changed, %d pictures lost, %.1f%% "
                "of "
                "its frames repeated), %.3f s CPU per recorded s, %.2f ms CPU per encoded frame (load "
                "%.1f)\n",
                name.constData(), their.minimumCaptured, their.maximumCaptured, expected, their.minimumNew,
                their.maximumNew, their.minimumChanged, their.maximumChanged, their.lost,
                their.frames > 0 ? 100.0 * double(their.frames - their.captured) / double(their.frames) : 0.0,
                their.cpuSeconds / (seconds * their.runs), their.cpuPerFrame(), scene.load[loaded][0]);
            // Sound minus picture over every sync mark of the runs.
            for (int ours = 1; ours >= 0; --ours) {
                const Totals& totals = scene.totals[loaded][ours];
                const std::vector<double>& offsets = totals.offsets;
                if (offsets.empty()) {
                    std::printf("%-18s %s A/V: no sync mark found (load %.1f)\n", name.constData(),
                                ours ? "ours:  " : "ffmpeg:", scene.load[loaded][ours]);
                    continue;
                }
                double sum = 0;
                int within = 0;
                for (double offset : offsets) {
                    sum += offset;
                    within += std::abs(offset) <= 20 ? 1 : 0;
                }
                const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
                std::printf("%-18s %s A/V offset mean %+.1f ms, %+.1f..%+.1f, %d of %zu marks within +-20 ms "
                            "(goal: all; of the %zu the clock dated, %d), %d flashes without a beep (load "
                            "%.1f)\n",
                            name.constData(), ours ? "ours:  " : "ffmpeg:", sum / double(offsets.size()),
                            *low, *high, within, offsets.size(),
                            offsets.size() - std::size_t(totals.undatedMarks), within - totals.undatedWithin,
                            totals.marksMissing, scene.load[loaded][ours]);
            }
            std::printf(
                "%-18s ours:   the quicker motion search for %lld of the encoder's %lld pictures; %d of %d "
                "rounds at equal settings (none of its pictures so encoded), the CPU ratios below over "
                "those only\n",
                name.constData(), static_cast<long long>(our.quickerSearch),
                static_cast<long long>(our.encoderPictures), scene.equal[loaded][1].runs, our.runs);
            if (scene.equal[loaded][1].runs == 0)
                std::printf("%-18s ratio:  no round at equal settings, no CPU ratio\n", name.constData());
            const Totals& ourEqual = scene.equal[loaded][1];
            const Totals& theirEqual = scene.equal[loaded][0];
            if (ourEqual.runs > 0 && theirEqual.cpuSeconds > 0 && theirEqual.captured > 0 &&
                ourEqual.frames > 0) {
                const Totals& our = ourEqual;
                const Totals& their = theirEqual;
                const double perSecond = our.cpuSeconds / their.cpuSeconds;
                const double perFrame = our.cpuPerFrame() / their.cpuPerFrame();
                // Ours writes only the frames that show something new (and
                // one per segment), ffmpeg every grab: the frames compare
                // only as new pictures, in every scene, and of those best as
                // pictures that changed visibly (ffmpeg's encoder refines a
                // still picture over the grabs that repeat it, which makes
                // pictures that differ from the one before in a few levels
                // only). No frame is lost while ours has at least ffmpeg's
                // changed pictures.
                // CPU per new picture leaves out both the frames a program
                // lost and the grabs that showed nothing new.
                const auto ratio = [](double ours, double theirs) {
                    return theirs > 0 ? ours / theirs : 0.0;
                };
                const double perNewPicture = our.newPictures > 0 && their.newPictures > 0
                                                 ? ratio(our.cpuSeconds / double(our.newPictures),
                                                         their.cpuSeconds / double(their.newPictures))
                                                 : 0.0;
                const double perChangedPicture = our.changedPictures > 0 && their.changedPictures > 0
                                                     ? ratio(our.cpuSeconds / double(our.changedPictures),
                                                             their.cpuSeconds / double(their.changedPictures))
                                                     : 0.0;
                std::printf(
                    "%-18s ratio:  frames ours / ffmpeg captured %.3f (ours: new pictures only), new "
                    "pictures %.3f, changed pictures %.3f (goal >= 1); CPU ours / ffmpeg %.3f per recorded "
                    "s, "
                    "%.3f per frame, %.3f per new picture, %.3f per changed picture (goal <= %.2f %s)\n",
                    name.constData(), ratio(double(our.frames), double(their.captured)),
                    ratio(double(our.newPictures), double(their.newPictures)),
                    ratio(double(our.changedPictures), double(their.changedPictures)), perSecond, perFrame,
                    perNewPicture, perChangedPicture, goal, moving ? "per frame" : "per recorded s");
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
