#include "app/WaveformGlyph.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace murlane;

namespace {

// The bars of a path, left to right.
QList<QRectF> barsOf(const QPainterPath& path) {
    QList<QRectF> bars;
    for (const QPolygonF& polygon : path.toSubpathPolygons())
        bars.append(polygon.boundingRect());
    std::sort(bars.begin(), bars.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
    return bars;
}

bool near(qreal a, qreal b) {
    return std::abs(a - b) < 1e-6;
}

} // namespace

class TestWaveformGlyph : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // At one unit per grid unit the bars are the table itself.
    void gridSizedRectangleGivesTheTable() {
        const QList<QRectF> bars = barsOf(WaveformGlyph::bars(QRectF(0, 0, 45, 50)));
        QCOMPARE(bars.size(), 6);
        const QList<QPair<qreal, qreal>> table{{0, 13}, {8, 33}, {17, 50}, {25, 26}, {33, 39}, {41, 17}};
        for (int i = 0; i < 6; ++i) {
            QVERIFY2(near(bars[i].left(), table[i].first), qPrintable(QString::number(i)));
            QVERIFY(near(bars[i].width(), 4));
            QVERIFY(near(bars[i].height(), table[i].second));
            // Centred on the middle line.
            QVERIFY(near(bars[i].center().y(), 25));
        }
    }

    void keepsItsProportionInAnyRectangle_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRectF>("glyph");
        // Wider than 45:50: full height, centred horizontally.
        QTest::newRow("wide") << QRectF(0, 0, 200, 50) << QRectF(77.5, 0, 45, 50);
        // Taller: full width, centred on the middle line.
        QTest::newRow("tall") << QRectF(0, 0, 45, 150) << QRectF(0, 50, 45, 50);
        // The status icon's rectangle: 15.3 x 17 in the 18-point square.
        QTest::newRow("status icon") << QRectF(1.35, 0.5, 15.3, 17) << QRectF(1.35, 0.5, 15.3, 17);
        QTest::newRow("offset") << QRectF(10, 20, 90, 100) << QRectF(10, 20, 90, 100);
    }
    void keepsItsProportionInAnyRectangle() {
        QFETCH(QRectF, rect);
        QFETCH(QRectF, glyph);
        const QRectF bounds = WaveformGlyph::bars(rect).boundingRect();
        QVERIFY2(near(bounds.left(), glyph.left()) && near(bounds.top(), glyph.top()) &&
                     near(bounds.width(), glyph.width()) && near(bounds.height(), glyph.height()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4")
                                .arg(bounds.left())
                                .arg(bounds.top())
                                .arg(bounds.width())
                                .arg(bounds.height())));
    }

    // The tray's picture is drawn in the colour it is given, nothing else.
    void iconIsDrawnInItsColour() {
        const QImage image = WaveformGlyph::icon(QColor(255, 0, 0)).pixmap(QSize(18, 18)).toImage();
        QCOMPARE(image.size(), QSize(18, 18));
        int red = 0;
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 18; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 0) {
                    QCOMPARE(pixel.green(), 0);
                    ++red;
                }
            }
        }
        QVERIFY(red > 40);
    }
};

QTEST_MAIN(TestWaveformGlyph)
#include "tst_WaveformGlyph.moc"
