#include "capture/VideoFrameConverter.h"

#include "capture/CaptureLogging.h"
#include "capture/VideoEncoder.h"

#include <condition_variable>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace murlane {

namespace {

void logFailure(const char* step, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    qCWarning(lcCapture).noquote() << "Video conversion:" << step << "failed:" << text;
}

} // namespace

// Shared with the pictures handed out, which come back here when their last
// holder lets go, whether or not the converter is still there.
struct VideoFrameConverter::Pool {
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<AVFrame*> idle;
    int allocated = 0;
    int capacity = 1;
    bool closed = false;

    ~Pool() {
        for (AVFrame* picture : idle)
            av_frame_free(&picture);
    }
};

VideoFrameConverter::VideoFrameConverter(int width, int height, int poolSize)
    : m_width(width)
    , m_height(height)
    , m_pool(std::make_shared<Pool>())
    , m_source(av_frame_alloc()) {
    m_pool->capacity = std::max(poolSize, 1);
}

VideoFrameConverter::~VideoFrameConverter() {
    close();
    if (m_scaler)
        sws_freeContext(m_scaler);
    av_frame_free(&m_source);
}

void VideoFrameConverter::close() {
    {
        std::lock_guard lock(m_pool->mutex);
        m_pool->closed = true;
    }
    m_pool->returned.notify_all();
}

bool VideoFrameConverter::isClosed() const {
    std::lock_guard lock(m_pool->mutex);
    return m_pool->closed;
}

VideoFrameConverter::Picture VideoFrameConverter::convert(const BgraFrame& frame) {
    AVFrame* taken = nullptr;
    {
        std::unique_lock lock(m_pool->mutex);
        m_pool->returned.wait(lock, [&] {
            return m_pool->closed || !m_pool->idle.empty() || m_pool->allocated < m_pool->capacity;
        });
        if (m_pool->closed)
            return {};
        if (!m_pool->idle.empty()) {
            taken = m_pool->idle.back();
            m_pool->idle.pop_back();
        } else {
            ++m_pool->allocated;
        }
    }
    std::shared_ptr<Pool> pool = m_pool;
    auto giveBack = [pool](AVFrame* picture) {
        {
            std::lock_guard lock(pool->mutex);
            pool->idle.push_back(picture);
        }
        pool->returned.notify_one();
    };
    if (!taken) {
        taken = newPicture();
        if (!taken) {
            std::lock_guard lock(m_pool->mutex);
            --m_pool->allocated;
            return {};
        }
    }
    Picture picture(taken, giveBack);
    // An encoder that still holds the last use of this picture gets to keep
    // it; the conversion then writes into a fresh buffer.
    const int writable = av_frame_make_writable(picture.get());
    if (writable < 0) {
        logFailure("preparing a picture", writable);
        return {};
    }
    if (!convertInto(frame, picture.get()))
        return {};
    return picture;
}

AVFrame* VideoFrameConverter::newPicture() const {
    AVFrame* picture = av_frame_alloc();
    if (!picture)
        return nullptr;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = m_width;
    picture->height = m_height;
    const int result = av_frame_get_buffer(picture, 0);
    if (result < 0) {
        logFailure("allocating a picture", result);
        av_frame_free(&picture);
    }
    return picture;
}

bool VideoFrameConverter::ensureScaler(int width, int height) {
    if (m_scaler && m_scalerWidth == width && m_scalerHeight == height)
        return true;
    if (m_scaler)
        sws_freeContext(m_scaler);
    m_scaler = sws_alloc_context();
    if (!m_scaler)
        return false;
    av_opt_set_int(m_scaler, "srcw", width, 0);
    av_opt_set_int(m_scaler, "srch", height, 0);
    av_opt_set_int(m_scaler, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(m_scaler, "dstw", m_width, 0);
    av_opt_set_int(m_scaler, "dsth", m_height, 0);
    av_opt_set_int(m_scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
    // At the same size only the colour changes and chroma is halved:
    // point sampling does that at 60 % of the cost of a filter (measured
    // 3.7 against 6.0 ms per 1080p frame). A frame of another size (the
    // display changed mode) needs real scaling.
    const bool sameSize = width == m_width && height == m_height;
    av_opt_set_int(m_scaler, "sws_flags", sameSize ? SWS_POINT : SWS_BILINEAR, 0);
    av_opt_set_int(m_scaler, "threads", VideoEncoder::threads(), 0);
    const int result = sws_init_context(m_scaler, nullptr, nullptr);
    if (result < 0) {
        logFailure("setting up the colour conversion", result);
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
        return false;
    }
    // Full-range RGB to limited-range BT.709, as the stream is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(m_scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    m_scalerWidth = width;
    m_scalerHeight = height;
    return true;
}

bool VideoFrameConverter::convertInto(const BgraFrame& frame, AVFrame* target) {
    if (!frame.pixels || frame.width < 1 || frame.height < 1 || frame.bytesPerLine < frame.width * 4)
        return false;
    if (!m_source || !ensureScaler(frame.width, frame.height))
        return false;
    m_source->format = AV_PIX_FMT_BGRA;
    m_source->width = frame.width;
    m_source->height = frame.height;
    m_source->data[0] = const_cast<std::uint8_t*>(frame.pixels);
    m_source->linesize[0] = frame.bytesPerLine;
    const int result = sws_scale_frame(m_scaler, target, m_source);
    m_source->data[0] = nullptr;
    if (result < 0) {
        logFailure("converting a frame", result);
        return false;
    }
    return true;
}

} // namespace murlane
