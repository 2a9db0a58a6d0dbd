import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Panel

// The two questions before a recording is thrown away, each in a small
// dialog window of its own in front of everything: the panel is too small to
// hold them. "Keep Recording" is the default (Return) and Escape; the
// recording goes on while either question is open.
Window {
    id: root

    required property FloatingPanelController controller
    readonly property bool secondStep: controller.discardStep === FloatingPanelController.ConfirmAgain

    title: qsTr("Discard Recording")
    flags: Qt.Dialog | Qt.WindowStaysOnTopHint
    modality: Qt.ApplicationModal
    visible: controller.discardStep !== FloatingPanelController.NoDiscard
    color: Theme.window.background
    width: Theme.px(380)
    height: content.implicitHeight + 2 * Theme.px(20)

    onVisibleChanged: {
        if (visible) {
            keepButton.forceActiveFocus()
            requestActivate()
        }
    }
    // Closed by the window manager: the safe answer.
    onClosing: close => {
        close.accepted = false
        root.controller.answerDiscard(false)
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: Theme.px(20)
        spacing: Theme.px(14)

        Icon {
            Layout.alignment: Qt.AlignTop
            symbol: "exclamationmark.triangle.fill"
            size: 26
            color: root.secondStep ? Theme.window.red : Theme.window.orange
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.px(6)

            ThemedText {
                objectName: "discardMessage"
                Layout.fillWidth: true
                text: root.secondStep ? qsTr("Really discard everything from this call?")
                                      : qsTr("Discard this recording?")
                size: 13
                weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            ThemedText {
                objectName: "discardInformative"
                Layout.fillWidth: true
                text: root.secondStep
                      ? qsTr("This permanently deletes everything captured so far. It cannot be undone.")
                      : qsTr("The recording, its cloud upload, and the live notes for this call will be deleted.")
                size: 11
                inkOpacity: 0.7
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.topMargin: Theme.px(10)
                Layout.alignment: Qt.AlignRight
                spacing: Theme.px(8)

                PillButton {
                    objectName: "discardConfirmButton"
                    text: root.secondStep ? qsTr("Discard Recording") : qsTr("Discard\u2026")
                    onClicked: root.controller.answerDiscard(true)
                }
                PillButton {
                    id: keepButton
                    objectName: "discardKeepButton"
                    prominent: true
                    prominentFill: Theme.window.blue
                    text: qsTr("Keep Recording")
                    focus: true
                    onClicked: root.controller.answerDiscard(false)
                    Keys.onReturnPressed: root.controller.answerDiscard(false)
                    Keys.onEnterPressed: root.controller.answerDiscard(false)
                    Keys.onEscapePressed: root.controller.answerDiscard(false)
                }
            }
        }
    }
}
