/*
 * Draws one waveform of six bars in two settings: alone in a given colour for the tray icon, and
 * light on a dark disc as a badge. The shape comes from a single table, which bars() scales and
 * centres in whatever rectangle it is given. badgeSvg and badgeImage use the same paths and
 * colours, so the vector and the pixel badge change together. Nothing is kept between calls.
 */
#include "app/WaveformGlyph.h"

#include <QPainter>
#include <QPixmap>
#include <QString>

#include <algorithm>
#include <array>

namespace murlane {

namespace {

// No vertical position is stored: bars() centres every bar on the rectangle's middle line.
struct Bar {
    qreal x;
    qreal height;
};

// Left edge and height of each bar in grid units; every bar is 4 wide.
constexpr std::array<Bar, 6> barTable{{{0, 13}, {8, 33}, {17, 50}, {25, 26}, {33, 39}, {41, 17}}};
// The last bar starts at 41, so the glyph ends at 45 units. bars() centres by gridWidth, and a
// change here moves that right edge.
constexpr qreal barWidth = 4;
// Half the bar's width, which makes the ends full half circles.
constexpr qreal barRadius = 2;

// The badge's diameter in the units its glyph is laid out in.
constexpr qreal badgeUnits = 108;

// The largest centred square: a rectangle of 200 by 100 at the origin gives a square of 100
// starting at x 50, y 0.
QRectF badgeSquare(const QRectF& rect) {
    const qreal diameter = std::min(rect.width(), rect.height());
    return QRectF(rect.center().x() - diameter / 2, rect.center().y() - diameter / 2, diameter, diameter);
}

QString number(qreal value) {
    // Three decimals are a thousandth of a pixel at the largest size a
    // desktop draws an icon; more only makes the file longer.
    QString text = QString::number(value, 'f', 3);
    // The loop stops once the point is gone, which protects whole numbers: "10.000" shrinks to
    // "10" and not to "1".
    while (text.contains(QLatin1Char('.')) &&
           (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    // A tiny negative such as -0.0001 is first printed as "-0.000" and trimmed to "-0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// SVG path data of a path made of moves, lines and cubic curves.
QString pathData(const QPainterPath& path) {
    QString data;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        if (!data.isEmpty())
            data += QLatin1Char(' ');
        switch (element.type) {
        case QPainterPath::MoveToElement:
            data += QStringLiteral("M%1 %2").arg(number(element.x), number(element.y));
            break;
        case QPainterPath::LineToElement:
            data += QStringLiteral("L%1 %2").arg(number(element.x), number(element.y));
            break;
        case QPainterPath::CurveToElement: {
            // Qt stores a cubic curve as three elements in a row: first control point, second
            // control point, end. All three are read here, and the index then skips the two extra
            // ones.
            const QPainterPath::Element second = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            data += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                        .arg(number(element.x), number(element.y), number(second.x), number(second.y),
                             number(end.x), number(end.y));
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    // No closing command is written, since an SVG fill closes each subpath by itself. The bars do
    // not overlap, so Qt's and SVG's different default fill rules give the same picture.
    return data;
}

QString colourText(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

} // namespace

QPainterPath WaveformGlyph::bars(const QRectF& rect) {
    QPainterPath path;
    // The smaller ratio wins, so the glyph fits both ways and keeps its proportions; the spare
    // room is split evenly by the centring below.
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
        // A new pixmap's content is undefined until it is filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The glyph is 17 of the 18 points high: half a point free above and below.
        const qreal height = std::min(size * 17.0 / 18.0, size - 1.0);
        // Below 18 pixels the second limit applies: at 16, 17/18 would give 15.1, so 15 is used
        // and half a pixel stays free on either side. At 36 the height is 34.
        const qreal width = gridWidth * height / gridHeight;
        const QRectF glyph((size - width) / 2, (size - height) / 2, width, height);
        painter.fillPath(bars(glyph), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPainterPath WaveformGlyph::badgeCircle(const QRectF& rect) {
    QPainterPath path;
    path.addEllipse(badgeSquare(rect));
    return path;
}

QPainterPath WaveformGlyph::badgeBars(const QRectF& rect) {
    const QRectF square = badgeSquare(rect);
    // At a diameter of 108 one grid unit is one pixel, at 216 it is two. The rectangle has the
    // grid's own proportions, so both ratios in bars() agree.
    const qreal width = square.width() * gridWidth / badgeUnits;
    const qreal height = square.height() * gridHeight / badgeUnits;
    return bars(QRectF(square.center().x() - width / 2, square.center().y() - height / 2, width, height));
}

QColor WaveformGlyph::badgeBackground() {
    return QColor(0x1d, 0x1f, 0x24);
}

QColor WaveformGlyph::badgeForeground() {
    return QColor(Qt::white);
}

QByteArray WaveformGlyph::badgeSvg(int size) {
    const QRectF canvas(0, 0, size, size);
    // All values go into one arg() call, which fills the places in a single pass; %1 is used four
    // times.
    const QString svg =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                       "viewBox=\"0 0 %1 %1\">\n"
                       "  <path fill=\"%2\" d=\"%3\"/>\n"
                       "  <path fill=\"%4\" d=\"%5\"/>\n"
                       "</svg>\n")
            .arg(QString::number(size), colourText(badgeBackground()), pathData(badgeCircle(canvas)),
                 colourText(badgeForeground()), pathData(badgeBars(canvas)));
    return svg.toUtf8();
}

QImage WaveformGlyph::badgeImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF canvas(0, 0, size, size);
    painter.fillPath(badgeCircle(canvas), badgeBackground());
    painter.fillPath(badgeBars(canvas), badgeForeground());
    // Painting must end before the image is handed out.
    painter.end();
    return image;
}

} // namespace murlane
