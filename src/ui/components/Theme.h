#pragma once

#include "ui/components/MotionPreference.h"
#include "ui/components/Palette.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQmlIntegration>

class QJSEngine;
class QQmlEngine;

namespace murlane {

// The look of every window in one place: the unit that turns the design's
// point sizes into pixels, the two fonts, the colours (the windows' palette,
// which follows the desktop's light or dark look, and the always-dark palette
// of the floating control panel) and the few sizes that several windows share.
// Views read it as the QML singleton `Theme`; sizes specific to one control
// stay in that control's QML, always written as Theme.px(points).
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum class Scheme { FollowDesktop, Light, Dark };
    Q_ENUM(Scheme)

private:
    // Which look the windows use; FollowDesktop (the default) reads the
    // desktop palette's window colour and follows its changes.
    Q_PROPERTY(Scheme scheme READ scheme WRITE setScheme NOTIFY schemeChanged)
    // Palette of the library, onboarding and settings windows.
    Q_PROPERTY(murlane::Palette* window READ window CONSTANT)
    // Palette of the floating control panel and the call prompt: a dark
    // translucent card whatever the desktop uses.
    Q_PROPERTY(murlane::Palette* hud READ hud CONSTANT)
    // Logical pixels per design point: points are read at 96 dpi (4/3 px);
    // the screen's own scale is applied on top by Qt's device pixel ratio.
    Q_PROPERTY(qreal unit READ unit CONSTANT)
    // The families actually used, after the fallback.
    Q_PROPERTY(QString sansFamily READ sansFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    // True when a wanted family is missing and a fallback, scaled to the
    // wanted family's width, stands in for it.
    Q_PROPERTY(bool sansFallback READ sansFallback CONSTANT)
    Q_PROPERTY(bool monoFallback READ monoFallback CONSTANT)

    // Shared sizes, in logical pixels.
    // Width of the control panel's main column and of its side panel.
    Q_PROPERTY(int panelColumnWidth READ panelColumnWidth CONSTANT)
    Q_PROPERTY(int panelSideWidth READ panelSideWidth CONSTANT)
    // Corner radius of the control panel card and of the windows' cards.
    Q_PROPERTY(int panelRadius READ panelRadius CONSTANT)
    // One hairline: separators and outlines.
    Q_PROPERTY(int hairline READ hairline CONSTANT)
    // True when the desktop asks for less motion: page slides, growing
    // capsules and press effects then jump to where they end.
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    // What a fallback must keep: the wanted families and the width that a
    // reference text has in each of them at 100 px.
    struct Fonts {
        QString sans = QStringLiteral("Inter");
        QString mono = QStringLiteral("Noto Sans Mono");
        qreal sansReferenceAdvance = 2743.83;
        qreal monoReferenceAdvance = 3239.16;
    };

    explicit Theme(QObject* parent = nullptr);
    Theme(const Fonts& fonts, QObject* parent = nullptr);
    ~Theme() override;

    static Theme* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // The text whose width a fallback font is scaled to match.
    static QString referenceText();

    Scheme scheme() const { return m_scheme; }
    void setScheme(Scheme scheme);
    Palette* window() const { return m_window; }
    Palette* hud() const { return m_hud; }
    qreal unit() const;
    QString sansFamily() const { return m_sans.family; }
    QString monoFamily() const { return m_mono.family; }
    bool sansFallback() const { return m_sans.fallback; }
    bool monoFallback() const { return m_mono.fallback; }
    int panelColumnWidth() const { return px(240); }
    int panelSideWidth() const { return px(280); }
    int panelRadius() const { return px(12); }
    int hairline() const { return 1; }
    bool reduceMotion() const { return m_motion->isReduced(); }

    // A design size in points as logical pixels, rounded to whole pixels so
    // edges stay sharp.
    Q_INVOKABLE int px(qreal points) const;
    // The same for C++ code that sizes windows without a Theme at hand.
    static int pixels(qreal points);
    // Logical pixels as design points: what a view measured, in the units
    // window sizes are chosen in.
    static qreal points(qreal pixels);
    // The text font at a design point size; weight as QFont::Weight
    // (QML: Font.Medium, Font.DemiBold...).
    Q_INVOKABLE QFont font(qreal points, int weight = QFont::Normal, bool italic = false) const;
    // The monospaced font, for times and durations.
    Q_INVOKABLE QFont monoFont(qreal points, int weight = QFont::Normal) const;
    // A colour at an opacity: Theme.alpha(Theme.window.ink, 0.5) is the
    // design's "white 0.5". The colour's own alpha is multiplied.
    Q_INVOKABLE QColor alpha(const QColor& color, qreal opacity) const;

Q_SIGNALS:
    void schemeChanged();
    void reduceMotionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FontChoice {
        QString family;
        qreal scale = 1.0;
        bool fallback = false;
    };
    static FontChoice resolve(const QString& wanted, qreal referenceAdvance, bool monospaced);
    void followDesktop();

    Scheme m_scheme = Scheme::FollowDesktop;
    Palette* m_window;
    Palette* m_hud;
    FontChoice m_sans;
    FontChoice m_mono;
    MotionPreference* m_motion;
};

} // namespace murlane
