#include "SuiteMain.h"
#include "app/WaveformGlyph.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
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

    // The badge: a circle across the smaller side, the glyph 45/108 by 50/108
    // of the diameter in its middle.
    void badgeCentresTheGlyphInItsCircle_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QRectF>("circle");
        QTest::addColumn<QRectF>("glyph");
        QTest::newRow("108") << QRectF(0, 0, 108, 108) << QRectF(0, 0, 108, 108) << QRectF(31.5, 29, 45, 50);
        QTest::newRow("82") << QRectF(0, 0, 82, 82) << QRectF(0, 0, 82, 82)
                            << QRectF(41 - 82 * 45 / 216.0, 41 - 82 * 50 / 216.0, 82 * 45 / 108.0,
                                      82 * 50 / 108.0);
        QTest::newRow("wide") << QRectF(10, 0, 216, 108) << QRectF(64, 0, 108, 108)
                              << QRectF(95.5, 29, 45, 50);
    }
    void badgeCentresTheGlyphInItsCircle() {
        QFETCH(QRectF, rect);
        QFETCH(QRectF, circle);
        QFETCH(QRectF, glyph);
        const QRectF round = WaveformGlyph::badgeCircle(rect).boundingRect();
        const QRectF bars = WaveformGlyph::badgeBars(rect).boundingRect();
        for (const auto& [actual, expected] : {std::pair{round, circle}, std::pair{bars, glyph}}) {
            QVERIFY2(std::abs(actual.left() - expected.left()) < 1e-6 &&
                         std::abs(actual.top() - expected.top()) < 1e-6 &&
                         std::abs(actual.width() - expected.width()) < 1e-6 &&
                         std::abs(actual.height() - expected.height()) < 1e-6,
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(actual.left())
                                    .arg(actual.top())
                                    .arg(actual.width())
                                    .arg(actual.height())));
        }
    }

    // The menu icon's SVG and its pictures show the same mark: the SVG drawn
    // by Qt's own renderer matches the picture of the same size.
    void badgeSvgDrawsLikeTheBadgePicture_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("16") << 16;
        QTest::newRow("64") << 64;
        QTest::newRow("256") << 256;
    }
    void badgeSvgDrawsLikeTheBadgePicture() {
        QFETCH(int, size);
        QSvgRenderer renderer(WaveformGlyph::badgeSvg(256));
        QVERIFY(renderer.isValid());
        QCOMPARE(renderer.defaultSize(), QSize(256, 256));
        QImage drawn(size, size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        const QImage picture = WaveformGlyph::badgeImage(size);
        QCOMPARE(picture.size(), QSize(size, size));
        int differing = 0;
        int white = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor a = drawn.pixelColor(x, y);
                const QColor b = picture.pixelColor(x, y);
                // Edges may round differently by a step of antialiasing, a
                // larger one where a 16-pixel icon's bars are under a pixel wide.
                const int difference = std::max(std::abs(a.red() - b.red()), std::abs(a.alpha() - b.alpha()));
                if (difference > 16)
                    ++differing;
                if (b == QColor(Qt::white))
                    ++white;
            }
        }
        QCOMPARE(differing, 0);
        QCOMPARE(picture.pixelColor(0, 0).alpha(), 0);
        if (size < 64)
            return;
        // Large enough for whole pixels of the glyph: the tallest bar, in the
        // badge's foreground, on the circle's background.
        QVERIFY(white > size * size / 40);
        const int tallestBar = int(size / 2.0 - 3.5 * size / 108.0);
        QCOMPARE(picture.pixelColor(tallestBar, size / 2), WaveformGlyph::badgeForeground());
        QCOMPARE(picture.pixelColor(size / 2, size / 10).rgb(), WaveformGlyph::badgeBackground().rgb());
    }
};

MURLANE_TEST_MAIN(TestWaveformGlyph)
#include "tst_WaveformGlyph.moc"
