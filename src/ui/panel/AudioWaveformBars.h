#pragma once

#include "ui/panel/AudioWaveformModel.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQmlIntegration>

namespace murlane {

// Draws the level meter's bars, all of them as one item, and moves each bar
// to its new height itself. The meter animates for as long as a call is
// recorded; nine Rectangles, each with a Behavior of its own, cost a QML
// property write, an anchor update and a geometry rebuild per bar on every
// frame of every move. Here a frame is one pass over a few numbers and one
// repaint of a 60 x 20 point area.
//
// Heights come from an AudioWaveformModel: a bar the model changes eases
// from where it is drawn now towards its new height (ease-out); a bar first
// seen starts at its height without a move. Nothing ticks while no bar
// moves.
//
// Where the window draws on a GPU, a move runs its 0.08 s ease at the
// display's rate, and a new colour shows at once.
//
// Under Qt's software scene graph (no GPU) a move is drawn in one frame:
// levels reach the meter ten times a second for as long as a call is
// recorded, and every frame costs the CPU. On the turn of the event loop
// that brought the new height (both levels of one report move the bars
// once), the bar is drawn where a 0.08 s ease-out stands at half its time,
// three quarters of the way: the frame is drawn while the GUI thread is
// awake for the level anyway, where a step timed later would wake it once
// more for every level. The rest of the way comes with the next frame
// drawn: a bar the next level moves again sets off from where it is drawn,
// the others land in that frame; only when no level follows within 0.12 s
// does a frame of its own land the bars. So a talking voice costs one frame
// and one wake-up per level, and every move covers most of its way first
// and settles after.
class AudioWaveformBars : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(murlane::AudioWaveformModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // In pixels: each bar's width, the gap between bars, the corner radius.
    Q_PROPERTY(qreal barWidth READ barWidth WRITE setBarWidth NOTIFY shapeChanged)
    Q_PROPERTY(qreal barSpacing READ barSpacing WRITE setBarSpacing NOTIFY shapeChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
    // Pixels per design point: the model's heights are in points.
    Q_PROPERTY(qreal unit READ unit WRITE setUnit NOTIFY shapeChanged)
    // True while at least one bar is on its way to a new height.
    Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)

public:
    // How moves are drawn: every frame of the ease, or one frame a move.
    enum class Pace { everyFrame, oneFramePerMove };

    // The ease's length; a move drawn in one frame is drawn where the ease
    // stands half-way through it.
    static constexpr int moveMilliseconds = 80;
    static constexpr double stepProgress = 0.5;
    // A frame of a move drawn at the display's rate.
    static constexpr int frameMilliseconds = 16;
    // When a move that no new height interrupted lands: after the next
    // level would have come.
    static constexpr int landMilliseconds = 120;

    explicit AudioWaveformBars(QQuickItem* parent = nullptr);
    ~AudioWaveformBars() override;

    AudioWaveformModel* model() const { return m_model; }
    void setModel(AudioWaveformModel* model);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal barWidth() const { return m_barWidth; }
    void setBarWidth(qreal width);
    qreal barSpacing() const { return m_barSpacing; }
    void setBarSpacing(qreal spacing);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    qreal unit() const { return m_unit; }
    void setUnit(qreal unit);
    bool moving() const;
    // Chosen by the window the meter is shown in: one frame a move under the
    // software scene graph, every frame otherwise. Until then every frame.
    Pace pace() const { return m_pace; }
    void setPace(Pace pace);

    // The height in points bar `index` is drawn at now.
    double shownPoints(int index) const;
    // Where bar `index` is drawn, in the item's pixels: centred the way
    // Qt Quick's anchors centre an item, so the meter lands on the same
    // pixels as a row of centred Rectangles.
    QRectF barRect(int index) const;

    void paint(QPainter* painter) override;

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

Q_SIGNALS:
    void modelChanged();
    void colorChanged();
    void shapeChanged();
    void movingChanged();

private:
    void setShape(qreal& measure, qreal value);
    struct Bar {
        double from = 0;  // points, where the move started
        double to = 0;    // points, where it ends
        double shown = 0; // points, drawn now
        int startedAt = 0;
        bool moving = false;
        bool stepped = false; // the move's frame is drawn; it waits to land
    };

    void resetBars();
    void retarget(int first, int last);
    void advance();
    void advanceEveryFrame(int now);
    void advanceOneFrame(int now);
    // Sets the timer for the next frame a moving bar is due; stops it and
    // tells when nothing moves any more.
    void scheduleNext();
    void setMoving(bool moving);

    QPointer<AudioWaveformModel> m_model;
    QColor m_color;
    qreal m_barWidth = 0;
    qreal m_barSpacing = 0;
    qreal m_radius = 0;
    qreal m_unit = 1;
    QList<Bar> m_bars;
    bool m_moving = false;
    Pace m_pace = Pace::everyFrame;
    // Fires when the next frame of a move is due; the clock counts from the
    // start of the first move under way.
    QTimer m_step;
    QElapsedTimer m_clock;
};

} // namespace murlane
