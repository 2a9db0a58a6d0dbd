#pragma once

#include <QColor>
#include <QObject>
#include <QtQmlIntegration>

namespace murlane {

// The colours of one look. The views draw almost everything as "ink at an
// opacity" over a background (white ink on the dark look, near-black on the
// light one), plus four named colours and the red accent, so these few
// values are the whole palette. Light and dark are two instances of the same
// fields; Theme switches the window palette between them.
class Palette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Palettes belong to Theme")
    // True for the dark look.
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    // The colour that "white at an opacity" is drawn with: white on dark,
    // near-black on light. Use Theme.alpha(ink, opacity).
    Q_PROPERTY(QColor ink READ ink NOTIFY changed)
    // Window background behind the content.
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    // Sidebar background of the library and settings windows.
    Q_PROPERTY(QColor sidebar READ sidebar NOTIFY changed)
    // Text and glyphs drawn on the accent or on a named colour's fill.
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    // The product red of prominent buttons and highlights.
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    // The system's named colours, tuned for this look's background.
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor blue READ blue NOTIFY changed)

public:
    explicit Palette(bool dark, QObject* parent = nullptr);

    bool dark() const { return m_dark; }
    QColor ink() const;
    QColor background() const;
    QColor sidebar() const;
    QColor onAccent() const;
    QColor accent() const;
    QColor red() const;
    QColor orange() const;
    QColor green() const;
    QColor blue() const;

    // Switches between the two looks; emits changed() when it differs.
    void setDark(bool dark);

Q_SIGNALS:
    void changed();

private:
    bool m_dark;
};

} // namespace murlane
