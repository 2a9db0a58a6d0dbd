import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components

// "Copy" with its symbol; after a copy that really reached the clipboard it
// reads "Copied" with a check mark for 1.2 s from the last copy.
T.AbstractButton {
    id: root

    property string copyText
    property Palette colors: Theme.window
    property int confirmMilliseconds: 1200
    readonly property bool copied: confirmation.running

    // After each press: whether the clipboard took the text.
    signal copyFinished(bool succeeded)

    implicitWidth: label.implicitWidth + 2 * Theme.px(8)
    implicitHeight: Theme.px(24)
    scale: pressed ? 0.985 : 1
    opacity: pressed ? 0.86 : 1

    onClicked: {
        const succeeded = Clipboard.copy(copyText)
        if (succeeded) {
            confirmation.restart()
        } else {
            confirmation.stop()
        }
        copyFinished(succeeded)
    }

    Timer {
        id: confirmation
        interval: root.confirmMilliseconds
    }

    background: Rectangle {
        radius: Theme.px(6)
        color: Theme.alpha(root.colors.ink, root.copied ? 0.1 : 0.06)
    }
    contentItem: Item {
        SymbolLabel {
            id: label
            anchors.centerIn: parent
            symbol: root.copied ? "checkmark" : "doc.on.doc"
            text: root.copied ? qsTr("Copied") : qsTr("Copy")
            size: 10
            weight: Font.DemiBold
            color: Theme.alpha(root.colors.ink, root.copied ? 0.78 : 0.5)
            wrapMode: Text.NoWrap
            maximumLineCount: 1
        }
    }
}
