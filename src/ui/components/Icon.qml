import QtQuick
import Murlane.Components

// A design symbol ("gearshape", "checkmark.circle.fill"...) drawn from the
// bundled icon font. `size` is the design's point size of the symbol.
Text {
    id: root

    property string symbol
    property real size: 11
    property Palette colors: Theme.window

    text: Icons.glyph(symbol)
    visible: symbol.length > 0
    color: Theme.alpha(colors.ink, 0.9)
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    font.family: Icons.family
    // The icon font draws its glyphs in about five sixths of the em square;
    // this makes a glyph as tall as the design's symbol at the same size.
    font.pixelSize: Theme.px(size * 1.2)
}
