import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Murlane.Components

// A bare symbol button with a hover highlight, as in the control panel's
// header: dim ink that turns full while the pointer is over it, drawn
// faded while disabled.
T.AbstractButton {
    id: root

    property string symbol
    property real size: 10.5
    property Palette colors: Theme.hud
    property real restOpacity: 0.66
    property real hoverOpacity: 1.0
    property real disabledOpacity: 0.35
    // An explicit colour wins over the hover rule (e.g. red while hovered).
    property color hoverColor: Theme.alpha(colors.ink, hoverOpacity)
    property color restColor: Theme.alpha(colors.ink, restOpacity)
    property string toolTip

    hoverEnabled: true
    implicitWidth: Math.max(glyph.implicitWidth, Theme.px(size * 1.6))
    implicitHeight: Math.max(glyph.implicitHeight, Theme.px(size * 1.6))
    opacity: enabled ? 1 : disabledOpacity

    // A button that shows only a symbol is named by its tooltip for screen readers.
    Accessible.name: toolTip.length > 0 ? toolTip : text

    ToolTip.visible: toolTip.length > 0 && hovered
    ToolTip.text: toolTip
    ToolTip.delay: 600

    contentItem: Icon {
        id: glyph
        symbol: root.symbol
        size: root.size
        color: root.hovered && root.enabled ? root.hoverColor : root.restColor
    }
}
