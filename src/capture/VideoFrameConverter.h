#pragma once

#include "capture/BgraFrame.h"

#include <QRect>

#include <memory>
#include <vector>

struct AVBufferPool;
struct AVFrame;
struct SwsContext;

namespace murlane {

// Turns BGRA pictures of any size into YUV 4:2:0 pictures at the encoded
// size, as the H.264 encoder takes them, full-range RGB to limited-range
// BT.709 as the stream is tagged: a picture of that size with our own vector
// code (convertBgraToYuv420()), any other scaled bilinearly by libswscale.
//
// The screen recorder converts each picture on a thread of its own while the
// encoder works on the one before it. Those pictures come from a small pool:
// one goes back when its last holder lets go, and convert() waits while every
// one is out, so a converter that runs ahead of the encoder holds still (and
// with it the capture buffer it reads from, which makes the grabber skip)
// instead of piling pictures up in memory.
//
// A still screen costs no conversion at all: the converter keeps the last
// picture, converts only the rows that changed into it (convertChanges()),
// and of those only the columns around what changed when that is a narrow
// part of them (a tile that moves on a still page), and hands the same
// pixels out again when nothing changed. Pictures share
// those pixels until one is written to while another still shows them; the
// write then goes to a copy.
//
// convert(), convertChanges() and convertInto() are for one thread at a time; close() and the
// release of pictures may come from any thread. Pictures may outlive the
// converter.
class VideoFrameConverter {
public:
    using Picture = std::shared_ptr<AVFrame>;

    // `width` and `height`: the encoded size, even. `poolSize`: how many
    // converted pictures may be out at once.
    VideoFrameConverter(int width, int height, int poolSize = 3);
    ~VideoFrameConverter();

    VideoFrameConverter(const VideoFrameConverter&) = delete;
    VideoFrameConverter& operator=(const VideoFrameConverter&) = delete;

    // The frame converted into a picture of the pool, waiting while all are
    // out. Null after close() or when the conversion failed (the detail goes
    // to the log). The pixels need only live for the call.
    Picture convert(const BgraFrame& frame);
    // The last picture with `rows` of `frame` (at the encoded size) converted
    // into it: nothing converted when `rows` is empty. Only those rows of
    // the frame are read. `areas`, when known: the parts of those rows that
    // changed; the rest of each row is as in the last picture, so only the
    // columns around the areas need converting. Null, like convert(), after
    // close() or a failure, and when there is no last picture (see
    // hasPicture()).
    Picture convertChanges(const BgraFrame& frame, const std::vector<RowRange>& rows,
                           const std::vector<QRect>* areas = nullptr);
    // Whether convertChanges() has a picture to change: a whole picture was
    // converted and nothing failed since.
    bool hasPicture() const;
    // The frame converted into `target`, a writable YUV 4:2:0 picture of
    // the encoded size. False on failure.
    bool convertInto(const BgraFrame& frame, AVFrame* target);

    // Ends a wait in convert() and makes every later call return null.
    void close();
    bool isClosed() const;

    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    bool ensureScaler(int width, int height);
    Picture takePicture();
    bool takePixels(AVFrame* target);
    bool updateCurrent(const BgraFrame& frame, const std::vector<RowRange>* rows,
                       const std::vector<QRect>* areas);
    bool convertRows(const BgraFrame& frame, AVFrame* target, const std::vector<RowRange>* rows,
                     const std::vector<QRect>* areas);
    // Columns [left, left + width) of a picture.
    struct ColumnRange {
        int left = 0;
        int width = 0;
    };
    ColumnRange columnsToConvert(const RowRange& range, const std::vector<QRect>* areas) const;

    struct Pool;
    const int m_width;
    const int m_height;
    std::shared_ptr<Pool> m_pool;
    // Pictures of another size than the encoded one, and the size it was
    // made for.
    SwsContext* m_scaler = nullptr;
    int m_scalerWidth = 0;
    int m_scalerHeight = 0;
    AVFrame* m_source = nullptr;
    // The last picture converted; handed-out pictures reference its pixels.
    AVFrame* m_current = nullptr;
    // Pixel buffers of pictures, reused once no picture shows them.
    AVBufferPool* m_pixelBuffers = nullptr;
    int m_lineSizes[4] = {};
};

} // namespace murlane
