#include "ui/library/PaintedVideoOutput.h"

#include <QPainter>
#include <QVideoSink>

namespace murlane {

PaintedVideoOutput::PaintedVideoOutput(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_sink(new QVideoSink(this)) {
    // The media backend hands frames over on a thread of its own; they are
    // taken here, on the item's thread, which is where painting reads them.
    connect(m_sink, &QVideoSink::videoFrameChanged, this, &PaintedVideoOutput::show, Qt::QueuedConnection);
}

PaintedVideoOutput::~PaintedVideoOutput() = default;

void PaintedVideoOutput::show(const QVideoFrame& frame) {
    // A stopped player sends an empty frame: the picture goes, the frame
    // count stays.
    if (frame.isValid())
        ++m_framesReceived;
    m_frame = frame;
    const QSize size = frame.isValid() ? frame.size() : QSize();
    if (size != m_frameSize) {
        m_frameSize = size;
        Q_EMIT frameSizeChanged();
    }
    update();
}

void PaintedVideoOutput::paint(QPainter* painter) {
    if (!m_frame.isValid())
        return;
    // Scaled to fit and centred, over whatever lies behind the item, as
    // VideoOutput's PreserveAspectFit draws it.
    QVideoFrame::PaintOptions options;
    options.backgroundColor = Qt::transparent;
    options.aspectRatioMode = Qt::KeepAspectRatio;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    m_frame.paint(painter, boundingRect(), options);
}

} // namespace murlane
