#include "ui/panel/AudioWaveformBars.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>

namespace murlane {

namespace {

// Ease-out, quadratic: fast at first, settling into the new height.
double easeOut(double progress) {
    return 1.0 - (1.0 - progress) * (1.0 - progress);
}

// The offset of an item's centre from its top as Qt Quick's anchors place
// it: an odd whole-pixel height is centred on a whole pixel.
qreal anchoredCentre(qreal height) {
    const int whole = int(height);
    return whole % 2 != 0 ? (height + 1) / 2 : height / 2;
}

} // namespace

AudioWaveformBars::AudioWaveformBars(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    m_step.setTimerType(Qt::PreciseTimer);
    m_step.setSingleShot(true);
    connect(&m_step, &QTimer::timeout, this, &AudioWaveformBars::advance);
}

AudioWaveformBars::~AudioWaveformBars() = default;

void AudioWaveformBars::setModel(AudioWaveformModel* model) {
    if (model == m_model) {
        return;
    }
    if (m_model) {
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (m_model) {
        connect(m_model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    retarget(topLeft.row(), bottomRight.row());
                });
        connect(m_model, &QAbstractItemModel::rowsInserted, this, &AudioWaveformBars::resetBars);
        connect(m_model, &QAbstractItemModel::rowsRemoved, this, &AudioWaveformBars::resetBars);
        connect(m_model, &QAbstractItemModel::modelReset, this, &AudioWaveformBars::resetBars);
    }
    resetBars();
    Q_EMIT modelChanged();
}

void AudioWaveformBars::setColor(const QColor& color) {
    if (color == m_color) {
        return;
    }
    m_color = color;
    // A new colour comes with new heights: a move about to be drawn in one
    // frame draws it too, in the same frame.
    const bool drawnWithAMove = m_pace == Pace::oneFramePerMove &&
                                std::any_of(m_bars.cbegin(), m_bars.cend(),
                                            [](const Bar& bar) { return bar.moving && !bar.stepped; });
    if (!drawnWithAMove) {
        update();
    }
    Q_EMIT colorChanged();
}

// Every measure of the bars shares one signal and one repaint.
void AudioWaveformBars::setShape(qreal& measure, qreal value) {
    if (qFuzzyCompare(value, measure)) {
        return;
    }
    measure = value;
    update();
    Q_EMIT shapeChanged();
}

void AudioWaveformBars::setBarWidth(qreal width) {
    setShape(m_barWidth, width);
}

void AudioWaveformBars::setBarSpacing(qreal spacing) {
    setShape(m_barSpacing, spacing);
}

void AudioWaveformBars::setRadius(qreal radius) {
    setShape(m_radius, radius);
}

void AudioWaveformBars::setUnit(qreal unit) {
    setShape(m_unit, unit);
}

bool AudioWaveformBars::moving() const {
    return m_moving;
}

void AudioWaveformBars::setMoving(bool moving) {
    if (moving == m_moving) {
        return;
    }
    m_moving = moving;
    Q_EMIT movingChanged();
}

void AudioWaveformBars::setPace(Pace pace) {
    if (pace == m_pace) {
        return;
    }
    // Moves under way land where they were going; the next one takes the
    // new pace.
    m_pace = pace;
    for (Bar& bar : m_bars) {
        bar.shown = bar.from = bar.to;
        bar.moving = false;
        bar.stepped = false;
    }
    m_step.stop();
    update();
    setMoving(false);
}

void AudioWaveformBars::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange && value.window) {
        const bool software =
            value.window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        setPace(software ? Pace::oneFramePerMove : Pace::everyFrame);
    }
    QQuickPaintedItem::itemChange(change, value);
}

double AudioWaveformBars::shownPoints(int index) const {
    return m_bars.at(index).shown;
}

QRectF AudioWaveformBars::barRect(int index) const {
    const qreal barHeight = m_bars.at(index).shown * m_unit;
    return {index * (m_barWidth + m_barSpacing), anchoredCentre(height()) - anchoredCentre(barHeight),
            m_barWidth, barHeight};
}

void AudioWaveformBars::resetBars() {
    // Bars that appear (or a new model) stand at their heights at once; only
    // a change of height moves a bar.
    m_step.stop();
    const int count = m_model ? m_model->rowCount() : 0;
    m_bars.resize(count);
    for (int i = 0; i < count; ++i) {
        Bar& bar = m_bars[i];
        bar.to = bar.from = bar.shown = m_model->heightPoints(i);
        bar.moving = false;
        bar.stepped = false;
    }
    update();
    setMoving(false);
}

void AudioWaveformBars::retarget(int first, int last) {
    if (!m_model) {
        return;
    }
    // Moves that start now count from this moment of the running clock, or
    // from its start when nothing moved.
    if (!moving()) {
        m_clock.start();
    }
    const int now = int(m_clock.elapsed());
    bool anyChanged = false;
    last = std::min(last, int(m_bars.size()) - 1);
    for (int i = std::max(first, 0); i <= last; ++i) {
        Bar& bar = m_bars[i];
        const double target = m_model->heightPoints(i);
        if (target == bar.to) {
            continue;
        }
        // A bar caught mid-move sets off again from where it is drawn.
        bar.from = bar.shown;
        bar.to = target;
        bar.startedAt = now;
        bar.moving = true;
        bar.stepped = false;
        anyChanged = true;
    }
    if (anyChanged) {
        setMoving(true);
        scheduleNext();
    }
}

void AudioWaveformBars::scheduleNext() {
    const int now = int(m_clock.elapsed());
    if (m_pace == Pace::everyFrame) {
        if (std::none_of(m_bars.cbegin(), m_bars.cend(), [](const Bar& bar) { return bar.moving; })) {
            m_step.stop();
            setMoving(false);
        } else if (!m_step.isActive()) {
            m_step.start(frameMilliseconds);
        }
        return;
    }
    // While a move waits for its frame, bars waiting to land ride along
    // with that frame instead of costing one of their own.
    const bool stepDue = std::any_of(m_bars.cbegin(), m_bars.cend(),
                                     [](const Bar& bar) { return bar.moving && !bar.stepped; });
    int next = -1;
    for (const Bar& bar : m_bars) {
        if (!bar.moving || (stepDue && bar.stepped)) {
            continue;
        }
        const int due = bar.stepped ? bar.startedAt + landMilliseconds : now;
        next = next < 0 ? due : std::min(next, due);
    }
    if (next < 0) {
        m_step.stop();
        setMoving(false);
        return;
    }
    m_step.start(std::max(0, next - now));
}

void AudioWaveformBars::advance() {
    const int now = int(m_clock.elapsed());
    if (m_pace == Pace::everyFrame) {
        advanceEveryFrame(now);
    } else {
        advanceOneFrame(now);
    }
    scheduleNext();
}

void AudioWaveformBars::advanceEveryFrame(int now) {
    for (Bar& bar : m_bars) {
        if (!bar.moving) {
            continue;
        }
        const int elapsed = now - bar.startedAt;
        if (elapsed >= moveMilliseconds) {
            bar.shown = bar.to;
            bar.moving = false;
        } else {
            bar.shown = bar.from + (bar.to - bar.from) * easeOut(double(elapsed) / moveMilliseconds);
        }
    }
    update();
}

void AudioWaveformBars::advanceOneFrame(int now) {
    bool anyMoved = false;
    // Whether this frame draws a move's step: bars whose ease is over by
    // now land in it.
    const bool stepping = std::any_of(m_bars.cbegin(), m_bars.cend(),
                                      [](const Bar& bar) { return bar.moving && !bar.stepped; });
    for (Bar& bar : m_bars) {
        if (!bar.moving) {
            continue;
        }
        const int elapsed = now - bar.startedAt;
        double shown = bar.shown;
        if (elapsed >= landMilliseconds || (stepping && bar.stepped && elapsed >= moveMilliseconds)) {
            // No new height came, or a frame is drawn anyway after the
            // ease's end: the bar lands (at once when a busy loop let its
            // step's moment pass as well).
            shown = bar.to;
            bar.moving = false;
        } else if (!bar.stepped) {
            shown = bar.from + (bar.to - bar.from) * easeOut(stepProgress);
            bar.stepped = true;
        }
        if (shown != bar.shown) {
            bar.shown = shown;
            anyMoved = true;
        }
    }
    if (anyMoved) {
        update();
    }
}

void AudioWaveformBars::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    for (int i = 0; i < m_bars.size(); ++i) {
        const QRectF bar = barRect(i);
        if (bar.isEmpty()) {
            continue;
        }
        // A short bar is a pill: the corners never take more than half of
        // either side, as on a Rectangle.
        const qreal corner = std::min({m_radius, bar.width() / 2, bar.height() / 2});
        painter->drawRoundedRect(bar, corner, corner);
    }
}

} // namespace murlane
