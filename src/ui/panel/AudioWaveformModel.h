#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QtQmlIntegration>

#include <functional>

namespace murlane {

// The level meter of the control panel: a row of bars whose heights follow
// the louder of the microphone and system levels, taller towards the middle,
// each with a random factor drawn on every level change so the row moves like
// a waveform. Heights change only when a level changes, so a silent or
// steady level costs nothing, and a bar keeps its height when the new one
// would differ by less than half a point (not a whole pixel). One row per
// bar, roles `height` (fraction of the full bar, 0.15 to 1) and
// `heightPoints` (the bar's height in design points, 3 to 20).
class AudioWaveformModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT

public:
    enum class Tone { Green, Orange, Red };
    Q_ENUM(Tone)

private:
    Q_PROPERTY(int barCount READ barCount WRITE setBarCount NOTIFY barCountChanged)
    // Levels from 0 (silence) to 1, as the recorder publishes them.
    Q_PROPERTY(float micLevel READ micLevel WRITE setMicLevel NOTIFY levelsChanged)
    Q_PROPERTY(float systemLevel READ systemLevel WRITE setSystemLevel NOTIFY levelsChanged)
    // Colour of every bar: red above 0.8, orange above 0.5, else green.
    Q_PROPERTY(Tone tone READ tone NOTIFY levelsChanged)

public:
    enum Role { HeightRole = Qt::UserRole + 1, HeightPointsRole };

    // Returns a factor from 0.7 to 1.0.
    using JitterSource = std::function<double()>;

    explicit AudioWaveformModel(QObject* parent = nullptr);
    AudioWaveformModel(JitterSource jitter, QObject* parent = nullptr);

    // Uniform over [0.7, 1.0] from the system's generator: a whole number r
    // drawn from 0 to 2^53 inclusive gives 0.7 + r * 2^-53 * 0.3, and 1.0
    // exactly for r = 2^53.
    static double systemJitter();
    static double jitterFromDraw(quint64 draw);
    // The bar's share of the full height before the level: 1 at the row's
    // centre (barCount / 2), falling to 0.5 at its ends.
    static double barWeight(int index, int barCount);
    // weight * level * jitter, kept between 0.15 and 1.
    static double barHeight(int index, int barCount, double level, double jitter);
    // A height fraction in design points: 20 points at full height, never
    // below 3.
    static double barPoints(double height);
    // Compared in single precision, as the levels arrive: exactly 0.8 is
    // orange, exactly 0.5 green.
    static Tone toneFor(float level);
    static float loudest(float micLevel, float systemLevel);

    int barCount() const { return int(m_heights.size()); }
    void setBarCount(int count);
    float micLevel() const { return m_micLevel; }
    float systemLevel() const { return m_systemLevel; }
    void setMicLevel(float level);
    void setSystemLevel(float level);
    Tone tone() const { return toneFor(loudest(m_micLevel, m_systemLevel)); }
    // Bar `row`'s height in design points, as the role `heightPoints`.
    double heightPoints(int row) const { return barPoints(m_heights.at(row)); }

    // One level update; every level that changed draws new heights.
    Q_INVOKABLE void setLevels(float micLevel, float systemLevel);
    // Draws new heights for the current levels (when the row comes on screen).
    Q_INVOKABLE void redraw();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void barCountChanged();
    void levelsChanged();

private:
    JitterSource m_jitter;
    float m_micLevel = 0;
    float m_systemLevel = 0;
    QList<double> m_heights;
};

} // namespace murlane
