/*
 * Checks the sizes, fonts and colours that Theme hands to the views. The font tests need Inter and
 * Noto Sans Mono to be installed, both for the names they expect and as the measure for the
 * fallback. The palette tests change the palette of the whole application through
 * setDesktopPalette and read the result from the theme's window palette. That state is shared by
 * all tests in the process, so cleanup puts it back after each one.
 */
#include "ViewHarness.h"

#include "ui/components/Theme.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

class TestTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pointsBecomePixelsAt96Dpi_data() {
        QTest::addColumn<qreal>("points");
        QTest::addColumn<int>("pixels");
        // A point is 1/72 inch, so at 96 dpi the factor is 4/3: 240 gives 320, and 280 gives
        // 373.33, which rounds to 373.
        QTest::newRow("panel column") << 240.0 << 320;
        QTest::newRow("side panel") << 280.0 << 373;
        QTest::newRow("corner radius") << 12.0 << 16;
        QTest::newRow("half point") << 10.5 << 14;
        QTest::newRow("hairline") << 1.0 << 1;
        // Zero stays zero; there is no minimum of one pixel.
        QTest::newRow("zero") << 0.0 << 0;
    }
    void pointsBecomePixelsAt96Dpi() {
        QFETCH(qreal, points);
        QFETCH(int, pixels);
        Theme theme;
        QCOMPARE(theme.px(points), pixels);
    }

    void fontsComeFromTheSystem() {
        Theme theme;
        QCOMPARE(theme.sansFamily(), QStringLiteral("Inter"));
        QCOMPARE(theme.monoFamily(), QStringLiteral("Noto Sans Mono"));
        QVERIFY(!theme.sansFallback());
        QVERIFY(!theme.monoFallback());
        const QFont font = theme.font(12, QFont::DemiBold);
        // QFontInfo tells which font was really matched, while QFont would just repeat the family
        // asked for.
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Inter"));
        QCOMPARE(font.weight(), QFont::DemiBold);
        // 12 points at 96 dpi are 16 pixels.
        QCOMPARE(QFontInfo(font).pixelSize(), 16);
        QCOMPARE(QFontInfo(theme.monoFont(13)).family(), QStringLiteral("Noto Sans Mono"));
        // Digits of a running time do not shift: every character is as wide.
        const QFontMetricsF mono(theme.monoFont(13));
        QCOMPARE(mono.horizontalAdvance(QStringLiteral("1111")),
                 mono.horizontalAdvance(QStringLiteral("0000")));
        // Digits are often equally wide in proportional fonts too, so the narrowest and widest
        // letters are compared as well.
        QCOMPARE(mono.horizontalAdvance(QStringLiteral("iiii")),
                 mono.horizontalAdvance(QStringLiteral("MMMM")));
    }

    // Without the wanted family the desktop's font stands in, scaled so that
    // text keeps the width it has in the wanted one and lines do not break
    // where the design did not.
    void missingFamilyFallsBackAtTheSameWidth_data() {
        QTest::addColumn<bool>("monospaced");
        QTest::newRow("sans") << false;
        QTest::newRow("mono") << true;
    }
    void missingFamilyFallsBackAtTheSameWidth() {
        QFETCH(bool, monospaced);
        // Uses the default families, so its width is the one the design was made for.
        const Theme reference;
        Theme::Fonts missing;
        missing.sans = QStringLiteral("No Such Family Sans");
        missing.mono = QStringLiteral("No Such Family Mono");
        const Theme fallback(missing);

        QCOMPARE(monospaced ? fallback.monoFallback() : fallback.sansFallback(), true);
        const QString family = monospaced ? fallback.monoFamily() : fallback.sansFamily();
        QVERIFY(!family.isEmpty());
        // The theme has to name the font it really uses, not the missing one it was asked for.
        QVERIFY(!family.startsWith(QLatin1String("No Such Family")));

        const auto width = [&](const Theme& theme) {
            const QFont font = monospaced ? theme.monoFont(12) : theme.font(12);
            return QFontMetricsF(font).horizontalAdvance(Theme::referenceText());
        };
        const qreal wanted = width(reference);
        const qreal got = width(fallback);
        // The difference is taken relative to the wanted width: at 500 px wanted, the fallback has
        // to be less than 20 px off in either direction.
        QVERIFY2(
            qAbs(got - wanted) / wanted < 0.04,
            qPrintable(QStringLiteral("%1 px wide in %2, %3 px wanted").arg(got).arg(family).arg(wanted)));
    }

    void schemeChoosesTheWindowPalette_data() {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<bool>("desktopDark");
        QTest::addColumn<bool>("dark");
        QTest::newRow("follows a dark desktop") << int(Theme::Scheme::FollowDesktop) << true << true;
        QTest::newRow("follows a light desktop") << int(Theme::Scheme::FollowDesktop) << false << false;
        QTest::newRow("light on a dark desktop") << int(Theme::Scheme::Light) << true << false;
        QTest::newRow("dark on a light desktop") << int(Theme::Scheme::Dark) << false << true;
    }
    void schemeChoosesTheWindowPalette() {
        QFETCH(int, scheme);
        QFETCH(bool, desktopDark);
        QFETCH(bool, dark);
        // Set before the theme is built, so the theme meets this desktop from its start and not
        // through a later change.
        setDesktopPalette(desktopDark);
        Theme theme;
        theme.setScheme(Theme::Scheme(scheme));
        QCOMPARE(theme.window()->dark(), dark);
        // The control panel's card is dark whatever the desktop uses.
        QVERIFY(theme.hud()->dark());
        QCOMPARE(theme.hud()->ink(), QColor(Qt::white));
        // A dark palette means light ink on a dark background and a light one the reverse, so the
        // two lightness checks expect opposite results.
        QCOMPARE(theme.window()->ink().lightnessF() > 0.5, dark);
        QCOMPARE(theme.window()->background().lightnessF() > 0.5, !dark);
    }

    void followsTheDesktopWhenItChanges() {
        setDesktopPalette(false);
        Theme theme;
        QVERIFY(!theme.window()->dark());
        // The spy stays on this one palette object, so the counts below hold only if the theme
        // updates it in place and does not replace it when the scheme changes.
        QSignalSpy changed(theme.window(), &Palette::changed);
        setDesktopPalette(true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(theme.window()->dark());
        theme.setScheme(Theme::Scheme::Light);
        // The desktop is dark at this point, so the light scheme really changes the colours and
        // adds one signal.
        QCOMPARE(changed.count(), 2);
        setDesktopPalette(false);
        setDesktopPalette(true);
        // A fixed scheme ignores the desktop.
        QCOMPARE(changed.count(), 2);
        QVERIFY(!theme.window()->dark());
    }

    void alphaMultipliesOpacity_data() {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("white 0.5") << QColor(Qt::white) << 0.5 << QColor::fromRgbF(1, 1, 1, 0.5);
        // The colour's own alpha is multiplied, not replaced: 0.5 * 0.5 = 0.25.
        QTest::newRow("already translucent")
            << QColor::fromRgbF(1, 0, 0, 0.5) << 0.5 << QColor::fromRgbF(1, 0, 0, 0.25);
        // An opacity above 1 is cut to 1, so white stays fully opaque.
        QTest::newRow("clamped") << QColor(Qt::white) << 1.7 << QColor(Qt::white);
    }
    void alphaMultipliesOpacity() {
        QFETCH(QColor, color);
        QFETCH(qreal, opacity);
        QFETCH(QColor, expected);
        Theme theme;
        const QColor got = theme.alpha(color, opacity);
        // rgb() leaves the alpha out, so the colour has to match exactly while the alpha, which
        // QColor stores in whole steps, gets a small tolerance.
        QCOMPARE(got.rgb(), expected.rgb());
        QVERIFY(qAbs(got.alphaF() - expected.alphaF()) < 0.01);
    }

    // Qt Test calls this after each test function and data row, also after a failed one. A default
    // palette hands the colours back to the system's, so a dark desktop does not leak into the
    // next test.
    void cleanup() { QGuiApplication::setPalette(QPalette()); }

private:
    // Plays the desktop's switch between light and dark. Both colours go into one palette and are
    // set in one call, which lets followsTheDesktopWhenItChanges expect a single signal; events
    // still waiting are then handled before the caller checks anything.
    static void setDesktopPalette(bool dark) {
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 32) : QColor(240, 240, 240));
        palette.setColor(QPalette::WindowText, dark ? QColor(240, 240, 240) : QColor(20, 20, 20));
        QGuiApplication::setPalette(palette);
        QCoreApplication::processEvents();
    }
};

MURLANE_VIEW_TEST_MAIN(TestTheme)
#include "tst_Theme.moc"
