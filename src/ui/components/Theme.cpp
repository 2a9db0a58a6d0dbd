/*
 * Turns design points into pixels and fonts, and keeps the windows' palette in step with the
 * chosen scheme and the desktop. Both font families are resolved once, during construction, so
 * font() and monoFont() only apply the stored family and scale. From then on an event filter on
 * the application drives changes: a new desktop palette runs followDesktop() again, and becoming
 * active refreshes the motion preference. The panel's palette is created dark and left that way.
 */
#include "ui/components/Theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace murlane {

namespace {

// Design points are read at 96 dpi.
constexpr qreal pixelsPerPoint = 96.0 / 72.0;

// A fallback font is never stretched beyond this, whatever it measures.
constexpr qreal smallestFallbackScale = 0.7;
constexpr qreal largestFallbackScale = 1.3;

qreal fontDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, or when the reported dpi is zero or less, 96 is used, because the font
    // sizes are divided by this value.
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return dpi > 0 ? dpi : 96.0;
}

bool desktopIsDark() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5;
}

} // namespace

Theme::Theme(QObject* parent)
    : Theme(Fonts{}, parent) {}

Theme::Theme(const Fonts& fonts, QObject* parent)
    : QObject(parent)
    , m_window(new Palette(true, this))
    , m_hud(new Palette(true, this))
    , m_sans(resolve(fonts.sans, fonts.sansReferenceAdvance, false))
    , m_mono(resolve(fonts.mono, fonts.monoReferenceAdvance, true))
    , m_motion(new MotionPreference(this)) {
    connect(m_motion, &MotionPreference::reducedChanged, this, &Theme::reduceMotionChanged);
    // Both palettes start out dark, so the windows' one is matched to the scheme before the
    // constructor returns.
    followDesktop();
    if (qApp) {
        qApp->installEventFilter(this);
    }
}

Theme::~Theme() = default;

Theme* Theme::create(QQmlEngine* qmlEngine, QJSEngine* jsEngine) {
    Q_UNUSED(qmlEngine)
    Q_UNUSED(jsEngine)
    // Owned by the engine (JavaScript ownership of a parentless singleton).
    return new Theme;
}

QString Theme::referenceText() {
    return QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789");
}

Theme::FontChoice Theme::resolve(const QString& wanted, qreal referenceAdvance, bool monospaced) {
    if (QFontDatabase::hasFamily(wanted)) {
        return {wanted, 1.0, false};
    }
    // The wanted family is missing: take the desktop's own font of the same
    // kind and scale it so that text is as wide as it would have been, which
    // keeps lines from wrapping or eliding where the design did not.
    const QFont system =
        QFontDatabase::systemFont(monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    QFont probe(QFontInfo(system).family());
    // The reference advances are widths at 100 px, so the probe has to be measured at the same
    // size. With a reference of 2743.83, a fallback measuring 3000 gets a scale of about 0.915;
    // one measuring 5000 would get 0.549 and is held at 0.7.
    probe.setPixelSize(100);
    const QString family = QFontInfo(probe).family();
    const qreal measured = QFontMetricsF(probe).horizontalAdvance(referenceText());
    qreal scale = measured > 0 ? referenceAdvance / measured : 1.0;
    scale = std::clamp(scale, smallestFallbackScale, largestFallbackScale);
    return {family, scale, true};
}

void Theme::setScheme(Scheme scheme) {
    if (m_scheme == scheme) {
        return;
    }
    m_scheme = scheme;
    // The palette changes before the signal goes out, so a handler of schemeChanged already reads
    // the new colours.
    followDesktop();
    Q_EMIT schemeChanged();
}

void Theme::followDesktop() {
    switch (m_scheme) {
    case Scheme::FollowDesktop:
        m_window->setDark(desktopIsDark());
        break;
    case Scheme::Light:
        m_window->setDark(false);
        break;
    case Scheme::Dark:
        m_window->setDark(true);
        break;
    }
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        followDesktop();
    }
    // Back from the desktop's settings: the animation switch may have moved.
    if (watched == qApp && event->type() == QEvent::ApplicationStateChange &&
        QGuiApplication::applicationState() == Qt::ApplicationActive) {
        m_motion->refresh();
    }
    return QObject::eventFilter(watched, event);
}

qreal Theme::unit() const {
    return pixelsPerPoint;
}

int Theme::px(qreal points) const {
    return pixels(points);
}

int Theme::pixels(qreal points) {
    // Rounds to the nearest pixel: 10 points are 13.33 px and become 13, 12 points become 16.
    return int(std::lround(points * pixelsPerPoint));
}

qreal Theme::points(qreal pixels) {
    return pixels / pixelsPerPoint;
}

QFont Theme::font(qreal points, int weight, bool italic) const {
    QFont font(m_sans.family);
    // Qt multiplies a point size by the screen's dpi, so dividing by it here cancels that out.
    // With a scale of 1 at 120 dpi, 12 design points are 16 px, set as 9.6 pt, which comes out as
    // 16 px again.
    font.setPointSizeF(points * pixelsPerPoint * m_sans.scale * 72.0 / fontDpi());
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    return font;
}

QFont Theme::monoFont(qreal points, int weight) const {
    QFont font(m_mono.family);
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(points * pixelsPerPoint * m_mono.scale * 72.0 / fontDpi());
    font.setWeight(QFont::Weight(weight));
    return font;
}

QColor Theme::alpha(const QColor& color, qreal opacity) const {
    QColor result = color;
    result.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return result;
}

} // namespace murlane
