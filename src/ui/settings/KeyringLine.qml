import QtQuick
import Murlane.Components

// Why a key or secret could not be stored: the keyring's own sentence, in
// orange, shown only while there is one.
SymbolLabel {
    id: root

    property string message
    readonly property Palette colors: Theme.window

    objectName: "keyringLine"
    visible: message.length > 0
    symbol: "exclamationmark.triangle.fill"
    text: message
    size: 9.5
    weight: Font.Medium
    color: Theme.alpha(colors.orange, 0.9)
}
