#include "ui/panel/AudioWaveformBars.h"

#include <QPainter>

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
    m_step.setInterval(stepMilliseconds);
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
    update();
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
    return m_step.isActive();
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
    const bool wasMoving = moving();
    m_step.stop();
    const int count = m_model ? m_model->rowCount() : 0;
    m_bars.resize(count);
    for (int i = 0; i < count; ++i) {
        Bar& bar = m_bars[i];
        bar.to = bar.from = bar.shown = m_model->heightPoints(i);
        bar.moving = false;
    }
    update();
    if (wasMoving) {
        Q_EMIT movingChanged();
    }
}

void AudioWaveformBars::retarget(int first, int last) {
    if (!m_model) {
        return;
    }
    const bool wasMoving = moving();
    // Moves that start now count from this moment of the running clock, or
    // from its start when nothing moved.
    if (!wasMoving) {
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
        anyChanged = true;
    }
    if (anyChanged && !wasMoving) {
        m_step.start();
        Q_EMIT movingChanged();
    }
}

void AudioWaveformBars::advance() {
    const int now = int(m_clock.elapsed());
    bool anyMoving = false;
    bool anyMoved = false;
    for (Bar& bar : m_bars) {
        if (!bar.moving) {
            continue;
        }
        // A move that would end before the next step ends now: the step
        // after it would come too late to show anything else.
        const int left = bar.startedAt + moveMilliseconds - now;
        const double progress = left < stepMilliseconds / 2
                                    ? 1.0
                                    : std::clamp(double(now - bar.startedAt) / moveMilliseconds, 0.0, 1.0);
        const double shown = progress >= 1.0 ? bar.to : bar.from + (bar.to - bar.from) * easeOut(progress);
        bar.moving = progress < 1.0;
        anyMoving = anyMoving || bar.moving;
        if (shown != bar.shown) {
            bar.shown = shown;
            anyMoved = true;
        }
    }
    if (anyMoved) {
        update();
    }
    if (!anyMoving && moving()) {
        m_step.stop();
        Q_EMIT movingChanged();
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
