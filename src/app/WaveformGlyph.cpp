#include "app/WaveformGlyph.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>

namespace murlane {

namespace {

struct Bar {
    qreal x;
    qreal height;
};

// Left edge and height of each bar in grid units; every bar is 4 wide.
constexpr std::array<Bar, 6> barTable{{{0, 13}, {8, 33}, {17, 50}, {25, 26}, {33, 39}, {41, 17}}};
constexpr qreal barWidth = 4;
constexpr qreal barRadius = 2;

} // namespace

QPainterPath WaveformGlyph::bars(const QRectF& rect) {
    QPainterPath path;
    const qreal unit = std::min(rect.height() / gridHeight, rect.width() / gridWidth);
    const qreal left = rect.center().x() - gridWidth / 2 * unit;
    const qreal middle = rect.center().y();
    for (const Bar& bar : barTable) {
        const qreal height = bar.height * unit;
        path.addRoundedRect(QRectF(left + bar.x * unit, middle - height / 2, barWidth * unit, height),
                            barRadius * unit, barRadius * unit);
    }
    return path;
}

QIcon WaveformGlyph::icon(const QColor& color) {
    QIcon icon;
    // The design's 18-point square at the sizes trays use, and twice that.
    for (const int size : {16, 18, 22, 24, 32, 36, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The glyph is 17 of the 18 points high: half a point free above and below.
        const qreal height = std::min(size * 17.0 / 18.0, size - 1.0);
        const qreal width = gridWidth * height / gridHeight;
        const QRectF glyph((size - width) / 2, (size - height) / 2, width, height);
        painter.fillPath(bars(glyph), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace murlane
