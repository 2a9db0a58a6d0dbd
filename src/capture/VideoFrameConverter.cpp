#include "capture/VideoFrameConverter.h"

#include "capture/CaptureLogging.h"
#include "capture/Yuv420Conversion.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace murlane {

namespace {

void logConversionFailure(const char* step, int code) {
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
    , m_source(av_frame_alloc())
    , m_current(av_frame_alloc()) {
    m_pool->capacity = std::max(poolSize, 1);
    // Rows aligned for the widest vector code of the scaler and the encoder.
    constexpr int alignment = 64;
    const int alignedWidth = (width + alignment - 1) / alignment * alignment;
    std::size_t planeBytes[4] = {};
    if (av_image_fill_linesizes(m_lineSizes, AV_PIX_FMT_YUV420P, alignedWidth) >= 0) {
        const std::ptrdiff_t lineSizes[4] = {m_lineSizes[0], m_lineSizes[1], m_lineSizes[2], m_lineSizes[3]};
        if (av_image_fill_plane_sizes(planeBytes, AV_PIX_FMT_YUV420P, height, lineSizes) >= 0) {
            const std::size_t bytes = planeBytes[0] + planeBytes[1] + planeBytes[2] + planeBytes[3];
            m_pixelBuffers = av_buffer_pool_init(bytes + alignment, av_buffer_alloc);
        }
    }
}

VideoFrameConverter::~VideoFrameConverter() {
    close();
    if (m_scaler)
        sws_freeContext(m_scaler);
    av_frame_free(&m_source);
    av_frame_free(&m_current);
    // Buffers still out with pictures keep the pool until they come back.
    av_buffer_pool_uninit(&m_pixelBuffers);
}

bool VideoFrameConverter::takePixels(AVFrame* target) {
    // Pixels come from a pool of our own rather than a fresh allocation per
    // picture: a new 3 MB buffer for every frame of a full-HD screen costs
    // the kernel a page fault per 4 KB touched, and the scaler waits on each.
    AVBufferRef* buffer = m_pixelBuffers ? av_buffer_pool_get(m_pixelBuffers) : nullptr;
    if (!buffer) {
        logConversionFailure("allocating a picture", AVERROR(ENOMEM));
        return false;
    }
    av_frame_unref(target);
    target->format = AV_PIX_FMT_YUV420P;
    target->width = m_width;
    target->height = m_height;
    target->buf[0] = buffer;
    // The pool's buffers start aligned as av_malloc() aligns them.
    av_image_fill_pointers(target->data, AV_PIX_FMT_YUV420P, m_height, buffer->data, m_lineSizes);
    for (int plane = 0; plane < 4; ++plane)
        target->linesize[plane] = m_lineSizes[plane];
    return true;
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

bool VideoFrameConverter::hasPicture() const {
    return m_current && m_current->buf[0];
}

VideoFrameConverter::Picture VideoFrameConverter::takePicture() {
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
    if (!taken)
        taken = av_frame_alloc();
    if (!taken) {
        std::lock_guard lock(m_pool->mutex);
        --m_pool->allocated;
        return {};
    }
    // A picture that comes back lets go of its pixels: they belong to
    // whichever pictures still show them.
    std::shared_ptr<Pool> pool = m_pool;
    return Picture(taken, [pool](AVFrame* picture) {
        av_frame_unref(picture);
        {
            std::lock_guard lock(pool->mutex);
            pool->idle.push_back(picture);
        }
        pool->returned.notify_one();
    });
}

VideoFrameConverter::Picture VideoFrameConverter::convert(const BgraFrame& frame) {
    Picture picture = takePicture();
    if (!picture || !updateCurrent(frame, nullptr, nullptr))
        return {};
    const int result = av_frame_ref(picture.get(), m_current);
    if (result < 0) {
        logConversionFailure("handing out a picture", result);
        return {};
    }
    return picture;
}

VideoFrameConverter::Picture VideoFrameConverter::convertChanges(const BgraFrame& frame,
                                                                 const std::vector<RowRange>& rows,
                                                                 const std::vector<QRect>* areas) {
    Picture picture = takePicture();
    if (!picture || !updateCurrent(frame, &rows, areas))
        return {};
    const int result = av_frame_ref(picture.get(), m_current);
    if (result < 0) {
        logConversionFailure("handing out a picture", result);
        return {};
    }
    return picture;
}

bool VideoFrameConverter::updateCurrent(const BgraFrame& frame, const std::vector<RowRange>* rows,
                                        const std::vector<QRect>* areas) {
    if (!m_current)
        return false;
    // Changes that cover every row are a whole picture: nothing of the one
    // before needs keeping, so nothing is copied.
    if (rows && frame.width == m_width && frame.height == m_height) {
        std::int64_t changed = 0;
        for (const RowRange& range : *rows)
            changed += std::max(0, std::min(range.bottom, m_height) - std::max(range.top, 0));
        if (changed >= m_height)
            rows = nullptr;
    }
    if (rows) {
        if (!hasPicture() || frame.width != m_width || frame.height != m_height)
            return false;
        if (rows->empty())
            return true;
        // An encoder still holding the picture before keeps it as it was;
        // the changes go to a copy.
        if (!av_frame_is_writable(m_current)) {
            AVFrame* copy = av_frame_alloc();
            const int copied = copy && takePixels(copy) ? av_frame_copy(copy, m_current) : AVERROR(ENOMEM);
            av_frame_unref(m_current);
            if (copied < 0) {
                logConversionFailure("preparing a picture", copied);
                av_frame_free(&copy);
                return false;
            }
            av_frame_move_ref(m_current, copy);
            av_frame_free(&copy);
        }
    } else if (!hasPicture() || !av_frame_is_writable(m_current)) {
        // Every pixel is written: fresh ones need no copy of the old.
        if (!takePixels(m_current)) {
            av_frame_unref(m_current);
            return false;
        }
    }
    if (!convertRows(frame, m_current, rows, rows ? areas : nullptr)) {
        // Half-written pixels are no base for later changes.
        av_frame_unref(m_current);
        return false;
    }
    return true;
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
    av_opt_set_int(m_scaler, "sws_flags", SWS_BILINEAR, 0);
    // A picture of another size comes only after the display changed mode,
    // until the recording follows it: one thread is plenty.
    av_opt_set_int(m_scaler, "threads", 1, 0);
    const int result = sws_init_context(m_scaler, nullptr, nullptr);
    if (result < 0) {
        logConversionFailure("setting up the colour conversion", result);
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
    return convertRows(frame, target, nullptr, nullptr);
}

bool VideoFrameConverter::convertRows(const BgraFrame& frame, AVFrame* target,
                                      const std::vector<RowRange>* rows, const std::vector<QRect>* areas) {
    if (!frame.pixels || frame.width < 1 || frame.height < 1 || frame.bytesPerLine < frame.width * 4)
        return false;
    if (frame.width == m_width && frame.height == m_height) {
        // The usual case: the display at the size it is recorded at. Only
        // the colour changes and chroma is halved, which our own vector code
        // does at a fifth of the scaler's cost (0.4 against 2.1 ms per 1080p
        // picture on one core), to within one step of what the scaler's
        // point sampling gives.
        Yuv420Planes planes;
        for (int plane = 0; plane < 3; ++plane) {
            planes.planes[plane] = target->data[plane];
            planes.strides[plane] = target->linesize[plane];
        }
        if (!rows) {
            convertBgraToYuv420(frame, planes, 0, m_height, 0, m_width);
            return true;
        }
        for (const RowRange& range : *rows) {
            // Whole chroma rows: they come in pairs of picture rows.
            const int top = std::max(0, range.top) / 2 * 2;
            const int bottom = std::min(m_height, (range.bottom + 1) / 2 * 2);
            const ColumnRange columns = columnsToConvert(range, areas);
            convertBgraToYuv420(frame, planes, top, bottom, columns.left, columns.left + columns.width);
        }
        return true;
    }
    // Changes apply only to a picture of the same size (see updateCurrent()).
    if (rows || !m_source)
        return false;
    // The scaler takes a reference to its source; pixels it does not own
    // would be copied whole first, so they are lent as a buffer that frees
    // nothing.
    AVBufferRef* lent = av_buffer_create(
        const_cast<std::uint8_t*>(frame.pixels), std::size_t(frame.bytesPerLine) * std::size_t(frame.height),
        [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!lent)
        return false;
    m_source->format = AV_PIX_FMT_BGRA;
    m_source->width = frame.width;
    m_source->height = frame.height;
    m_source->data[0] = const_cast<std::uint8_t*>(frame.pixels);
    m_source->linesize[0] = frame.bytesPerLine;
    m_source->buf[0] = lent;
    int result = AVERROR(EINVAL);
    if (ensureScaler(frame.width, frame.height)) {
        result = sws_frame_start(m_scaler, target, m_source);
        if (result >= 0)
            result = sws_send_slice(m_scaler, 0, unsigned(frame.height));
        if (result >= 0)
            result = sws_receive_slice(m_scaler, 0, unsigned(m_height));
        sws_frame_end(m_scaler);
    }
    av_frame_unref(m_source);
    if (result < 0) {
        logConversionFailure("converting a frame", result);
        return false;
    }
    return true;
}

VideoFrameConverter::ColumnRange
VideoFrameConverter::columnsToConvert(const RowRange& range, const std::vector<QRect>* areas) const {
    // Pixels at the same size map one to one, so a part of a row converts
    // as the whole row would, as long as it starts and ends on an even
    // column (a chroma sample covers two). It is widened to multiples of 32
    // columns, the widest step of the vector code. A band wider than half
    // the row is converted whole: one long run costs little more than the
    // part, and the areas of a busy screen are many.
    constexpr int columnAlignment = 32;
    const ColumnRange whole{0, m_width};
    if (!areas)
        return whole;
    int left = m_width;
    int right = 0;
    for (const QRect& area : *areas) {
        if (area.isEmpty() || area.bottom() < range.top || area.top() >= range.bottom)
            continue;
        left = std::min(left, std::max(area.left(), 0));
        right = std::max(right, std::min(area.right() + 1, m_width));
    }
    // Rows grabbed with no change noted in them are taken as changed
    // throughout.
    if (right <= left)
        return whole;
    left = left / columnAlignment * columnAlignment;
    right = std::min(m_width, (right + columnAlignment - 1) / columnAlignment * columnAlignment);
    if ((right - left) * 2 > m_width)
        return whole;
    return {left, right - left};
}

} // namespace murlane
