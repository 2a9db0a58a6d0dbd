#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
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

    // The round badge: a circle across the smaller side of rect, centred, with
    // the glyph 45/108 of its diameter wide and 50/108 high in its middle.
    static QPainterPath badgeCircle(const QRectF& rect);
    static QPainterPath badgeBars(const QRectF& rect);

    // The program's icon for menus and launchers: the badge in the program's
    // colours, as an SVG document of a size x size canvas and as a picture
    // of size x size pixels. Both come from the same paths, so every size in
    // the icon theme shows the same mark.
    static QByteArray badgeSvg(int size);
    static QImage badgeImage(int size);
    static QColor badgeBackground();
    static QColor badgeForeground();
};

} // namespace murlane
