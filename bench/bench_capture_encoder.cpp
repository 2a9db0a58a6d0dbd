// Encodes seconds of 1920x1080 screen-like content at 30 frames per second
// through the screen segment writer once per libx264 preset and prints, per
// preset, the CPU seconds spent per recorded second, the luma PSNR of the
// decoded result against its source, the resulting bit rate and the number
// of segments. The default preset in SegmentWriter.h was chosen from these
// figures. A preset named with "+reduced" (veryfast+reduced) runs with the
// quicker motion search the recorder falls back to while pictures pile up
// before the encoder (VideoEncoder::Effort::reduced).
//
//   bench_capture_encoder [seconds=10] [preset ...]

#include "capture/SegmentWriter.h"
#include "capture/VideoEncoder.h"

#include <QByteArray>
#include <QList>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

using namespace murlane;

namespace {

// Both dimensions must stay even because lumaPsnr halves them for the chroma planes. It also
// compares decoded pictures at exactly this size.
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int fps = 30;

// Sums the CPU time of all threads in the process, so encoder worker threads count and the result
// can exceed elapsed time.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A tall page of "text": rows of glyph-sized blocks in dark on light, with a
// few coloured panels, so frames are views into it at a scroll offset and
// cost nothing to make.
struct Page {
    int rows = height * 4;
    std::vector<std::uint8_t> pixels;

    Page() {
        pixels.assign(size_t(width) * size_t(rows) * 4, 0);
        // The fixed seed gives the same page on every run, which keeps figures comparable. Adding
        // or reordering random() calls changes the content and so the results.
        std::mt19937 random(7);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[(size_t(y) * width + size_t(x)) * 4];
                p[0] = 245, p[1] = 245, p[2] = 245, p[3] = 255;
                // Panels cover rows 300 to 599, 1200 to 1499 and so on, right of column 1200. Blue
                // runs from 80 to 199 and red from 111 to 200, so neither overflows a byte.
                if ((y / 300) % 3 == 1 && x > 1200) {
                    p[0] = std::uint8_t(80 + y % 120), p[1] = 120, p[2] = std::uint8_t(200 - x % 90);
                }
            }
        }
        for (int line = 0; line * 22 + 18 < rows; ++line) {
            int x = 40 + int(random() % 40);
            const int lineEnd = 900 + int(random() % 1000);
            // The widest glyph is 10 pixels, so this margin keeps its last column inside the row.
            while (x + 10 < std::min(lineEnd, width)) {
                const int glyphWidth = 5 + int(random() % 6);
                for (int gy = 2; gy < 16; ++gy) {
                    for (int gx = 0; gx < glyphWidth; ++gx) {
                        if (random() % 3 == 0) {
                            std::uint8_t* p = &pixels[(size_t(line * 22 + gy) * width + size_t(x + gx)) * 4];
                            p[0] = p[1] = p[2] = 30;
                        }
                    }
                }
                x += glyphWidth + 2 + (random() % 7 == 0 ? 8 : 0);
            }
        }
    }

    // Scrolls slowly, with a jump to another part of the page every 4 s.
    BgraFrame frame(int index) const {
        const int span = rows - height;
        // The offset depends on index alone, so lumaPsnr can rebuild the source of any frame.
        // Frame 119 starts at row 357, frame 120 jumps to 997 and frame 480 wraps from 3988 to
        // 748. Staying below span keeps the whole view inside the page.
        const int offset = ((index / (4 * fps)) * 997 + (index % (4 * fps)) * 3) % span;
        // The frame points into pixels without copying, so the page must outlive it.
        return BgraFrame{pixels.data() + size_t(offset) * width * 4, width * 4, width, height};
    }
};

struct MemoryReader {
    QByteArray data;
    qint64 position = 0;
    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const qint64 left = self->data.size() - self->position;
        // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
        if (left <= 0)
            return AVERROR_EOF;
        const int count = int(std::min<qint64>(left, size));
        std::memcpy(buffer, self->data.constData() + self->position, size_t(count));
        self->position += count;
        return count;
    }
};

// Mean luma PSNR of the decoded stream against the source frames.
double lumaPsnr(const QByteArray& stream, const Page& page) {
    MemoryReader reader{stream, 0};
    // The buffer must come from av_malloc because FFmpeg may free and replace it while probing.
    auto* buffer = static_cast<unsigned char*>(av_malloc(65536));
    // No seek callback is given, so the stream is demuxed from front to back. The context keeps
    // the address of reader, which must stay alive until the input is closed.
    AVIOContext* io = avio_alloc_context(buffer, 65536, 0, &reader, &MemoryReader::read, nullptr, nullptr);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0)
        return 0;
    avformat_find_stream_info(format, nullptr);
    const int videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[videoIndex]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[videoIndex]->codecpar);
    avcodec_open2(decoder, codec, nullptr);

    SwsContext* toYuv = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                                       SWS_POINT, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Converts full-range BGRA to limited-range BT.709. The decoded luma has to use the same
    // matrix and range, or the difference would count as coding error. 1 << 16 is a factor of 1.0
    // for contrast and saturation.
    sws_setColorspaceDetails(toYuv, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    std::vector<std::uint8_t> reference(size_t(width) * height * 3 / 2);

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Pairs pictures by count, not timestamp: the nth decoded picture is compared with page frame
    // n. The decoder outputs in display order, but a missing picture would shift every later pair.
    int index = 0;
    double psnrSum = 0;
    const auto compare = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const BgraFrame source = page.frame(index++);
            const std::uint8_t* sourcePlanes[] = {source.pixels};
            const int sourceStrides[] = {source.bytesPerLine};
            std::uint8_t* planes[] = {reference.data(), reference.data() + width * height,
                                      reference.data() + width * height * 5 / 4};
            const int strides[] = {width, width / 2, width / 2};
            sws_scale(toYuv, sourcePlanes, sourceStrides, 0, height, planes, strides);
            double squared = 0;
            for (int y = 0; y < height; ++y) {
                // Decoder rows may be padded, so step by linesize, not width.
                const std::uint8_t* a = frame->data[0] + y * frame->linesize[0];
                const std::uint8_t* b = reference.data() + y * width;
                for (int x = 0; x < width; ++x) {
                    const double d = double(a[x]) - double(b[x]);
                    squared += d * d;
                }
            }
            const double mse = squared / double(width * height);
            // An exact match has no finite PSNR and counts as 100 dB. A mean squared error of 1
            // gives about 48.13 dB. The result averages the decibels of the frames, not their
            // errors.
            psnrSum += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 100;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == videoIndex) {
            avcodec_send_packet(decoder, packet);
            compare();
        }
        av_packet_unref(packet);
    }
    // A null packet makes the decoder release the pictures it still holds, which the last
    // compare() collects.
    avcodec_send_packet(decoder, nullptr);
    compare();
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(toYuv);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    // Closing the input leaves custom I/O alone, so it is released here, through io->buffer since
    // the original pointer may be stale.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return index ? psnrSum / index : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 and then 1 second, so presets can only follow a
    // duration.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QList<QByteArray> presets;
    for (int i = 2; i < argc; ++i)
        presets.append(argv[i]);
    if (presets.isEmpty())
        presets = {"ultrafast", "superfast", "veryfast", "faster"};

    const Page page;
    const int frames = seconds * fps;
    const std::vector<float> silence(4800, 0.0f);
    std::printf("%d s of %dx%d at %d fps, screen writer with mixed audio, 8 s segments\n", seconds, width,
                height, fps);
    std::printf("%-18s %14s %10s %12s %9s\n", "preset", "CPU s per s", "PSNR dB", "kbit/s", "segments");
    for (const QByteArray& preset : presets) {
        SegmentWriter::Settings settings;
        settings.width = width;
        settings.height = height;
        const bool reduced = preset.endsWith("+reduced");
        // Drops the 8 characters of "+reduced", while preset keeps the full name for the printed
        // row.
        settings.x264Preset = reduced ? preset.chopped(8) : preset;
        QByteArray stream;
        int segments = 0;
        // Segments of every kind are joined in arrival order into the one stream lumaPsnr opens,
        // and each call counts as a segment.
        SegmentWriter writer(settings, [&](SegmentKind, const QByteArray& data) {
            stream += data;
            ++segments;
        });
        writer.startWriting();
        if (reduced)
            writer.setVideoEffort(VideoEncoder::Effort::reduced);
        const double cpuStart = processCpuSeconds();
        std::int64_t audioTime = 0;
        for (int i = 0; i < frames; ++i) {
            // Multiplying before dividing, from the frame index, keeps rounding errors from adding
            // up.
            const std::int64_t time = std::int64_t(i) * SegmentWriter::timescale / fps;
            writer.appendVideoFrame(page.frame(i), time);
            // A block is sent only once video time has reached its end, so audio never runs ahead
            // of the pictures.
            while (audioTime + 4800 <= time) {
                writer.appendAudio(silence.data(), 4800, audioTime);
                audioTime += 4800;
            }
        }
        writer.finishWriting();
        // Taken after finishWriting so that its work is included, and before lumaPsnr so that
        // decoding is not charged to the preset.
        const double cpu = processCpuSeconds() - cpuStart;
        const double psnr = lumaPsnr(stream, page);
        // The bit rate covers the whole stream, audio and container included: 1,250,000 bytes over
        // 10 s print as 1000 kbit/s.
        std::printf("%-18s %14.3f %10.2f %12.0f %9d\n", preset.constData(), cpu / seconds, psnr,
                    double(stream.size()) * 8 / 1000 / seconds, segments);
        std::fflush(stdout);
    }
    return 0;
}
