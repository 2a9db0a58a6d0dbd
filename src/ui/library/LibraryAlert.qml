import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components

// A modal alert over the window: a title, a message and one or two buttons,
// the confirming one first in the keyboard's order (Return confirms,
// Escape cancels).
T.Popup {
    id: root

    property string title
    property string message
    property string confirmText: qsTr("OK")
    // Empty: a single button.
    property string cancelText
    property bool critical: false

    signal confirmed()
    signal cancelled()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape
    // A template popup has no size of its own: without these it is 0 high,
    // its card is not drawn and its text lies on the page.
    implicitWidth: Theme.px(360)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: Theme.px(20)
    onClosed: if (!accepting) cancelled()

    property bool accepting: false
    onAboutToShow: accepting = false

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    background: Rectangle {
        radius: Theme.px(12)
        color: Theme.window.sidebar
        border.width: Theme.hairline
        border.color: Theme.alpha(Theme.window.ink, 0.12)
    }

    contentItem: ColumnLayout {
        spacing: Theme.px(10)
        Keys.onReturnPressed: confirmButton.clicked()

        RowLayout {
            spacing: Theme.px(10)
            Icon {
                visible: root.critical
                symbol: "exclamationmark.triangle.fill"
                size: 18
                color: Theme.window.orange
                Layout.alignment: Qt.AlignTop
            }
            ThemedText {
                Layout.fillWidth: true
                text: root.title
                size: 13
                weight: Font.DemiBold
                inkOpacity: 0.92
                wrapMode: Text.Wrap
            }
        }
        ThemedText {
            Layout.fillWidth: true
            text: root.message
            size: 11
            inkOpacity: 0.7
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.topMargin: Theme.px(6)
            Layout.fillWidth: true
            spacing: Theme.px(8)
            Item { Layout.fillWidth: true }
            LibraryButton {
                visible: root.cancelText.length > 0
                text: root.cancelText
                onClicked: root.close()
            }
            LibraryButton {
                id: confirmButton
                text: root.confirmText
                prominent: true
                onClicked: {
                    root.accepting = true
                    root.close()
                    root.confirmed()
                }
            }
        }
    }
}
