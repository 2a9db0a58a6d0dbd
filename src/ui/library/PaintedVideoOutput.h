#pragma once

#include <QQuickPaintedItem>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQmlIntegration>

namespace murlane {

// The player's picture for windows drawn by Qt's software scene graph, where
// Qt Multimedia's VideoOutput shows nothing but black. Frames arrive through
// a QVideoSink of its own and are painted, scaled to fit and centred, each
// time a new one comes. Handed to the player like a VideoOutput: the player
// asks it for its videoSink().
class PaintedVideoOutput : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The size of the frame shown now; empty before the first frame.
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)

public:
    explicit PaintedVideoOutput(QQuickItem* parent = nullptr);
    ~PaintedVideoOutput() override;

    // What a player sends its frames to, as with a VideoOutput.
    Q_INVOKABLE QVideoSink* videoSink() const { return m_sink; }

    QSize frameSize() const { return m_frameSize; }
    // The frames that reached this item since it was made.
    int framesReceived() const { return m_framesReceived; }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void frameSizeChanged();

private:
    void show(const QVideoFrame& frame);

    QVideoSink* m_sink;
    QVideoFrame m_frame;
    QSize m_frameSize;
    int m_framesReceived = 0;
};

} // namespace murlane
