import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Murlane.Components
import Murlane.Panel

// The expanded panel between recordings: the record button (a spinner with
// the save step while a start or a save runs), how the last save ended with
// its one action, the next call's name, the microphone, the border switch,
// and the footer with a ready update, "Meetings" and the version.
Item {
    id: root

    required property FloatingPanelController controller
    readonly property ControlPanelModel panel: controller.panel

    implicitWidth: Theme.panelColumnWidth
    // The room the sections need, with the gaps the lower one keeps: the
    // window grows to it when a long message makes it more than its own.
    implicitHeight: top.implicitHeight + Theme.px(6) + lower.implicitHeight + Theme.px(10)

    // The name field never holds the focus when the panel comes up; a click
    // into it focuses it as usual.
    Component.onCompleted: Qt.callLater(() => nameInput.focus = false)

    // At least 112 points (142 while an error shows), the stack centred in it.
    Item {
        id: top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        implicitHeight: Math.max(Theme.px(root.panel.tallTopSection ? 142 : 112), stack.implicitHeight)

        ColumnLayout {
            id: stack
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.px(10)

            // A first element of no height, so the spacing also comes before
            // the button.
            Item {
                implicitHeight: 0
            }
            Item {
                id: progressSlot
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: Theme.px(48)
                implicitHeight: root.panel.busy ? progress.implicitHeight : recordButton.implicitHeight

                ColumnLayout {
                    id: progress
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: root.panel.busy
                    spacing: Theme.px(8)

                    Item {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: Theme.px(48)
                        implicitHeight: Theme.px(48)
                        Spinner {
                            anchors.centerIn: parent
                            size: 22
                        }
                    }
                    ThemedText {
                        objectName: "progressText"
                        Layout.alignment: Qt.AlignHCenter
                        colors: Theme.hud
                        text: root.panel.progressText
                        size: 12
                        weight: Font.Medium
                        inkOpacity: 0.7
                    }
                }
                T.AbstractButton {
                    id: recordButton
                    objectName: "recordButton"
                    // Names the button for screen readers; it draws no text.
                    text: root.panel.isRecording ? qsTr("Stop Recording") : qsTr("Start Recording")
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !root.panel.busy
                    hoverEnabled: true
                    implicitWidth: Theme.px(48)
                    implicitHeight: Theme.px(48)
                    onClicked: root.panel.activateRecordButton()

                    contentItem: Item {
                        scale: recordButton.hovered ? 1.08 : 1.0
                        Behavior on scale  {
                            NumberAnimation {
                                duration: 150
                                easing.type: Easing.InOutQuad
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: width / 2
                            color: root.panel.isRecording ? Theme.alpha(Theme.hud.ink, 0.15) : Theme.hud.red
                        }
                        Rectangle {
                            anchors.centerIn: parent
                            width: Theme.px(18)
                            height: width
                            radius: root.panel.isRecording ? Theme.px(3) : width / 2
                            color: root.panel.isRecording ? Theme.hud.ink : Theme.alpha(Theme.hud.ink, 0.9)
                        }
                    }
                }
            }
            IdleStatusLine {
                id: status
                Layout.fillWidth: true
                Layout.leftMargin: Theme.px(8)
                Layout.rightMargin: Theme.px(8)
                Layout.minimumHeight: Theme.px(26)
                controller: root.controller
            }
            Item {
                id: actions
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: retry.visible ? retry.implicitWidth : viewMeeting.visible ? viewMeeting.implicitWidth : 0
                implicitHeight: retry.visible ? retry.implicitHeight : viewMeeting.visible ? viewMeeting.implicitHeight : 0
                visible: root.panel.actionRow !== ControlPanelModel.NoAction

                T.AbstractButton {
                    id: retry
                    objectName: "retryButton"
                    visible: root.panel.actionRow === ControlPanelModel.RetryAction
                    anchors.centerIn: parent
                    implicitWidth: contentItem.implicitWidth
                    implicitHeight: contentItem.implicitHeight
                    contentItem: ThemedText {
                        colors: Theme.hud
                        text: qsTr("Retry")
                        size: 10
                        weight: Font.DemiBold
                        inkOpacity: 0.72
                    }
                    onClicked: root.panel.retry()
                }
                T.AbstractButton {
                    id: viewMeeting
                    objectName: "viewMeetingButton"
                    visible: root.panel.actionRow === ControlPanelModel.ViewMeetingAction
                    anchors.centerIn: parent
                    leftPadding: Theme.px(10)
                    rightPadding: Theme.px(10)
                    topPadding: Theme.px(5)
                    bottomPadding: Theme.px(5)
                    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
                    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
                    onClicked: root.panel.viewMeeting()
                    background: Rectangle {
                        radius: Theme.px(6)
                        color: Theme.alpha(Theme.hud.ink, 0.08)
                    }
                    contentItem: ThemedText {
                        colors: Theme.hud
                        text: qsTr("View meeting")
                        size: 10
                        weight: Font.DemiBold
                        inkOpacity: 0.78
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: lower
        // At the bottom of the panel; a top section that grew past the room
        // left for it pushes the controls down rather than under itself.
        y: Math.max(top.height + Theme.px(6), root.height - implicitHeight - Theme.px(10))
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.px(14)
        anchors.rightMargin: Theme.px(14)
        spacing: Theme.px(6)

        Rectangle {
            objectName: "nameField"
            visible: !root.panel.isRecording
            Layout.fillWidth: true
            implicitHeight: Math.max(nameInput.implicitHeight, cursorGlyph.implicitHeight) + 2 * Theme.px(6)
            radius: Theme.px(6)
            color: Theme.alpha(Theme.hud.ink, 0.08)

            Icon {
                id: cursorGlyph
                x: Theme.px(8)
                width: Theme.px(14)
                anchors.verticalCenter: parent.verticalCenter
                colors: Theme.hud
                symbol: "text.cursor"
                size: 11
                color: Theme.alpha(Theme.hud.ink, 0.6)
            }
            TextInput {
                id: nameInput
                objectName: "nameInput"
                anchors.left: cursorGlyph.right
                anchors.leftMargin: Theme.px(6)
                anchors.right: parent.right
                anchors.rightMargin: Theme.px(8)
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                selectByMouse: true
                color: Theme.alpha(Theme.hud.ink, 0.9)
                selectionColor: Theme.alpha(Theme.hud.accent, 0.5)
                font: Theme.font(11, Font.Medium)
                text: root.controller.clientNameInput
                onTextEdited: root.controller.clientNameInput = text

                Text {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    visible: nameInput.text.length === 0 && nameInput.preeditText.length === 0
                    text: qsTr("call title or client")
                    color: Theme.alpha(Theme.hud.ink, 0.5)
                    font: nameInput.font
                    elide: Text.ElideRight
                }
            }
        }
        T.AbstractButton {
            id: picker
            objectName: "microphonePicker"
            Layout.fillWidth: true
            enabled: root.controller.microphones.available
            implicitHeight: pickerRow.implicitHeight + 2 * Theme.px(6)
            onClicked: microphoneMenu.visible ? microphoneMenu.close() : microphoneMenu.openBelow(picker)

            background: Rectangle {
                radius: Theme.px(6)
                color: Theme.alpha(Theme.hud.ink, 0.08)
            }
            contentItem: Item {
                RowLayout {
                    id: pickerRow
                    anchors.fill: parent
                    anchors.leftMargin: Theme.px(8)
                    anchors.rightMargin: Theme.px(8)
                    spacing: Theme.px(6)
                    opacity: picker.enabled ? 1 : 0.5

                    Icon {
                        Layout.preferredWidth: Theme.px(14)
                        colors: Theme.hud
                        symbol: "mic"
                        size: 11
                        color: Theme.alpha(Theme.hud.ink, 0.6)
                    }
                    ThemedText {
                        objectName: "microphoneName"
                        Layout.fillWidth: true
                        colors: Theme.hud
                        text: root.controller.microphones.selectedName
                        size: 11
                        weight: Font.Medium
                        inkOpacity: 0.72
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Icon {
                        Layout.leftMargin: Theme.px(2)
                        colors: Theme.hud
                        symbol: "chevron.up.chevron.down"
                        size: 8
                        color: Theme.alpha(Theme.hud.ink, 0.6)
                    }
                }
            }

            PopupMenu {
                id: microphoneMenu
                objectName: "microphoneMenu"
                menuWidth: 212

                PopupMenuItem {
                    visible: !root.controller.microphones.available
                    enabled: false
                    text: qsTr("No microphones found")
                }
                Repeater {
                    model: root.controller.microphones

                    PopupMenuItem {
                        required property int index
                        required property string name
                        required property bool selected
                        objectName: "microphone" + index
                        text: name
                        marked: selected
                        onClicked: {
                            root.controller.microphones.select(index);
                            microphoneMenu.close();
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.px(8)

            ThemedText {
                Layout.fillWidth: true
                colors: Theme.hud
                text: qsTr("Show red border")
                size: 11
                weight: Font.Medium
                inkOpacity: 0.9 * 0.75
            }
            MiniSwitch {
                objectName: "borderSwitch"
                colors: Theme.hud
                checked: root.controller.showRecordingBorder
                onToggled: root.controller.showRecordingBorder = checked
            }
        }
        T.AbstractButton {
            objectName: "updateButton"
            visible: !root.panel.isRecording && root.controller.readyUpdateVersion.length > 0
            Layout.fillWidth: true
            hoverEnabled: true
            implicitHeight: updateRow.implicitHeight + 2 * Theme.px(6)
            onClicked: root.controller.installUpdate()
            ToolTip.visible: hovered
            ToolTip.text: root.controller.updateHelp
            ToolTip.delay: 600

            background: Rectangle {
                radius: Theme.px(6)
                color: Theme.hud.blue
            }
            contentItem: Item {
                SymbolLabel {
                    id: updateRow
                    anchors.centerIn: parent
                    symbol: "arrow.down.circle.fill"
                    text: qsTr("Update to v%1").arg(root.controller.readyUpdateVersion)
                    size: 11
                    weight: Font.DemiBold
                    color: Theme.hud.ink
                    wrapMode: Text.NoWrap
                    maximumLineCount: 1
                }
            }
        }
        T.AbstractButton {
            id: meetings
            objectName: "meetingsButton"
            // Names the button for screen readers; its own label draws it.
            text: qsTr("Meetings")
            visible: !root.panel.isRecording
            Layout.fillWidth: true
            hoverEnabled: true
            implicitHeight: meetingsRow.implicitHeight + 2 * Theme.px(5)
            onClicked: root.controller.openMeetings()

            background: Rectangle {
                radius: Theme.px(5)
                color: Theme.alpha(Theme.hud.ink, meetings.hovered ? 0.15 : 0.08)
            }
            contentItem: Item {
                SymbolLabel {
                    id: meetingsRow
                    anchors.centerIn: parent
                    symbol: "rectangle.stack"
                    text: qsTr("Meetings")
                    size: 11
                    weight: Font.Medium
                    spacing: Theme.px(6)
                    color: Theme.alpha(Theme.hud.ink, 0.9 * (meetings.hovered ? 1.0 : 0.8))
                    wrapMode: Text.NoWrap
                    maximumLineCount: 1
                }
            }
        }
        ThemedText {
            objectName: "versionText"
            visible: !root.panel.isRecording
            Layout.fillWidth: true
            Layout.topMargin: Theme.px(2)
            horizontalAlignment: Text.AlignHCenter
            colors: Theme.hud
            text: root.controller.versionText
            size: 9
            weight: Font.Medium
            inkOpacity: 0.28
        }
    }
}
