#pragma once

// Decodes a media file's every stream with FFmpeg's own functions, as a
// player would: the recorder suites and the capture benchmark read their
// marks from what this hands them.

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <vector>

namespace murlane::testing {

// Hands each decoded frame, with its stream and its presentation time in
// seconds, to `onFrame(const AVStream*, const AVFrame*, double)`, in decoding
// order. False when the file does not open.
template <typename OnFrame> bool decodeFrames(const QString& file, OnFrame&& onFrame) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(format, nullptr);
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(format->streams[i]->codecpar->codec_id);
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], format->streams[i]->codecpar);
        avcodec_open2(decoders[i], codec, nullptr);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&](unsigned index) {
        const AVStream* stream = format->streams[index];
        while (avcodec_receive_frame(decoders[index], frame) == 0) {
            onFrame(stream, frame, double(frame->best_effort_timestamp) * av_q2d(stream->time_base));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const auto index = unsigned(packet->stream_index);
        avcodec_send_packet(decoders[index], packet);
        av_packet_unref(packet);
        receive(index);
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        avcodec_send_packet(decoders[i], nullptr);
        receive(i);
        avcodec_free_context(&decoders[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return true;
}

} // namespace murlane::testing
