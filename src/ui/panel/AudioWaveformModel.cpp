#include "ui/panel/AudioWaveformModel.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace murlane {

namespace {

constexpr double restingHeight = 0.15;
constexpr double fullHeightPoints = 20;
constexpr double shortestBarPoints = 3;
// Less than this does not move a bar by a whole pixel (a point is 4/3 px).
constexpr double invisibleStepPoints = 0.5;
constexpr quint64 twoTo53 = quint64(1) << 53;

} // namespace

AudioWaveformModel::AudioWaveformModel(QObject* parent)
    : AudioWaveformModel(&AudioWaveformModel::systemJitter, parent) {}

AudioWaveformModel::AudioWaveformModel(JitterSource jitter, QObject* parent)
    : QAbstractListModel(parent)
    , m_jitter(std::move(jitter)) {}

double AudioWaveformModel::jitterFromDraw(quint64 draw) {
    if (draw >= twoTo53) {
        return 1.0;
    }
    return 0.7 + double(draw) * std::ldexp(1.0, -53) * (1.0 - 0.7);
}

double AudioWaveformModel::systemJitter() {
    return jitterFromDraw(QRandomGenerator::global()->bounded(twoTo53 + 1));
}

double AudioWaveformModel::barWeight(int index, int barCount) {
    const double half = barCount * 0.5;
    if (half <= 0) {
        return 0;
    }
    return 1.0 - (std::abs(index - half) / half) * 0.5;
}

double AudioWaveformModel::barHeight(int index, int barCount, double level, double jitter) {
    const double height = barWeight(index, barCount) * level * jitter;
    return std::max(std::min(height, 1.0), restingHeight);
}

double AudioWaveformModel::barPoints(double height) {
    return std::max(height * fullHeightPoints, shortestBarPoints);
}

AudioWaveformModel::Tone AudioWaveformModel::toneFor(float level) {
    if (level > 0.8f) {
        return Tone::Red;
    }
    if (level > 0.5f) {
        return Tone::Orange;
    }
    return Tone::Green;
}

float AudioWaveformModel::loudest(float micLevel, float systemLevel) {
    return std::max(micLevel, systemLevel);
}

void AudioWaveformModel::setBarCount(int count) {
    count = std::max(count, 0);
    const int old = barCount();
    if (count == old) {
        return;
    }
    // Bars keep their place: a longer row adds resting bars at the end, a
    // shorter one drops them from the end.
    if (count > old) {
        beginInsertRows({}, old, count - 1);
        m_heights.resize(count, restingHeight);
        endInsertRows();
    } else {
        beginRemoveRows({}, count, old - 1);
        m_heights.resize(count);
        endRemoveRows();
    }
    Q_EMIT barCountChanged();
}

void AudioWaveformModel::setMicLevel(float level) {
    setLevels(level, m_systemLevel);
}

void AudioWaveformModel::setSystemLevel(float level) {
    setLevels(m_micLevel, level);
}

void AudioWaveformModel::setLevels(float micLevel, float systemLevel) {
    const bool micChanged = micLevel != m_micLevel;
    const bool systemChanged = systemLevel != m_systemLevel;
    if (!micChanged && !systemChanged) {
        return; // a steady level freezes the bars
    }
    m_micLevel = micLevel;
    m_systemLevel = systemLevel;
    // Each changed level draws once, as a bar reacting to each of its inputs
    // would; with both changed the second draw stands.
    if (micChanged) {
        redraw();
    }
    if (systemChanged) {
        redraw();
    }
    Q_EMIT levelsChanged();
}

void AudioWaveformModel::redraw() {
    if (m_heights.isEmpty()) {
        return;
    }
    const double level = double(loudest(m_micLevel, m_systemLevel));
    const int count = barCount();
    // A bar whose new height would not show keeps the old one: the frames
    // that animate a move cost the same whether it shows or not. A quiet
    // line (every bar at rest) then redraws nothing at all.
    int first = -1;
    int last = -1;
    for (int i = 0; i < count; ++i) {
        const double drawn = barHeight(i, count, level, m_jitter());
        if (std::abs(drawn - m_heights[i]) * fullHeightPoints < invisibleStepPoints) {
            continue;
        }
        m_heights[i] = drawn;
        if (first < 0) {
            first = i;
        }
        last = i;
    }
    if (first >= 0) {
        Q_EMIT dataChanged(index(first), index(last), {HeightRole, HeightPointsRole});
    }
}

int AudioWaveformModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : barCount();
}

QVariant AudioWaveformModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const double height = m_heights.at(index.row());
    switch (role) {
    case HeightRole:
        return height;
    case HeightPointsRole:
        return heightPoints(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> AudioWaveformModel::roleNames() const {
    return {{HeightRole, "height"}, {HeightPointsRole, "heightPoints"}};
}

} // namespace murlane
