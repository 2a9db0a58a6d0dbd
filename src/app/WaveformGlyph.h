#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QRectF>

namespace murlane {

// The program's mark: six rounded bars of a sound wave on a 45 x 50 grid.
// One path serves the tray icon and any view that draws the mark.
class WaveformGlyph {
public:
    static constexpr qreal gridWidth = 45;
    static constexpr qreal gridHeight = 50;

    // The six bars fitted into rect, keeping the 45:50 proportion, centred
    // both ways; each bar is centred on the rectangle's middle line.
    static QPainterPath bars(const QRectF& rect);

    // The tray's picture: the glyph 17/18 of the icon's height, centred, in
    // the given colour. Drawn at each of the sizes trays ask for, so it stays
    // sharp on scaled screens.
    static QIcon icon(const QColor& color);
};

} // namespace murlane
